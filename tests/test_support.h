#pragma once
// Shared fixtures: a fresh temporary folder per test and a set-up App on it.
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/app.h"
#include "core/json.h"
#include "main/dispatcher.h"
#include "main/startup.h"

namespace pw::test {

// A folder that exists for the life of the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for the life of the object (none: unsets it).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// An App whose setup step ran on a fresh data directory. The background
// tasks stay off unless a test asks for them, so that no job or setting a
// test wrote is taken from under it.
struct SetUpApp {
  TempDir dir;
  std::unique_ptr<App> app;
  explicit SetUpApp(SetupOptions options = {.background_tasks = false});
};

// Calls a command through the front-door entry and waits for its answer.
Answer call(App& app, std::string_view name, const nlohmann::json& args = nlohmann::json::object());
// The result of a call that must succeed (a test failure when it does not).
Json call_ok(App& app, std::string_view name, const nlohmann::json& args = nlohmann::json::object());
// The German text of a call that must fail (a test failure when it does not).
std::string call_error(App& app, std::string_view name, const nlohmann::json& args = nlohmann::json::object());

std::string read_file(const std::filesystem::path& p);
// Every entry of a ZIP file with its content, by entry name.
std::map<std::string, std::string> read_zip(const std::filesystem::path& file);

// Runs SQL statements on the App's database (a test failure when they fail).
void exec_sql(App& app, const std::string& sql);
// The first column of the first row as text ("NULL" for NULL, "" for no row).
std::string sql_text(App& app, const std::string& sql);
// The first column of the first row as a number; none for NULL or no row.
std::optional<int64_t> sql_int(App& app, const std::string& sql);

// The German text of a failed answer (and a test failure when it did not fail).
std::string error_text(const Answer& a);

}  // namespace pw::test
