// Serve mode end to end: the real program on a loopback port, driven over
// HTTP like the page and outside tools drive it.
#include <gtest/gtest.h>

#include "served_program.h"
#include "test_support.h"

namespace pw {
namespace {

using nlohmann::json;

class ServeMode : public ::testing::Test {
 protected:
  test::TempDir home;
  test::ServedProgram program{home.path()};
};

TEST_F(ServeMode, FirstLineIsTheStartUrl) {
  ASSERT_NE(program.port_, 0) << program.first_line_;
  EXPECT_TRUE(std::filesystem::exists(home.path() / "data" / "de.parcelwren.app" / "parcelwren.db"));
}

TEST_F(ServeMode, CommandsAnswerWithStatusAndCompactJson) {
  auto set = program.ipc("set_setting", {{"key", "sender_city"}, {"value", "Köln"}});
  ASSERT_TRUE(set);
  EXPECT_EQ(set->status, 200);
  EXPECT_EQ(set->body, "null");
  auto get = program.ipc("get_setting", {{"key", "sender_city"}});
  EXPECT_EQ(get->status, 200);
  EXPECT_EQ(get->body, "\"Köln\"");
  auto bad = program.ipc("get_setting", {{"key", 1}});
  EXPECT_EQ(bad->status, 400);
  EXPECT_TRUE(json::parse(bad->body).is_string());
  auto unknown = program.ipc("sync", json::object());
  EXPECT_EQ(unknown->status, 404);
  EXPECT_TRUE(json::parse(unknown->body).is_string());
  auto version = program.ipc("plugin:app|version", json::object());
  EXPECT_EQ(version->status, 200);
  EXPECT_EQ(version->body, "\"0.1.22\"");
  // A body that is not JSON fails at the first argument the command needs.
  auto raw = program.client().Post("/ipc/get_setting", {{"Authorization", "Bearer " + program.token_}}, "\x01\x02",
                                    "application/octet-stream");
  EXPECT_EQ(raw->status, 400);
}

TEST_F(ServeMode, RefusesMissingTokenAndForeignHostOrOrigin) {
  const auto c = program.client();
  auto c2 = program.client();
  auto no_token = c2.Post("/ipc/get_setting", R"({"key":"a"})", "application/json");
  EXPECT_EQ(no_token->status, 401);
  auto wrong = program.ipc("get_setting", {{"key", "a"}}, {});
  EXPECT_EQ(wrong->status, 200);
  auto bad_token = c2.Post("/ipc/get_setting", {{"Authorization", "Bearer " + std::string(32, '0')}},
                           R"({"key":"a"})", "application/json");
  EXPECT_EQ(bad_token->status, 401);
  auto query_token = c2.Post(("/ipc/get_setting?token=" + program.token_).c_str(), R"({"key":"a"})",
                             "application/json");
  EXPECT_EQ(query_token->status, 200);
  auto foreign_origin = program.ipc("get_setting", {{"key", "a"}}, {{"Origin", "http://evil.example"}});
  EXPECT_EQ(foreign_origin->status, 403);
  auto own_origin =
      program.ipc("get_setting", {{"key", "a"}}, {{"Origin", "http://127.0.0.1:" + std::to_string(program.port_)}});
  EXPECT_EQ(own_origin->status, 200);
  auto foreign_host = c2.Get("/", {{"Host", "evil.example:" + std::to_string(program.port_)}});
  EXPECT_EQ(foreign_host->status, 403);
  auto page = c2.Get("/");
  EXPECT_EQ(page->status, 200);
  EXPECT_TRUE(page->get_header_value("Content-Security-Policy").starts_with("default-src 'self'; script-src 'self'"));
}

TEST_F(ServeMode, EventStreamCarriesEmittedEvents) {
  std::string received;
  std::atomic<bool> done = false;
  std::thread reader([&] {
    auto c = program.client();
    c.Get(("/events?token=" + program.token_).c_str(), [&](const char* data, size_t n) {
      received.append(data, n);
      if (received.find("data: {\"pending\":2}") != std::string::npos) {
        done = true;
        return false;
      }
      return true;
    });
  });
  // The stream connects first; emit until it arrives (bounded).
  for (int i = 0; i < 50 && !done; ++i) {
    program.ipc("plugin:event|emit", {{"event", "print-status"}, {"payload", {{"pending", 2}}}});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  reader.join();
  EXPECT_NE(received.find("event: print-status\ndata: {\"pending\":2}\n\n"), std::string::npos) << received;
}

TEST_F(ServeMode, ProcessExitEndsWithItsCode) {
  auto r = program.ipc("plugin:process|exit", {{"code", 3}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(program.wait_exit(), 3);
}

}  // namespace
}  // namespace pw
