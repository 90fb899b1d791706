// The dispatcher: exact names, argument reading and its failures, and the
// two command kinds.
#include <gtest/gtest.h>

#include <future>
#include <latch>

#include "app/app.h"
#include "main/dispatcher.h"
#include "test_support.h"

namespace pw {
namespace {

using nlohmann::json;
using test::call;

TEST(CommandTable, NamesAreUniqueAndOfValidLength) {
  std::set<std::string_view> seen;
  for (const auto& c : command_table()) {
    EXPECT_TRUE(seen.insert(c.name).second) << c.name;
    EXPECT_GE(c.name.size(), 8u);
    EXPECT_LE(c.name.size(), 24u);
  }
}

TEST(Dispatch, OnlyExactNamesAreCommands) {
  test::SetUpApp s;
  for (const char* name : {"Get_setting", "get_setting ", "get", "plugin_get_setting", "", "event|listen"}) {
    const Answer a = call(*s.app, name, {{"key", "k"}});
    EXPECT_EQ(a.status, Answer::Status::NotFound) << name;
    EXPECT_NE(a.json.find("nicht gefunden"), std::string::npos) << a.json;
  }
  EXPECT_EQ(call(*s.app, "get_setting", {{"key", "k"}}).status, Answer::Status::Ok);
}

TEST(Dispatch, ArgumentFailuresNameKeyCommandAndCause) {
  test::SetUpApp s;
  const struct {
    const char* cmd;
    json args;
    const char* expected_part;
  } cases[] = {
      {"get_setting", json::object(), "„key“ für den Befehl „get_setting“: Wert fehlt"},
      {"get_setting", {{"key", nullptr}}, "„key“ für den Befehl „get_setting“: Wert fehlt"},
      {"get_setting", {{"key", 5}}, "Text erwartet, Ganzzahl erhalten"},
      {"set_setting", {{"key", "a"}, {"value", true}}, "„value“ für den Befehl „set_setting“: Text erwartet"},
      {"set_setting", {{"value", 1}}, "„key“"},  // the first bad argument ends the reading
      {"recent_log", {{"lines", -1}}, "„lines“ für den Befehl „recent_log“: nicht-negative Ganzzahl erwartet"},
      {"recent_log", {{"lines", 2.5}}, "nicht-negative Ganzzahl erwartet, Kommazahl erhalten"},
      {"recent_log", {{"lines", "80"}}, "nicht-negative Ganzzahl erwartet, Text erhalten"},
      {"get_setting", json("kein Objekt"), "„key“"},
  };
  for (const auto& c : cases) {
    const Answer a = call(*s.app, c.cmd, c.args);
    EXPECT_EQ(a.status, Answer::Status::Failed) << c.cmd << " " << c.args;
    const std::string text = json::parse(a.json).get<std::string>();
    EXPECT_NE(text.find(c.expected_part), std::string::npos) << text;
  }
  // Nothing was stored by the refused set_setting calls.
  EXPECT_EQ(call(*s.app, "get_setting", {{"key", "a"}}).json, "null");
}

TEST(Dispatch, UnknownKeysAreIgnoredAndNullEqualsMissing) {
  test::SetUpApp s;
  EXPECT_EQ(call(*s.app, "set_setting", {{"key", "a"}, {"value", "1"}, {"extra", {1, 2}}}).status,
            Answer::Status::Ok);
  const Answer missing = call(*s.app, "recent_log", json::object());
  const Answer null = call(*s.app, "recent_log", {{"lines", nullptr}});
  EXPECT_EQ(missing.status, Answer::Status::Ok);
  EXPECT_EQ(missing.json, null.json);
}

TEST(ReadArgs, IntegerRangeAndRecordForms) {
  static constexpr std::string_view kFields[] = {"name", "weight_kg"};
  const ArgSpec specs[] = {{"id", ArgType::Integer}, {"size", ArgType::Record, 0, kFields}};
  Args args;
  EXPECT_FALSE(read_args("cmd_name", specs, {{"id", 9223372036854775807LL}, {"size", {"A", 2}}}, args));
  EXPECT_EQ(args.i64("id"), INT64_MAX);
  EXPECT_EQ(args.record("size"), (json{{"name", "A"}, {"weight_kg", 2}}));

  auto too_big = read_args("cmd_name", specs, json::parse(R"({"id": 9223372036854775808, "size": {}})"), args);
  ASSERT_TRUE(too_big);
  EXPECT_NE(too_big->find("außerhalb des 64-Bit-Bereichs"), std::string::npos);
  auto float_id = read_args("cmd_name", specs, json::parse(R"({"id": 3.0, "size": {}})"), args);
  ASSERT_TRUE(float_id);
  EXPECT_NE(float_id->find("Ganzzahl erwartet, Kommazahl erhalten"), std::string::npos);
  auto digits_as_text = read_args("cmd_name", specs, {{"id", "5"}, {"size", json::object()}}, args);
  ASSERT_TRUE(digits_as_text);
  EXPECT_NE(digits_as_text->find("„id“"), std::string::npos);
  EXPECT_TRUE(read_args("cmd_name", specs, {{"id", 1}, {"size", "x"}}, args));
}

// An asynchronous command waiting on the network does not hold up a
// synchronous command called after it.
CommandResult blocked_async(App&, const Args&);
std::latch* g_release = nullptr;
CommandResult blocked_async(App&, const Args&) {
  g_release->wait();
  return Json("spät");
}

TEST(Dispatch, AsyncCommandRunsAsTaskAndLaterSyncAnswersFirst) {
  test::SetUpApp s;
  std::latch release(1);
  g_release = &release;
  const Command slow{"slow_network_cmd", {}, false, CommandKind::Async, blocked_async};
  std::promise<Answer> slow_answer;
  dispatch_command(*s.app, slow, json::object(), [&](Answer a) { slow_answer.set_value(std::move(a)); });

  // The call returned without an answer; a synchronous command answers now.
  const Answer quick = call(*s.app, "get_setting", {{"key", "x"}});
  EXPECT_EQ(quick.json, "null");
  auto slow_future = slow_answer.get_future();
  EXPECT_EQ(slow_future.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.count_down();
  EXPECT_EQ(slow_future.get().json, "\"spät\"");
}

TEST(Plugins, GrantedCommandsAnswerOthersAreRefused) {
  test::SetUpApp s;
  EXPECT_EQ(call(*s.app, "plugin:app|version").json, "\"0.1.22\"");
  for (const char* refused : {"plugin:window|create", "plugin:fs|read_file", "plugin:updater|check"}) {
    const Answer a = call(*s.app, refused);
    EXPECT_EQ(a.status, Answer::Status::Failed) << refused;
    EXPECT_NE(a.json.find("nicht erlaubt"), std::string::npos) << a.json;
  }
  const Answer no_code = call(*s.app, "plugin:process|exit", {{"code", "3"}});
  EXPECT_EQ(no_code.status, Answer::Status::Failed);
  EXPECT_FALSE(s.app->restart_requested());
}

TEST(Plugins, ExitAndRestartEndTheLoopWithTheirCodes) {
  test::SetUpApp s;
  std::vector<int> codes;
  s.app->set_loop_stopper([&](int code) { codes.push_back(code); });
  EXPECT_EQ(call(*s.app, "plugin:process|exit", {{"code", 3}}).json, "null");
  EXPECT_EQ(call(*s.app, "plugin:process|restart").json, "null");
  EXPECT_EQ(codes, (std::vector<int>{3, kRestartExitCode}));
  EXPECT_TRUE(s.app->restart_requested());
}

TEST(Plugins, EventListenersReceiveEmittedEvents) {
  test::SetUpApp s;
  std::vector<std::string> seen;
  s.app->events().add_sink([&](const std::string& event, const std::string& payload,
                               const std::vector<Listener>& listeners) {
    seen.push_back(event + " " + payload + " " + std::to_string(listeners.size()));
  });
  const Answer id = call(*s.app, "plugin:event|listen", {{"event", "print-status"}, {"target", {{"kind", "Any"}}},
                                                         {"handler", 7}});
  ASSERT_EQ(id.status, Answer::Status::Ok);
  call(*s.app, "plugin:event|emit", {{"event", "print-status"}, {"payload", {{"pending", 1}}}});
  call(*s.app, "plugin:event|unlisten", {{"event", "print-status"}, {"eventId", json::parse(id.json)}});
  call(*s.app, "plugin:event|emit", {{"event", "print-status"}, {"payload", nullptr}});
  EXPECT_EQ(seen, (std::vector<std::string>{"print-status {\"pending\":1} 1", "print-status null 0"}));
}

}  // namespace
}  // namespace pw
