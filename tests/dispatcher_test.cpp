// The dispatcher: exact names, argument reading and its failures, and the
// two command kinds.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>
#include <latch>

#include "app/app.h"
#include "app/args.h"
#include "main/dispatcher.h"
#include "test_support.h"

namespace pw {
namespace {

using nlohmann::json;
using test::call;

// Sends commands through the dispatcher, by name with call() or as hand-built Command objects with
// dispatch_command, and checks the status and JSON text of the Answer. An answer is delivered
// through a callback, so tests that dispatch directly put it into a promise and wait on its
// future, which works for synchronous and asynchronous commands alike. Failures carry a JSON
// string with German text, to be parsed before it is compared in full. Other tests use the App
// itself: its event sinks, its loop stopper and its background tasks. Tests walking
// command_table() cover a new command without being changed.
TEST(CommandTable, NamesAreUniqueAndOfValidLength) {
  std::set<std::string_view> seen;
  for (const auto& c : command_table()) {
    // insert() reports false in second for a name that is already in the set, which is how a
    // duplicate shows.
    EXPECT_TRUE(seen.insert(c.name).second) << c.name;
    EXPECT_GE(c.name.size(), 8u);
    EXPECT_LE(c.name.size(), 24u);
  }
}

// A different case, a trailing space, a mere beginning and an empty name all count as unknown.
// Such a call gets NotFound, a status of its own beside Failed.
TEST(Dispatch, OnlyExactNamesAreCommands) {
  test::SetUpApp s;
  for (const char* name : {"Get_setting", "get_setting ", "get", "plugin_get_setting", "", "event|listen"}) {
    // The argument is valid for get_setting, so only the name can be the cause.
    const Answer a = call(*s.app, name, {{"key", "k"}});
    EXPECT_EQ(a.status, Answer::Status::NotFound) << name;
    EXPECT_NE(a.json.find("nicht gefunden"), std::string::npos) << a.json;
  }
  // The counter-check: the exact name with the same argument works.
  EXPECT_EQ(call(*s.app, "get_setting", {{"key", "k"}}).status, Answer::Status::Ok);
}

// Each row gives a bad call and a part of the text it must produce. A null counts as missing, and
// a number is never turned into text or text into a number.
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
      {"get_setting", json("kein Objekt"), "Die Argumente müssen ein JSON-Objekt sein"},
  };
  for (const auto& c : cases) {
    const Answer a = call(*s.app, c.cmd, c.args);
    EXPECT_EQ(a.status, Answer::Status::Failed) << c.cmd << " " << c.args;
    // The answer is a JSON string. Parsing removes its quotes and escapes before the search.
    const std::string text = json::parse(a.json).get<std::string>();
    EXPECT_NE(text.find(c.expected_part), std::string::npos) << text;
  }
  // Nothing was stored by the refused set_setting calls.
  EXPECT_EQ(call(*s.app, "get_setting", {{"key", "a"}}).json, "null");
}

// An extra key does not make a call fail, and an optional argument given as null behaves like one
// left out.
TEST(Dispatch, UnknownKeysAreIgnoredAndNullEqualsMissing) {
  test::SetUpApp s;
  EXPECT_EQ(call(*s.app, "set_setting", {{"key", "a"}, {"value", "1"}, {"extra", {1, 2}}}).status,
            Answer::Status::Ok);
  const Answer missing = call(*s.app, "recent_log", json::object());
  // lines may be left out of recent_log, so both calls have to succeed and give the same records.
  const Answer null = call(*s.app, "recent_log", {{"lines", nullptr}});
  EXPECT_EQ(missing.status, Answer::Status::Ok);
  EXPECT_EQ(missing.json, null.json);
}

// Calls read_args without the dispatcher. It returns an error text, or nothing on success, so
// EXPECT_FALSE means that the arguments were read into args.
TEST(ReadArgs, IntegerRangeAndRecordForms) {
  // The order matters: a record given as an array is matched to these names by position.
  static constexpr std::string_view kFields[] = {"name", "weight_kg"};
  const ArgSpec specs[] = {{"id", ArgType::Integer}, {"size", ArgType::Record, 0, kFields}};
  Args args;
  // The largest 64-bit signed value must pass unchanged. {"A", 2} becomes a JSON array here, and
  // the record read from it has "A" as name and 2 as weight_kg.
  EXPECT_FALSE(read_args("cmd_name", specs, {{"id", 9223372036854775807LL}, {"size", {"A", 2}}}, args));
  EXPECT_EQ(args.i64("id"), INT64_MAX);
  EXPECT_EQ(args.record("size"), (json{{"name", "A"}, {"weight_kg", 2}}));

  // One more than the largest signed value. The JSON parser keeps it as an unsigned number, so the
  // range has to be checked before it is treated as signed.
  auto too_big = read_args("cmd_name", specs, json::parse(R"({"id": 9223372036854775808, "size": {}})"), args);
  ASSERT_TRUE(too_big);
  EXPECT_NE(too_big->find("außerhalb des 64-Bit-Bereichs"), std::string::npos);
  // Written with a decimal point, 3.0 is a floating-point value to the parser and is refused
  // although it is whole.
  auto float_id = read_args("cmd_name", specs, json::parse(R"({"id": 3.0, "size": {}})"), args);
  ASSERT_TRUE(float_id);
  EXPECT_NE(float_id->find("Ganzzahl erwartet, Kommazahl erhalten"), std::string::npos);
  // Digits inside a string are not converted to a number.
  auto digits_as_text = read_args("cmd_name", specs, {{"id", "5"}, {"size", json::object()}}, args);
  ASSERT_TRUE(digits_as_text);
  EXPECT_NE(digits_as_text->find("„id“"), std::string::npos);
  EXPECT_TRUE(read_args("cmd_name", specs, {{"id", 1}, {"size", "x"}}, args));
  // The array form holds every member, no fewer and no more.
  for (const json& size : {json::array({"A"}), json::array({"A", 2, 3})}) {
    auto wrong_length = read_args("cmd_name", specs, {{"id", 1}, {"size", size}}, args);
    ASSERT_TRUE(wrong_length) << size;
    EXPECT_NE(wrong_length->find("Liste mit 2 Werten erwartet, " + std::to_string(size.size()) + " erhalten"),
              std::string::npos)
        << *wrong_length;
  }
}

// An asynchronous command waiting on the network does not hold up a
// synchronous command called after it.
CommandResult blocked_async(App&, const Args&);
// The command function receives nothing but the app and its arguments, so the latch reaches it
// through this pointer. It refers to a local of the test and has to be set before the command is
// dispatched.
std::latch* g_release = nullptr;
// Stands in for a slow network call: it blocks its thread until the test counts the latch down.
CommandResult blocked_async(App&, const Args&) {
  g_release->wait();
  return Json("spät");
}

// If the slow command ran on the calling thread, dispatch_command would never return, since the
// latch is only released further down.
TEST(Dispatch, AsyncCommandRunsAsTaskAndLaterSyncAnswersFirst) {
  test::SetUpApp s;
  std::latch release(1);
  g_release = &release;
  const Command slow{"slow_network_cmd", {}, CommandKind::Async, blocked_async};
  std::promise<Answer> slow_answer;
  // The callback runs when the command has finished, and the promise carries the answer back to
  // this thread.
  dispatch_command(*s.app, slow, json::object(), [&](Answer a) { slow_answer.set_value(std::move(a)); });

  // The call returned without an answer; a synchronous command answers now.
  const Answer quick = call(*s.app, "get_setting", {{"key", "x"}});
  EXPECT_EQ(quick.json, "null");
  auto slow_future = slow_answer.get_future();
  // After 50 ms there is still no answer, which proves that the quick one above really overtook
  // it.
  EXPECT_EQ(slow_future.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // Has to happen before get(), which would otherwise wait forever, and before the latch goes out
  // of scope.
  release.count_down();
  EXPECT_EQ(slow_future.get().json, "\"spät\"");
}

// The page's heartbeat answers at once, null while no call runs (heartbeat_test.cpp: while one does).
TEST(Dispatch, HeartbeatAnswersNullWhileNothingRuns) {
  test::SetUpApp s;
  const Answer beat = call(*s.app, "program_heartbeat");
  EXPECT_EQ(beat.status, Answer::Status::Ok);
  EXPECT_EQ(beat.json, "null");
}

// Names with the "plugin:" form go by their own list. One that is not granted gets Failed with
// "nicht erlaubt", not the NotFound of an unknown command.
TEST(Plugins, GrantedCommandsAnswerOthersAreRefused) {
  test::SetUpApp s;
  // The version is a literal here and has to follow when the answered version changes.
  EXPECT_EQ(call(*s.app, "plugin:app|version").json, "\"0.1.22\"");
  for (const char* refused : {"plugin:window|create", "plugin:fs|read_file", "plugin:updater|install"}) {
    const Answer a = call(*s.app, refused);
    EXPECT_EQ(a.status, Answer::Status::Failed) << refused;
    EXPECT_NE(a.json.find("nicht erlaubt"), std::string::npos) << a.json;
  }
  // The code is the text "3", not a number, so the call is refused and no restart is noted either.
  const Answer no_code = call(*s.app, "plugin:process|exit", {{"code", "3"}});
  EXPECT_EQ(no_code.status, Answer::Status::Failed);
  EXPECT_FALSE(s.app->restart_requested());
}

// Both commands answer first with null and pass their code to the loop stopper, in the order of
// the calls.
TEST(Plugins, ExitAndRestartEndTheLoopWithTheirCodes) {
  test::SetUpApp s;
  std::vector<int> codes;
  // The stopper only records the codes, so the test process itself goes on.
  s.app->set_loop_stopper([&](int code) { codes.push_back(code); });
  EXPECT_EQ(call(*s.app, "plugin:process|exit", {{"code", 3}}).json, "null");
  EXPECT_EQ(call(*s.app, "plugin:process|restart").json, "null");
  EXPECT_EQ(codes, (std::vector<int>{3, kRestartExitCode}));
  // The restart sets this flag as well as its special exit code; a refused exit, as in the test
  // above, does not set it.
  EXPECT_TRUE(s.app->restart_requested());
}

// Takes one listener through its life: listen, an event, unlisten, another event.
TEST(Plugins, EventListenersReceiveEmittedEvents) {
  test::SetUpApp s;
  std::vector<std::string> seen;
  // A sink sees each emitted event once, with the payload as JSON text and the listeners
  // registered at that moment.
  s.app->events().add_sink([&](const std::string& event, const std::string& payload,
                               const std::vector<Listener>& listeners) {
    seen.push_back(event + " " + payload + " " + std::to_string(listeners.size()));
  });
  // The answer of listen is the id of the registration, which unlisten needs back as eventId.
  const Answer id = call(*s.app, "plugin:event|listen", {{"event", "print-status"}, {"target", {{"kind", "Any"}}},
                                                         {"handler", 7}});
  ASSERT_EQ(id.status, Answer::Status::Ok);
  call(*s.app, "plugin:event|emit", {{"event", "print-status"}, {"payload", {{"pending", 1}}}});
  call(*s.app, "plugin:event|unlisten", {{"event", "print-status"}, {"eventId", json::parse(id.json)}});
  // The event still reaches the sink after unlisten, now with 0 listeners, and a null payload
  // arrives as the text "null".
  call(*s.app, "plugin:event|emit", {{"event", "print-status"}, {"payload", nullptr}});
  EXPECT_EQ(seen, (std::vector<std::string>{"print-status {\"pending\":1} 1", "print-status null 0"}));
}

// A command that throws, on the calling thread or on the worker pool: the
// caller gets the German text, the log the cause, and the program goes on.
CommandResult throwing_command(App&, const Args&) { throw std::out_of_range("vector::_M_range_check: 7 >= 3"); }

// Runs the same throwing function as both kinds, since an exception must be caught on the caller's
// thread as well as on a worker.
TEST(Dispatch, ACommandThatThrowsIsAnsweredAndLoggedOnEveryPath) {
  test::SetUpApp s;
  for (CommandKind kind : {CommandKind::Sync, CommandKind::Async}) {
    const Command cmd{"throwing_command", {}, kind, throwing_command};
    std::promise<Answer> answer;
    dispatch_command(*s.app, cmd, json::object(), [&](Answer a) { answer.set_value(std::move(a)); });
    // A synchronous command has already filled the promise by now; for an asynchronous one this
    // waits. If the exception swallowed the answer, the test would hang here.
    const Answer a = answer.get_future().get();
    ASSERT_EQ(a.status, Answer::Status::Failed);
    const std::string text = json::parse(a.json).get<std::string>();
    EXPECT_TRUE(text.starts_with("Interner Fehler im Befehl „throwing_command“.")) << text;
    EXPECT_FALSE(text.contains("_M_range_check")) << "no English detail in the answer";
  }
  // The detail kept out of the answer has to be in the log, or the cause would be lost.
  EXPECT_TRUE(test::read_file(s.app->data_dir() / "logs" / "app.log").contains("_M_range_check: 7 >= 3"));
  EXPECT_EQ(call(*s.app, "get_setting", {{"key", "k"}}).status, Answer::Status::Ok) << "the program goes on";
}

// Every command of the table answers before the setup step made Db, instead
// of ending the process on the first database use (a hand-set flag missed some).
TEST(Dispatch, NoCommandRunsBeforeTheDatabaseExists) {
  test::TempDir dir;
  // Only constructed, without the setup that SetUpApp does, so there is no database yet.
  App bare(dir.path() / "de.parcelwren.app");
  for (const Command& c : command_table()) {
    std::promise<Answer> answer;
    // Sent without arguments. The answer still has to name the missing state and not a missing
    // argument, so the state is checked before the arguments are read.
    dispatch_command(bare, c, json::object(), [&](Answer a) { answer.set_value(std::move(a)); });
    const Answer a = answer.get_future().get();
    EXPECT_EQ(a.status, Answer::Status::Failed) << c.name;
    EXPECT_TRUE(a.json.contains("Zustand nicht verwaltet")) << c.name << ": " << a.json;
  }
}

// Every argument of every command fed every kind of hostile value: each call
// is answered (an argument error or the command's own answer), none throws.
TEST(Dispatch, HostileArgumentsAreAnsweredByEveryCommand) {
  test::SetUpApp s;
  json deep = 1;
  // Sixty objects nested in each other, to try code that walks a value recursively.
  for (int i = 0; i < 60; ++i) deep = json::object({{"a", deep}});
  // Covers null, a negative number, the largest unsigned 64-bit value, numbers near the limits of
  // double, empty and long text, an array, a path that climbs upwards and bytes that are not valid
  // UTF-8.
  const std::vector<json> hostile = {nullptr, -1, 18446744073709551615ull, 1e308, -1e308, "", std::string(10'000, 'x'),
                                     json::array({1, "x"}), deep, "../../etc/passwd", "\xc3\xa4\xed\xa0\x80"};
  // Commands that reach outside (the network, printers, the desktop) or
  // that end or fill the program are left to their own tests.
  const std::set<std::string_view> skipped = {"generate_test_data", "seed_demo_data", "open_url", "open_pdf",
                                              "print_pdf_a4", "reveal_path", "export_diagnostics",
                                              "export_session_csv", "ebay_start_auth"};
  for (const Command& c : command_table()) {
    // Asynchronous commands are passed over as well as the named ones, so this loop only covers
    // the synchronous rest of the table.
    if (skipped.contains(c.name) || c.kind == CommandKind::Async) continue;
    for (const ArgSpec& spec : c.args)
      for (const json& value : hostile) {
        json args = json::object();
        // One argument at a time, the others missing. A command with further required arguments
        // may therefore answer with an argument error, which is fine here.
        args[std::string(spec.key)] = value;
        const Answer a = call(*s.app, c.name, args);
        // Success and an ordinary failure are both accepted. Only the text used for a caught
        // exception counts as an error.
        EXPECT_FALSE(a.json.contains("Interner Fehler")) << c.name << " " << spec.key << " = " << value.dump().substr(0, 30);
      }
  }
}

// A failure text repeats what the caller sent, so five million characters of input must not come
// back in the answer.
TEST(Dispatch, EchoedInputIsCutShort) {
  test::SetUpApp s;
  const std::string huge(5'000'000, 'x');
  // The long text goes in at four places: two paths, a web address and the name of the command
  // itself.
  for (const auto& [cmd, args] : std::vector<std::pair<std::string, json>>{
           {"reveal_path", {{"path", "/" + huge}}},
           {"open_pdf", {{"path", "/" + huge}}},
           {"open_url", {{"url", "https://" + huge}}},
           {huge, json::object()},
       }) {
    const Answer a = call(*s.app, cmd, args);
    // The status differs, as the unknown name gives NotFound and not Failed, so the test only
    // rules out Ok.
    EXPECT_NE(a.status, Answer::Status::Ok);
    EXPECT_LT(a.json.size(), 2000u) << cmd.substr(0, 20);
  }
}

// The end of the program stops and joins its background work, within a limit.
TEST(AppShutdown, StopsBackgroundTasksAndReportsOneThatWillNotEnd) {
  {
    test::SetUpApp s;
    std::atomic<bool> finished_write = false;
    // This task obeys the stop request but needs 50 ms more. shutdown() has to wait for it and not
    // merely ask it to stop, otherwise finished_write would still be false below.
    s.app->start_background([&](std::stop_token stop) {
      while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a write that finishes
      finished_write = true;
    });
    // An exception leaving a plain thread function would end the process. Here it only ends the
    // task, and its text must be in the log.
    s.app->start_background([](std::stop_token) { throw std::runtime_error("kaputt"); });  // ends, logged
    // True means that every task ended within the limit.
    EXPECT_TRUE(s.app->shutdown(std::chrono::seconds(5)));
    EXPECT_TRUE(finished_write);
    EXPECT_TRUE(test::read_file(s.app->data_dir() / "logs" / "app.log").contains("kaputt"));
  }
  auto s = std::make_unique<test::SetUpApp>();
  std::atomic<bool> release = false;
  // Ignores its stop token, so no request can end it before the test sets release.
  s->app->start_background([&](std::stop_token) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  const auto start = std::chrono::steady_clock::now();
  // With a task still running after 200 ms, shutdown() gives up and reports false.
  EXPECT_FALSE(s->app->shutdown(std::chrono::milliseconds(200)));
  // The bound of two seconds is far above the limit of 200 ms, so a slow machine does not fail the
  // test, while an endless wait would.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "the limit holds";
  release = true;  // (a test may let it end; the program would end without it)
}

// A process ends with 8 bits of code: 256 would end as success, -1 as 255.
TEST(Plugins, ExitTakesOnlyCodesAProcessCanEndWith) {
  test::SetUpApp s;
  std::vector<int> codes;
  s.app->set_loop_stopper([&](int code) { codes.push_back(code); });
  // Several values lie outside int. 4294967296 is 2 to the power of 32, and cut to 32 bits it
  // would become 0, a valid code, so the range has to be checked on the full number. 2.5 is
  // refused and not rounded.
  for (const json& code : {json(18446744073709551615ull), json(4294967296ll), json(-2147483649ll), json(2.5), json(256),
                           json(-1), json(-2147483648ll), json(2147483647)}) {
    const Answer a = call(*s.app, "plugin:process|exit", {{"code", code}});
    EXPECT_EQ(a.status, Answer::Status::Failed) << code;
    EXPECT_TRUE(a.json.contains("Ganzzahl von 0 bis 255 erwartet")) << a.json;
  }
  // None of the refused calls may reach the loop stopper.
  EXPECT_TRUE(codes.empty());
  // Both ends of the range, 255 and 0, are still allowed.
  EXPECT_EQ(call(*s.app, "plugin:process|exit", {{"code", 255}}).status, Answer::Status::Ok);
  EXPECT_EQ(call(*s.app, "plugin:process|exit", {{"code", 0}}).status, Answer::Status::Ok);
  EXPECT_EQ(codes, (std::vector<int>{255, 0}));
}

// A member given twice, at the top or inside a record, is refused before the
// command runs, whichever command it is; nothing is written.
TEST(Dispatch, AMemberGivenTwiceIsRefusedByEveryCommand) {
  test::SetUpApp s;
  // The arguments are raw JSON text, because a json object holds each key only once and could not
  // express the repetition. The third column is the argument the error must name: for a repetition
  // deeper down it is the top-level one, so a doubled "city" is reported as "address".
  const struct {
    const char* cmd;
    const char* args;
    const char* argument;
  } cases[] = {
      {"set_setting", R"({"key":"a","value":"1","value":"2"})", "value"},
      {"set_setting", R"({"key":"a","key":"b","value":"1"})", "key"},
      {"save_sender_address", R"({"address":{"name":"A","city":"A","city":"B"}})", "address"},
      {"save_package_size", R"({"size":{"name":"S","name":"T","length_cm":1,"width_cm":1,"height_cm":1}})", "size"},
      {"save_print_settings", R"({"settings":{"x":[{"a":1,"a":2}]}})", "settings"},
      {"rename_session", R"({"sessionId":1,"title":"x","title":"y"})", "title"},
      {"sync_now", R"({"x":1,"x":2})", "x"},
      {"plugin:process|exit", R"({"code":3,"code":4})", "code"},
      {"plugin:event|emit", R"({"event":"e","payload":{"a":1,"a":2}})", "payload"},
  };
  std::vector<int> codes;
  s.app->set_loop_stopper([&](int code) { codes.push_back(code); });
  // Taken before the calls, to compare with the state after them.
  const std::string sender_before = call(*s.app, "get_sender_address").json;
  for (const auto& c : cases) {
    // Reading succeeds in spite of the repetition, which is only noted in the payload. The refusal
    // comes when the command is dispatched.
    auto payload = read_call_json(c.args);
    ASSERT_TRUE(payload) << c.args;
    const Answer a = call(*s.app, c.cmd, *payload);
    EXPECT_EQ(a.status, Answer::Status::Failed) << c.cmd;
    // Compared in full, so the text is the same for ordinary commands and plugin commands.
    EXPECT_EQ(json::parse(a.json).get<std::string>(),
              invalid_argument_text(c.cmd, c.argument, "Schlüssel doppelt angegeben"))
        << c.cmd;
  }
  // The doubled exit code was refused too, so the loop stopper was never called.
  EXPECT_TRUE(codes.empty());
  EXPECT_EQ(call(*s.app, "get_setting", {{"key", "a"}}).json, "null") << "nothing written";
  EXPECT_EQ(call(*s.app, "get_sender_address").json, sender_before);

  // The window's message carries the arguments in "args"; only they count.
  auto message = read_call_json(R"({"id":1,"cmd":"set_setting","args":{"key":"a","value":"1","value":"2"}})", "args");
  ASSERT_TRUE(message);
  // The second parameter of read_call_json names the member that holds the arguments, and the
  // doubled key is looked up in that member.
  EXPECT_EQ(doubled_argument((*message)["args"]), "value");
  // Here the repeated "k" is in "x", beside "args", so it does not count and the call below goes
  // through.
  auto once = read_call_json(R"({"id":1,"cmd":"set_setting","args":{"key":"a","value":"1"},"x":{"k":1,"k":2}})", "args");
  ASSERT_TRUE(once);
  EXPECT_EQ(doubled_argument((*once)["args"]), std::nullopt);
  EXPECT_EQ(call(*s.app, "set_setting", (*once)["args"]).status, Answer::Status::Ok);
}

// The bad names hold a line feed, a carriage return, a space, nothing at all or a letter outside
// ASCII; each is refused before an event is emitted.
TEST(Plugins, EventNamesCannotStartALineOfTheirOwn) {
  test::SetUpApp s;
  std::vector<std::string> seen;
  s.app->events().add_sink([&](const std::string& event, const std::string&, const auto&) { seen.push_back(event); });
  for (const char* bad : {"a\nevent: orders-updated", "x\r", "a b", "", "ä"}) {
    const Answer a = call(*s.app, "plugin:event|emit", {{"event", bad}, {"payload", 1}});
    EXPECT_EQ(a.status, Answer::Status::Failed) << bad;
  }
  // These show that hyphen, colon, slash, underscore and digits are allowed. The payload is left
  // out, which emit accepts.
  for (const char* good : {"open-onboarding", "shell://window-focus", "smoke_event:2"})
    EXPECT_EQ(call(*s.app, "plugin:event|emit", {{"event", good}}).status, Answer::Status::Ok) << good;
  // The sink saw just the three good names, in order, so no refused one slipped through.
  EXPECT_EQ(seen, (std::vector<std::string>{"open-onboarding", "shell://window-focus", "smoke_event:2"}));
}

// Two commands can open an address, and both must refuse the same ones; a rule changed for only
// one of them would show here.
TEST(Plugins, OpenerFollowsTheOpenUrlRule) {
  test::SetUpApp s;
  // Foreign mail address, mail address with an added copy recipient, a backslash in place of the
  // second slash, and two schemes that are neither web nor mail.
  for (const char* url : {"mailto:anna@example.com", "mailto:support@parcelwren.de?cc=x@evil.example",
                          "https:/\\evil.example", "file:///etc/passwd", "tel:+49123"}) {
    const Answer plugin = call(*s.app, "plugin:opener|open_url", {{"url", url}});
    const Answer command = call(*s.app, "open_url", {{"url", url}});
    EXPECT_EQ(plugin.status, Answer::Status::Failed) << url;
    EXPECT_EQ(command.status, Answer::Status::Failed) << url;
  }
}

}  // namespace
}  // namespace pw
