#pragma once
// Direct SQL and command calls on one App, for the tests of sessions, orders,
// demo data and generated test data: a fixture derives and names its App.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/json.h"
#include "test_support.h"

namespace pw::test {

class OrderDriver {
 protected:
  using json = Json;
  virtual ~OrderDriver() = default;
  virtual App& app() = 0;

  void exec(const std::string& sql) {
    auto c = app().db().lock();
    ASSERT_TRUE(c->exec_batch(sql)) << sql;
  }
  json ok(std::string_view cmd, const nlohmann::json& args = nlohmann::json::object()) {
    auto a = call(app(), cmd, args);
    EXPECT_EQ(a.status, Answer::Status::Ok) << cmd << ": " << a.json;
    return json::parse(a.json);
  }
  std::string error(std::string_view cmd, const nlohmann::json& args = nlohmann::json::object()) {
    auto a = call(app(), cmd, args);
    EXPECT_EQ(a.status, Answer::Status::Failed) << cmd << ": " << a.json;
    return a.status == Answer::Status::Failed ? json::parse(a.json).get<std::string>() : std::string();
  }
  // The first column of the first row; none for NULL (or no row).
  std::optional<std::string> text(const std::string& sql) {
    auto c = app().db().lock();
    auto st = c->prepare(sql);
    EXPECT_TRUE(st.has_value()) << sql;
    if (!st || !*st->step()) return std::nullopt;
    return st->get_text(0);
  }
  std::optional<int64_t> num(const std::string& sql) {
    auto c = app().db().lock();
    auto st = c->prepare(sql);
    EXPECT_TRUE(st.has_value()) << sql;
    if (!st || !*st->step()) return std::nullopt;
    return st->get_opt_i64(0);
  }
};

// A fresh App per test.
class OrderTest : public ::testing::Test, public OrderDriver {
 protected:
  App& app() override { return *s.app; }
  SetUpApp s;
};

}  // namespace pw::test
