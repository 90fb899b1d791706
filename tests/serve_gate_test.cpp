// Serve mode's front door: how a request head is judged before its body is
// read, and the threads that connections get after it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

#include "shell/connection_gate.h"
#include "shell/request_head.h"

namespace pw::shell {
namespace {

using namespace std::chrono_literals;

// Feeds raw HTTP heads as strings to the judging functions, then drives the thread pool with jobs
// that block on latches; no socket is opened. The first test is a table in which status 0 means
// the head is accepted and any other number is the HTTP refusal. The second submits jobs as
// callbacks plus a flag for whether the caller has the token, and reads the pool's behaviour from
// shared atomic counters. Its checks depend on order: they look at the pool while the latch is
// closed, open it, and then poll with a bound until the counters settle.
TEST(RequestHead, IsJudgedByHostOriginTokenAndAnnouncedLength) {
  const std::string token(32, 'a');
  const CallerRules rules{4242, token};
  const std::string host = "Host: 127.0.0.1:4242\r\n";
  const std::string bearer = "Authorization: Bearer " + token + "\r\n";
  const struct {
    std::string head;
    int status;
    // Rows that leave this out expect false, and that includes the 400 and 413 rows whose bearer
    // token is right: a refused head never reports a token.
    bool has_token = false;
  } cases[] = {
      {"GET / HTTP/1.1\r\n" + host + "\r\n", 0},
      {"GET /assets/x.js HTTP/1.1\r\nHOST: localhost:4242\r\n\r\n", 0},
      {"GET /?token=" + token + " HTTP/1.1\r\n" + host + "\r\n", 0, true},
      {"POST /ipc/get_setting HTTP/1.1\r\n" + host + bearer + "Content-Length: 11\r\n\r\n", 0, true},
      {"POST /ipc/get_setting?x=1&token=" + token + " HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\n", 0, true},
      {"POST /ipc/x HTTP/1.1\r\n" + host + bearer + "Transfer-Encoding: chunked\r\n\r\n", 0, true},
      {"GET /events?token=" + token + " HTTP/1.1\r\n" + host + "Origin: http://127.0.0.1:4242\r\n\r\n", 0, true},
      // who calls
      {"GET / HTTP/1.1\r\nHost: evil.example:4242\r\n\r\n", 403},
      {"GET / HTTP/1.1\r\n\r\n", 403},
      {"GET / HTTP/1.1\r\n" + host + "Origin: null\r\n\r\n", 403},
      {"POST /ipc/x HTTP/1.1\r\n" + host + bearer + "Origin: http://127.0.0.1:4243\r\n\r\n", 403},
      {"POST /ipc/get_setting HTTP/1.1\r\n" + host + "Content-Length: 200000000\r\n\r\n", 401},
      {"POST /ipc/x HTTP/1.1\r\n" + host + "Authorization: Bearer " + std::string(32, 'b') + "\r\n\r\n", 401},
      {"GET /events HTTP/1.1\r\n" + host + "\r\n", 401},
      {"GET /?token=" + token.substr(1) + " HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\n", 401},
      {"PUT / HTTP/1.1\r\n" + host + "\r\n", 401},
      // what comes after the head
      {"POST /ipc/x HTTP/1.1\r\n" + host + bearer + "Content-Length: 4194305\r\n\r\n", 413},
      {"POST /ipc/x HTTP/1.1\r\n" + host + bearer + "Content-Length: abc\r\n\r\n", 400},
      {"POST /ipc/x HTTP/1.1\r\n" + host + bearer + "Content-Length: -1\r\n\r\n", 400},
      {"POST /ipc/x HTTP/1.1\r\n" + host + bearer + "Content-Length: \r\n\r\n", 400},
      {"POST /ipc/x HTTP/1.1\r\n" + host + bearer + "Content-Length: 99999999999999999999999\r\n\r\n", 400},
      {"POST /ipc/x HTTP/1.1\r\n" + host + bearer + "Content-Length: 1\r\nContent-Length: 1\r\n\r\n", 400},
      {"POST /ipc/x HTTP/1.1\r\n" + host + bearer + "Transfer-Encoding: gzip\r\n\r\n", 400},
      {"POST /ipc/x HTTP/1.1\r\n" + host + bearer + "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n", 400},
      {"garbage\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    // The rows also fix which refusal wins. A POST without a token that announces 200000000 bytes
    // gets 401, not 413, so the caller is judged before the length.
    const HeadVerdict v = judge_head(c.head, rules);
    EXPECT_EQ(v.status, c.status) << c.head;
    EXPECT_EQ(v.has_token, c.has_token) << c.head;
    EXPECT_EQ(v.text.empty(), c.status == 0) << c.head;
  }
  // The result is the offset just past the blank line: 16 bytes of request line, 9 of Host line
  // and 2 for the empty line make 27, where the body starts.
  EXPECT_EQ(head_end("GET / HTTP/1.1\r\nHost: a\r\n\r\n{}"), 27u);
  EXPECT_EQ(head_end("GET / HTTP/1.1\r\nHost: a\r\n"), std::nullopt);
  const std::string answer = refusal_message(401, "Zugriff verweigert: Token fehlt oder ist ungültig.");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 401 Unauthorized\r\n")) << answer;
  EXPECT_TRUE(answer.contains("\r\nConnection: close\r\n")) << answer;
  // The body is the text as a JSON string, so the quotes belong to it.
  EXPECT_TRUE(answer.ends_with("\r\n\r\n\"Zugriff verweigert: Token fehlt oder ist ungültig.\"")) << answer;
}

// Connections without the token never take the threads kept for calls, and
// threads without work end.
TEST(ConnectionPool, KeepsThreadsForCallsAndLetsIdleOnesEnd) {
  ConnectionPool pool(4, 2, 16, 100ms);
  std::atomic<int> running_without = 0, most_without = 0, ran = 0;
  std::latch release(1);
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(pool.submit(
        [&](bool run) {
          // A job called with false must not touch the counters, as it never held a thread.
          if (!run) return;
          const int now = ++running_without;
          // Raises the maximum without a lock: a failed exchange reloads seen, so the loop ends
          // once another thread has stored a value at least as high.
          for (int seen = most_without; now > seen && !most_without.compare_exchange_weak(seen, now);) {
          }
          release.wait();
          // Counted down before the job returns, so a waiting job that takes over the place raises
          // the count to 2 again, not 3.
          --running_without;
          ++ran;
        },
        false));
  }
  // Two connections without the token hold their two threads; a call still runs.
  std::atomic<bool> call_ran = false;
  ASSERT_TRUE(pool.submit([&](bool run) { call_ran = run; }, true));
  for (int i = 0; i < 200 && !call_ran; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(call_ran);
  EXPECT_EQ(most_without, 2);
  release.count_down();
  for (int i = 0; i < 300 && ran < 4; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ran, 4) << "the waiting ones ran once places were free";
  EXPECT_EQ(most_without, 2);
  for (int i = 0; i < 300 && pool.threads() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.threads(), 0u) << "idle threads end";
  // More waiting than allowed is refused rather than queued without end.
  ConnectionPool small(1, 1, 2, 1s);
  std::latch hold(1);
  std::atomic<int> closed = 0;
  ASSERT_TRUE(small.submit([&](bool run) { if (run) hold.wait(); }, true));
  // Gives the thread time to take the first job out of the queue; still waiting there, it would
  // use one of the two places and the third submit would be refused.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(small.submit([&](bool run) { closed += !run; }, true));
  EXPECT_TRUE(small.submit([&](bool run) { closed += !run; }, true));
  EXPECT_FALSE(small.submit([](bool) {}, true));
  // The holding job cannot return until this opens, so it comes before the shutdown.
  hold.count_down();
  small.shutdown();
  // An upper bound only: after the latch opens, the thread may still run one or both waiting jobs
  // before the shutdown reaches them.
  EXPECT_LE(closed, 2);
}

}  // namespace
}  // namespace pw::shell
