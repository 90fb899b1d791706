// The page's heartbeat: answered beside the command thread, never behind
// it, with the call that runs there and since when; a call past its bound
// reads as stuck. The slow call is a printer look-up held by a scheduler
// that never answers; it runs in the process and in the served program.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/app.h"
#include "core/time_text.h"
#include "fakes/test_clock.h"
#include "main/dispatcher.h"
#include "served_program.h"
#include "silent_cups.h"
#include "test_support.h"

namespace pw {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The heartbeat as the page asks for it, answered within `limit` or a test
// failure (and null).
json heartbeat(App& app, std::chrono::milliseconds limit = 2s) {
  auto answer = std::make_shared<std::promise<Answer>>();
  auto future = answer->get_future();
  route_call(app, "program_heartbeat", json::object(), [answer](Answer a) { answer->set_value(std::move(a)); });
  if (future.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "the heartbeat waited longer than " << limit.count() << " ms";
    return nullptr;
  }
  const Answer a = future.get();
  EXPECT_EQ(a.status, Answer::Status::Ok) << a.json;
  return json::parse(a.json);
}

// Asks every 50 ms until the heartbeat names a running call (or, with
// `busy` false, names none), at most 5 s; the last answer.
template <class Beat>
json beat_until(Beat beat, bool busy = true) {
  json last;
  for (const auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
    last = beat();
    if (last.is_object() == busy) break;
    std::this_thread::sleep_for(50ms);
  }
  return last;
}

TEST(Heartbeat, AnswersBesideASlowCommandNamesItAndReadsStuckPastItsBound) {
  test::SetUpApp s;
  test::TestClock clock;
  s.app->use_clock(clock);
  test::SilentCups cups(s.dir.path());
  EXPECT_EQ(heartbeat(*s.app), nullptr) << "nothing runs yet";

  std::promise<Answer> printers;
  route_call(*s.app, "list_printers", json::object(), [&](Answer a) { printers.set_value(std::move(a)); });
  const json busy = beat_until([&] { return heartbeat(*s.app); });
  ASSERT_TRUE(busy.is_object()) << busy;
  EXPECT_EQ(busy, (json{{"command", "list_printers"},
                        {"since", format_timestamp(clock.now_seconds())},
                        {"running_ms", 0},
                        {"stuck", false}}));

  // Time passes while the scheduler is silent: busy, then stuck once the
  // look-up outlasts the page's wait for a call.
  const struct {
    std::chrono::milliseconds step;
    int64_t running_ms;
    bool stuck;
  } steps[] = {{4200ms, 4200, false}, {55'799ms, 59'999, false}, {1ms, 60'000, true}, {30s, 90'000, true}};
  for (const auto& step : steps) {
    clock.advance(step.step);
    const json beat = heartbeat(*s.app);
    ASSERT_TRUE(beat.is_object()) << beat;
    EXPECT_EQ(beat["command"], "list_printers");
    EXPECT_EQ(beat["running_ms"], step.running_ms);
    EXPECT_EQ(beat["stuck"], step.stuck) << step.running_ms;
  }

  // The scheduler goes away: the look-up ends with its error, and nothing runs any more
  // (the call's answer goes out a moment before its thread is free).
  cups.release();
  auto answered = printers.get_future();
  ASSERT_EQ(answered.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(answered.get().status, Answer::Status::Failed);
  EXPECT_EQ(beat_until([&] { return heartbeat(*s.app); }, false), nullptr);
  EXPECT_EQ(test::call(*s.app, "get_setting", {{"key", "x"}}).json, "null") << "the next call runs";
}

// Serve mode: a heartbeat posted while a printer look-up waits on a silent
// scheduler is answered at once and names it; the look-up's own answer comes
// once the scheduler goes.
TEST(Heartbeat, ServeModeAnswersItWhileASlowCommandHoldsTheCommandThread) {
  test::TempDir home;
  test::SilentCups cups(home.path());
  test::ServedProgram p{home.path()};
  ASSERT_NE(p.port_, 0) << p.first_line_;

  auto infos = std::async(std::launch::async, [&p] {
    httplib::Client c("127.0.0.1", p.port_);
    c.set_read_timeout(60, 0);
    auto r = c.Post("/ipc/list_printer_infos", {{"Authorization", "Bearer " + p.token_}}, "{}", "application/json");
    return r ? r->status : 0;
  });
  const auto beat = [&p]() -> json {
    httplib::Client c("127.0.0.1", p.port_);
    c.set_read_timeout(2, 0);
    auto r = c.Post("/ipc/program_heartbeat", {{"Authorization", "Bearer " + p.token_}}, "{}", "application/json");
    if (!r || r->status != 200) {
      ADD_FAILURE() << "the heartbeat got no answer within 2 s";
      return nullptr;
    }
    return json::parse(r->body);
  };
  const json busy = beat_until(beat);
  ASSERT_TRUE(busy.is_object()) << busy;
  EXPECT_EQ(busy["command"], "list_printer_infos");
  EXPECT_EQ(busy["stuck"], false);
  EXPECT_TRUE(busy["running_ms"].is_number_integer()) << busy;
  EXPECT_TRUE(parse_timestamp(busy["since"].get<std::string>())) << busy;

  cups.release();
  ASSERT_EQ(infos.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(infos.get(), 400) << "the look-up answers its CUPS error";
  EXPECT_EQ(beat_until(beat, false), nullptr);
}

}  // namespace
}  // namespace pw
