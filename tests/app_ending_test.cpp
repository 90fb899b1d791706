// Work that waits on outside servers: it has threads of its own that grow
// with the calls waiting, so nothing queues behind a server that hangs, and
// it ends at once when the program is asked to end.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <latch>
#include <thread>

#include "app/app.h"
#include "app/task_pool.h"
#include "system/http_client.h"
#include "system/stop_signals.h"
#include "test_support.h"

namespace pw {
namespace {

namespace http = system::http;
using namespace std::chrono_literals;

// A loopback port that takes connections (the kernel completes them) and
// never answers: a server that hangs.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 64) != 0)
      throw std::runtime_error("listen");
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  }
  ~SilentServer() { ::close(fd_); }
  const std::string& url() const { return url_; }

 private:
  int fd_ = -1;
  std::string url_;
};

// A call to the silent server with the time-outs of a real one (90 s).
http::Request hanging_call(const SilentServer& server) {
  return {.url = server.url(), .timeouts = {.connect = 10s, .total = 90s}};
}

TEST(TaskPool, GrowsWithTheTasksWaitingUpToItsBound) {
  TaskPool pool(1, 3);
  std::latch release(1);
  std::atomic<int> started = 0;
  for (int i = 0; i < 5; ++i)
    pool.post([&] {
      ++started;
      release.wait();
    });
  for (int i = 0; i < 500 && started < 3; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(started.load(), 3) << "three run at once, two wait for a free thread";
  EXPECT_EQ(pool.thread_count(), 3u);
  release.count_down();
  for (int i = 0; i < 500 && started < 5; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(started.load(), 5) << "the waiting ones run once threads are free";
  EXPECT_EQ(pool.thread_count(), 3u);
}

// Four calls that hang hold neither a fifth call nor the short work.
TEST(OutsideCalls, NeverQueueBehindCallsThatHang) {
  test::SetUpApp s;
  SilentServer server;
  std::atomic<int> hanging = 0;
  std::vector<std::future<http::TransportError>> held;
  for (int i = 0; i < 6; ++i) {
    auto done = std::make_shared<std::promise<http::TransportError>>();
    held.push_back(done->get_future());
    s.app->spawn_outside([&, done] {
      ++hanging;
      auto r = http::send(hanging_call(server));
      done->set_value(r ? http::TransportError{"answered"} : r.error());
    });
  }
  std::promise<void> fifth, short_work;
  s.app->spawn_outside([&] { fifth.set_value(); });
  s.app->spawn([&] { short_work.set_value(); });
  EXPECT_EQ(fifth.get_future().wait_for(20s), std::future_status::ready) << "an outside call waited for the others";
  EXPECT_EQ(short_work.get_future().wait_for(20s), std::future_status::ready) << "short work waited";
  for (int i = 0; i < 500 && hanging < 6; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(hanging.load(), 6);
  for (auto& f : held) EXPECT_EQ(f.wait_for(0s), std::future_status::timeout) << "still waiting on the server";

  // The end of the program ends every one of them at once.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(s.app->shutdown(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  for (auto& f : held) {
    ASSERT_EQ(f.wait_for(0s), std::future_status::ready);
    EXPECT_TRUE(f.get().stopped);
  }
}

// An exit request (exit, restart, a stop signal) ends the outside calls of
// commands and background tasks at once, before the loop has even ended:
// nothing holds the loop's end, and no background task starts a new call.
TEST(OutsideCalls, AnExitRequestEndsThemAtOnceAndBackgroundTasksStop) {
  test::SetUpApp s;
  SilentServer server;
  std::promise<http::TransportError> command, background;
  std::atomic<int> background_calls = 0;
  std::latch both_waiting(2);
  s.app->spawn_outside([&] {
    both_waiting.count_down();
    auto r = http::send(hanging_call(server));
    command.set_value(r ? http::TransportError{"answered"} : r.error());
  });
  s.app->start_background([&](std::stop_token stop) {
    bool first = true;
    while (!stop.stop_requested()) {  // a task that calls again after each failure
      ++background_calls;
      if (first) both_waiting.count_down();
      auto r = http::send(hanging_call(server));
      if (first) background.set_value(r ? http::TransportError{"answered"} : r.error());
      first = false;
    }
  });
  both_waiting.wait();
  std::this_thread::sleep_for(200ms);  // both are inside their transfer
  std::vector<int> stops;
  s.app->set_loop_stopper([&](int code) { stops.push_back(code); });
  EXPECT_TRUE(s.app->request_exit(0));
  EXPECT_EQ(stops, std::vector<int>{0});
  auto command_end = command.get_future();
  auto background_end = background.get_future();
  ASSERT_EQ(command_end.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(background_end.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(command_end.get().stopped);
  EXPECT_TRUE(background_end.get().stopped);
  EXPECT_TRUE(s.app->shutdown(10s));
  EXPECT_EQ(background_calls.load(), 1) << "no new call after the request";
}

// A background task whose thread starts after the end began (a push sync
// that the last event read asked for) is stopped at once too: the end
// never waits its whole limit for a task that nobody asked to stop.
TEST(AppShutdown, ABackgroundTaskStartedAfterTheEndBeganIsStoppedAtOnce) {
  for (const bool during_shutdown : {false, true}) {
    SCOPED_TRACE(during_shutdown ? "started while shutdown() waits" : "started after the exit request");
    test::SetUpApp s;
    std::atomic<bool> late_stopped = false;
    const auto late_task = [&](std::stop_token stop) {
      while (!stop.stop_requested()) std::this_thread::sleep_for(5ms);
      late_stopped = true;
    };
    if (during_shutdown) {
      // The first task starts the late one as it is asked to stop.
      s.app->start_background([&](std::stop_token stop) {
        while (!stop.stop_requested()) std::this_thread::sleep_for(5ms);
        s.app->start_background(late_task);
      });
    } else {
      EXPECT_FALSE(s.app->request_exit(0)) << "no loop runs: the request is kept";
      s.app->start_background(late_task);
      for (int i = 0; i < 200 && !late_stopped; ++i) std::this_thread::sleep_for(5ms);
      EXPECT_TRUE(late_stopped.load()) << "asked to stop as it started, before the end waits for it";
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(s.app->shutdown(5s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "the end waited for the late task";
    EXPECT_TRUE(late_stopped.load());
  }
}

// The watcher calls back on a thread of its own and is gone when its
// destructor returns: the program ends it before the App it calls into.
TEST(StopSignals, CallsBackOnItsOwnThreadAndEndsWithItsOwner) {
  std::atomic<int> got = 0;
  std::atomic<bool> on_caller = true;
  const auto caller = std::this_thread::get_id();
  auto signals = std::make_unique<system::StopSignals>([&](int signo) {
    on_caller = std::this_thread::get_id() == caller;
    got = signo;
  });
  std::raise(SIGHUP);
  for (int i = 0; i < 500 && got == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(got.load(), SIGHUP);
  EXPECT_FALSE(on_caller.load());
  signals.reset();
  struct sigaction now {};
  sigaction(SIGHUP, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL) << "the default comes back (a restarted program starts with it)";
}

}  // namespace
}  // namespace pw
