#pragma once
// The fixture of the command tests: a set-up App on a fresh data directory,
// with the steps most tests take named as the free helpers of
// test_support.h name them (call_ok, call_error, exec_sql, sql_text,
// sql_int), plus the settings a test writes and reads.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "db/settings_store.h"
#include "test_support.h"

namespace pw::test {

// The steps, on whichever App the fixture names with app().
class AppSteps {
 protected:
  using json = Json;
  virtual ~AppSteps() = default;
  virtual App& app() = 0;

  json call_ok(std::string_view cmd, const json& args = json::object()) { return test::call_ok(app(), cmd, args); }
  std::string call_error(std::string_view cmd, const json& args = json::object()) {
    return test::call_error(app(), cmd, args);
  }
  void exec_sql(const std::string& sql) { test::exec_sql(app(), sql); }
  std::string sql_text(const std::string& sql) { return test::sql_text(app(), sql); }
  std::optional<int64_t> sql_int(const std::string& sql) { return test::sql_int(app(), sql); }

  void set_setting(std::string_view key, std::string_view value) {
    ASSERT_TRUE(write_setting(app().db(), key, value)) << key;
  }
  // The stored text, the empty text included.
  std::optional<std::string> setting(std::string_view key) {
    auto conn = app().db().lock();
    return read_setting_value(*conn, key);
  }
  std::string log_text() { return read_file(app().data_dir() / "logs" / "app.log"); }
};

// A fresh App per test.
class AppTest : public ::testing::Test, public AppSteps {
 protected:
  App& app() override { return *s.app; }
  SetUpApp s;
};

}  // namespace pw::test
