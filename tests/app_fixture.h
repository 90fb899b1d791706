#pragma once
// A test with a set-up App on a fresh data directory and the small database
// steps most command tests need: write or read a setting, run SQL, count rows.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/settings.h"
#include "test_support.h"

namespace pw::test {

class AppTest : public ::testing::Test {
 protected:
  void set(std::string_view key, std::string_view value) {
    auto conn = s.app->db().lock();
    ASSERT_TRUE(write_setting(*conn, key, value));
  }
  // The stored text, the empty text included.
  std::optional<std::string> setting(std::string_view key) {
    auto conn = s.app->db().lock();
    return read_setting_value(*conn, key);
  }
  void sql(const std::string& text) {
    auto conn = s.app->db().lock();
    ASSERT_TRUE(conn->exec_batch(text)) << text;
  }
  // The first column of the query's first row.
  int64_t count(const std::string& query) {
    auto conn = s.app->db().lock();
    auto st = conn->prepare(query);
    EXPECT_TRUE(st && *st->step()) << query;
    return st ? st->get_i64(0) : -1;
  }
  std::string log_text() { return read_file(s.app->data_dir() / "logs" / "app.log"); }

  SetUpApp s;
};

}  // namespace pw::test
