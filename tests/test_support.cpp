/*
 * Backs the tests with throwaway folders, temporary environment values, an App set up on a fresh
 * data directory, and shortcuts for commands, SQL and files. Command helpers all go through call,
 * which turns the callback of route_call into a blocking wait; SQL helpers lock the App's database
 * for one statement batch or query. Most mismatches are recorded as test failures without ending
 * the calling test.
 */
#include "test_support.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>

#include "main/startup.h"

namespace pw::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "parcelwren-test-XXXXXX").string();
  // mkdtemp replaces the six X in place, so it needs a writable buffer, and tmpl then holds the
  // real folder name.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restores owner rights on the top folder in case a test took them away, since removal needs
  // them. The error_code overloads report errors without throwing out of the destructor.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

// Only the pointer to the name is kept, so the string must outlive this object; the old value is
// copied before setenv replaces it.
ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) setenv(name, value->c_str(), 1);
  else unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (old_) setenv(name_, old_->c_str(), 1);
  else unsetenv(name_);
}

SetUpApp::SetUpApp(SetupOptions options) : app(std::make_unique<App>(dir.path() / "de.parcelwren.app")) {
  auto r = setup_app(*app, options);
  if (!r) ADD_FAILURE() << r.error();
}

Answer call(App& app, std::string_view name, const nlohmann::json& args) {
  std::promise<Answer> p;
  auto f = p.get_future();
  // Capturing p by reference works because get() keeps this frame alive until the answer arrives;
  // a command that never answers blocks the test.
  route_call(app, name, args, [&p](Answer a) { p.set_value(std::move(a)); });
  return f.get();
}

Json call_ok(App& app, std::string_view name, const nlohmann::json& args) {
  const Answer a = call(app, name, args);
  EXPECT_EQ(a.status, Answer::Status::Ok) << name << ": " << a.json;
  return Json::parse(a.json);
}

std::string call_error(App& app, std::string_view name, const nlohmann::json& args) {
  const Answer a = call(app, name, args);
  EXPECT_EQ(a.status, Answer::Status::Failed) << name << ": " << a.json;
  return a.status == Answer::Status::Failed ? nlohmann::json::parse(a.json).get<std::string>() : std::string();
}

std::string error_text(const Answer& a) {
  EXPECT_EQ(a.status, Answer::Status::Failed) << a.json;
  return nlohmann::json::parse(a.json).get<std::string>();
}

void exec_sql(App& app, const std::string& sql) {
  auto conn = app.db().lock();
  ASSERT_TRUE(conn->exec_batch(sql)) << sql;
}

std::string sql_text(App& app, const std::string& sql) {
  auto conn = app.db().lock();
  auto stmt = conn->prepare(sql);
  // The prepare error becomes the result, so a comparison in the test shows it.
  if (!stmt) return "prepare: " + stmt.error().text();
  auto row = stmt->step();
  if (!row || !*row) return "";
  if (stmt->is_null(0)) return "NULL";
  return stmt->get_text(0).value_or(std::to_string(stmt->get_i64(0)));
}

std::map<std::string, std::string> read_zip(const std::filesystem::path& file) {
  std::map<std::string, std::string> out;
  int err = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_RDONLY, &err);
  if (!z) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    std::string content(st.size, '\0');
    if (zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0)) {
      zip_fread(f, content.data(), st.size);
      zip_fclose(f);
    }
    // Entries sharing a name collapse into one, the last winning.
    out[st.name] = content;
  }
  zip_close(z);
  return out;
}

std::optional<int64_t> sql_int(App& app, const std::string& sql) {
  auto conn = app.db().lock();
  auto stmt = conn->prepare(sql);
  EXPECT_TRUE(stmt.has_value()) << sql;
  if (!stmt || !*stmt->step()) return std::nullopt;
  return stmt->get_opt_i64(0);
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace pw::test
