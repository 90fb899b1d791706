// Serve mode end to end: the real program on a loopback port, driven over
// HTTP like the page and outside tools drive it.
#include <gtest/gtest.h>
#include <httplib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "served_program.h"

#include "test_support.h"

namespace pw {
namespace {

using nlohmann::json;

// A plain TCP connection to the program, for clients that misbehave.
class RawConnection {
 public:
  explicit RawConnection(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
    timeval send_limit{10, 0};  // a program that stops reading must not hold the test
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
  }
  ~RawConnection() {
    if (fd_ >= 0) close(fd_);
  }
  RawConnection(RawConnection&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  int fd() const { return fd_; }
  void send_text(std::string_view text) const { (void)::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
  // The first bytes that arrive within the time limit.
  std::string receive_some(std::chrono::milliseconds limit) const {
    const auto us = std::chrono::microseconds(limit).count();
    timeval tv{static_cast<time_t>(us / 1'000'000), static_cast<suseconds_t>(us % 1'000'000)};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[4096];
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  // What arrives within the time limit (until the peer closes or the limit passes).
  std::string receive_for(std::chrono::milliseconds limit) const {
    const auto us = std::chrono::microseconds(limit).count();
    timeval tv{static_cast<time_t>(us / 1'000'000), static_cast<suseconds_t>(us % 1'000'000)};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = recv(fd_, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
    return out;
  }
  // The peer has closed the connection (and nothing is left to read).
  bool closed_by_peer() const {
    char byte;
    return recv(fd_, &byte, 1, MSG_DONTWAIT) == 0;
  }

 private:
  int fd_ = -1;
};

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
  // A body that is not JSON is no call.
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

TEST_F(ServeMode, BodiesThatAreNoJsonObjectOrTooDeepAreRefused) {
  const httplib::Headers auth = {{"Authorization", "Bearer " + program.token_}};
  auto c = program.client();
  // A cut-short body must not run the command as if it had no arguments.
  auto cut = c.Post("/ipc/export_session_csv", auth, R"({"sessionId": 999999)", "application/json");
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->status, 400);
  EXPECT_TRUE(json::parse(cut->body).get<std::string>().starts_with("Ungültiger Aufruf: Die Argumente sind kein"))
      << cut->body;
  auto garbage = c.Post("/ipc/generate_test_data", auth, "garbage", "application/json");
  EXPECT_EQ(garbage->status, 400);
  EXPECT_EQ(program.ipc("list_sessions", json::object())->body, "[]") << "nothing was generated";
  auto not_object = c.Post("/ipc/get_setting", auth, "[1,2]", "application/json");
  EXPECT_EQ(not_object->status, 400);
  EXPECT_NE(not_object->body.find("JSON-Objekt"), std::string::npos) << not_object->body;
  // 174 KB of nested brackets once overflowed the stack.
  const std::string deep = std::string(87'000, '[') + std::string(87'000, ']');
  auto too_deep = c.Post("/ipc/get_setting", auth, deep, "application/json");
  ASSERT_TRUE(too_deep) << "the program died";
  EXPECT_EQ(too_deep->status, 400);
  EXPECT_NE(too_deep->body.find("verschachtelt"), std::string::npos) << too_deep->body;
  // An empty body means no arguments.
  EXPECT_EQ(c.Post("/ipc/list_sessions", auth, "", "application/json")->status, 200);
  EXPECT_EQ(program.ipc("get_setting", {{"key", "x"}})->status, 200) << "the program goes on";
}

TEST_F(ServeMode, CallerIsCheckedBeforeTheBodyIsReadAndLargeBodiesAreRefused) {
  // Without a token the answer comes before a byte of the announced 500 MB.
  RawConnection raw(program.port_);
  raw.send_text(fmt::format("POST /ipc/get_setting HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Length: 500000000\r\n"
                            "Content-Type: application/json\r\n\r\n{{",
                            program.port_));
  EXPECT_TRUE(raw.receive_some(std::chrono::seconds(3)).starts_with("HTTP/1.1 401")) << "answered without reading";
  // With the token, a body over the limit gets 413 (announced or not).
  RawConnection big(program.port_);
  big.send_text(fmt::format("POST /ipc/get_setting HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\n"
                            "Content-Length: 500000000\r\n\r\n{{",
                            program.port_, program.token_));
  EXPECT_TRUE(big.receive_some(std::chrono::seconds(3)).starts_with("HTTP/1.1 413"));
  // A body sent in chunks, without a length, is cut off at the limit too.
  RawConnection chunked(program.port_);
  chunked.send_text(fmt::format("POST /ipc/get_setting HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\n"
                                "Transfer-Encoding: chunked\r\n\r\n",
                                program.port_, program.token_));
  const std::string mib(1024 * 1024, ' ');
  for (int i = 0; i < 5; ++i) chunked.send_text(fmt::format("100000\r\n{}\r\n", mib));
  EXPECT_TRUE(chunked.receive_some(std::chrono::seconds(5)).starts_with("HTTP/1.1 413"));
  // A "null" origin (sandboxed frames, local files) is as foreign as any
  // other. (An empty one never reaches the program: the HTTP layer drops a
  // header without a value.)
  for (const char* origin : {"null", "NULL"}) {
    RawConnection c(program.port_);
    c.send_text(fmt::format("POST /ipc/get_setting HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\n"
                            "Origin: {}\r\nContent-Length: 11\r\n\r\n{{\"key\":\"a\"}}",
                            program.port_, program.token_, origin));
    EXPECT_TRUE(c.receive_some(std::chrono::seconds(3)).starts_with("HTTP/1.1 403")) << "Origin: " << origin;
  }
}

TEST_F(ServeMode, EventStreamsAndSilentClientsDoNotStarveCommands) {
  std::vector<RawConnection> held;
  for (int i = 0; i < 32; ++i) {
    held.emplace_back(program.port_);
    held.back().send_text(fmt::format("GET /events?token={} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n",
                                      program.token_, program.port_));
  }
  for (int i = 0; i < 16; ++i) {
    held.emplace_back(program.port_);
    if (i % 2) held.back().send_text("POST /ipc/get_setting HTTP/1.1\r\nHost: 12");  // and then nothing
  }
  // Every stream is open (its first bytes arrived) before the calls are timed.
  for (int i = 0; i < 32; ++i)
    ASSERT_TRUE(held[i].receive_some(std::chrono::seconds(2)).starts_with("HTTP/1.1 200")) << i;
  std::vector<double> ms;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto r = program.ipc("get_setting", {{"key", "a"}});
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  std::ranges::sort(ms);
  EXPECT_LT(ms[2], 100.0) << "median of five calls";
}

// What a caller without the token sends costs the program no memory: the
// answer comes from the head, and neither a 200 MB body nor 400 MB of
// request head is kept. An event stream that never reads is closed once it
// falls a few MiB behind. Each grows the process by less than 16 MB.
TEST_F(ServeMode, CallersWithoutTheTokenAndStreamsThatDoNotReadStayWithinMemory) {
  ASSERT_EQ(program.ipc("get_setting", {{"key", "a"}})->status, 200);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer's shadow memory and quarantine make the figures meaningless;
  // the answers are still checked.
  const auto peak_growth_mb = [](long) { return 0.0; };
#else
  const auto peak_growth_mb = [&](long before) { return (program.status_figure("VmHWM") - before) / 1024.0; };
#endif
  const std::string mib(1024 * 1024, 'x');

  long before = program.status_figure("VmHWM");
  {
    RawConnection raw(program.port_);
    raw.send_text(fmt::format("POST /ipc/set_setting HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Length: {}\r\n\r\n",
                              program.port_, 200 * mib.size()));
    std::thread body([&] {
      for (int i = 0; i < 200; ++i) raw.send_text(mib);  // fails once the program has closed
    });
    EXPECT_TRUE(raw.receive_some(std::chrono::seconds(5)).starts_with("HTTP/1.1 401"));
    body.join();
  }
  EXPECT_LT(peak_growth_mb(before), 16.0) << "a 200 MB body without the token";

  before = program.status_figure("VmHWM");
  {
    RawConnection raw(program.port_);
    raw.send_text(fmt::format("GET / HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n", program.port_));
    std::thread head([&] {
      const std::string line = "X-Fill: " + std::string(8000, 'h') + "\r\n";
      std::string block;
      while (block.size() < mib.size()) block += line;
      for (int i = 0; i < 400; ++i) raw.send_text(block);
    });
    EXPECT_TRUE(raw.receive_some(std::chrono::seconds(5)).starts_with("HTTP/1.1 431"));
    head.join();
  }
  EXPECT_LT(peak_growth_mb(before), 16.0) << "400 MB of request head";

  before = program.status_figure("VmHWM");
  RawConnection stalled(program.port_);
  stalled.send_text(
      fmt::format("GET /events?token={} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", program.token_, program.port_));
  ASSERT_TRUE(stalled.receive_some(std::chrono::seconds(2)).starts_with("HTTP/1.1 200"));
  const json big = {{"event", "print-status"}, {"payload", {{"text", std::string(256 * 1024, 'e')}}}};
  for (int i = 0; i < 120; ++i) ASSERT_EQ(program.ipc("plugin:event|emit", big)->status, 200) << i;  // 30 MB
  EXPECT_LT(peak_growth_mb(before), 16.0) << "a stream that never reads";
  // The program ended that stream: what it holds ends, as a browser would
  // see it before it reconnects.
  const std::string rest = stalled.receive_for(std::chrono::seconds(5));
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The checked build takes longer for the events than the write limit
  // allows a reader that does not read: the connection is dropped instead.
  EXPECT_TRUE(rest.ends_with("0\r\n\r\n") || stalled.closed_by_peer()) << "the stream was ended";
#else
  EXPECT_TRUE(rest.ends_with("0\r\n\r\n")) << "the chunked stream was ended";
#endif
  EXPECT_EQ(program.ipc("get_setting", {{"key", "a"}})->status, 200);
}

// A body whose framing cannot be read is refused; the command never runs
// as if it had been called without arguments.
TEST_F(ServeMode, BrokenFramingIsRefusedAndRunsNothing) {
  const struct {
    const char* what;
    std::string request;
  } cases[] = {
      {"a length that is no number", "Content-Length: abc\r\n\r\n{}"},
      {"two lengths", "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}"},
      {"a chunk size that is no number", "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n"},
      {"an unknown coding", "Transfer-Encoding: gzip\r\n\r\n"},
      {"a body cut short", "Content-Length: 40\r\n\r\n{}"},
  };
  for (const auto& c : cases) {
    RawConnection raw(program.port_);
    raw.send_text(fmt::format("POST /ipc/seed_demo_data HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\n{}",
                              program.port_, program.token_, c.request));
    if (std::string_view(c.what) == "a body cut short") ::shutdown(raw.fd(), SHUT_WR);
    const std::string answer = raw.receive_for(std::chrono::seconds(8));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << c.what << ": " << answer.substr(0, 200);
  }
  EXPECT_EQ(program.ipc("list_sessions", json::object())->body, "[]") << "no demo data was made";
}

// The arguments as the page sends them: a member given twice is refused,
// and a megabyte of small objects is read at once.
TEST_F(ServeMode, ArgumentsAreReadWholeAndOnce) {
  const httplib::Headers auth = {{"Authorization", "Bearer " + program.token_}};
  auto c = program.client();
  auto doubled = c.Post("/ipc/set_setting", auth, R"({"key":"a","value":"1","value":"2"})", "application/json");
  ASSERT_TRUE(doubled);
  EXPECT_EQ(doubled->status, 400);
  EXPECT_EQ(json::parse(doubled->body).get<std::string>(),
            "Ungültiges Argument „value“ für den Befehl „set_setting“: Schlüssel doppelt angegeben");
  EXPECT_EQ(program.ipc("get_setting", {{"key", "a"}})->body, "null") << "nothing written";

  std::string many = R"({"key":"a","extra":[)";
  while (many.size() < 1024 * 1024) many += "{},";
  many += "{}]}";
  auto big = c.Post("/ipc/get_setting", auth, many, "application/json");
  ASSERT_TRUE(big) << "answered within the client's limit";
  EXPECT_EQ(big->status, 200);
}

// Slow callers without the token hold no thread: hundreds of them that send
// a byte now and then leave every command its answer, and the program does
// not keep a thread for each.
TEST_F(ServeMode, SlowCallersWithoutTheTokenHoldNoThreads) {
  std::vector<RawConnection> slow;
  for (int i = 0; i < 400; ++i) {
    slow.emplace_back(program.port_);
    slow.back().send_text("GET / HTTP/1.1\r\nHo");
  }
  for (int round = 0; round < 3; ++round) {
    for (auto& s : slow) s.send_text("s");
    auto r = program.ipc("get_setting", {{"key", "a"}});
    ASSERT_TRUE(r) << round;
    EXPECT_EQ(r->status, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_LT(program.status_figure("Threads"), 100) << "no thread per slow connection";
  // Event streams have a share of their own: beyond it a stream is refused,
  // and calls keep their threads.
  std::vector<RawConnection> streams;
  int open = 0, refused = 0;
  for (int i = 0; i < 60; ++i) {
    streams.emplace_back(program.port_);
    streams.back().send_text(
        fmt::format("GET /events?token={} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", program.token_, program.port_));
    const std::string first = streams.back().receive_some(std::chrono::seconds(3));
    open += first.starts_with("HTTP/1.1 200");
    refused += first.starts_with("HTTP/1.1 503");
  }
  EXPECT_EQ(open, 48);
  EXPECT_EQ(refused, 12);
  EXPECT_EQ(program.ipc("get_setting", {{"key", "a"}})->status, 200);
  // A head that does not come whole within its time is answered and closed.
  EXPECT_TRUE(slow.back().receive_for(std::chrono::seconds(8)).starts_with("HTTP/1.1 408"));
}

TEST_F(ServeMode, AnswersAreSentAsTheyAreAndAssetsStayPreCompressed) {
  auto c = program.client();
  const httplib::Headers brotli = {{"Accept-Encoding", "br, gzip"}, {"Authorization", "Bearer " + program.token_}};
  auto answer = c.Post("/ipc/list_sessions", brotli, "{}", "application/json");
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->has_header("Content-Encoding")) << "no compression on the fly";
  auto page = c.Get("/", brotli);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->get_header_value("Content-Encoding"), "br");
  EXPECT_NE(page->body.find("<!doctype html>"), std::string::npos) << "compressed once, decoded by the client";
  auto plain = c.Get("/", {{"Accept-Encoding", "identity"}});
  EXPECT_FALSE(plain->has_header("Content-Encoding"));
  EXPECT_NE(plain->body.find("<!doctype html>"), std::string::npos);
}

TEST_F(ServeMode, ASecondProgramOnTheSameFolderIsRefused) {
  ASSERT_NE(program.port_, 0);
  test::ServedProgram second{home.path()};
  EXPECT_EQ(second.port_, 0) << "it must not serve";
  EXPECT_EQ(second.wait_exit(), 1);
  EXPECT_NE(second.stderr_text().find("Parcelwren läuft bereits mit diesem Datenordner"), std::string::npos)
      << second.stderr_text();
  EXPECT_EQ(program.ipc("get_setting", {{"key", "a"}})->status, 200) << "the first goes on";
}

TEST_F(ServeMode, TerminationSignalsStopInOrderAndMergeTheLog) {
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    test::TempDir own;
    test::ServedProgram p{own.path()};
    ASSERT_EQ(p.ipc("set_setting", {{"key", "k"}, {"value", "v"}})->status, 200);
    p.signal(signo);
    EXPECT_EQ(p.wait_exit(), 0) << signo;
    const auto data = own.path() / "data" / "de.parcelwren.app";
    const std::string log = test::read_file(data / "logs" / "app.log");
    EXPECT_NE(log.find(fmt::format("{} empfangen: Programm wird beendet", sigabbrev_np(signo) ? std::string("SIG") + sigabbrev_np(signo) : "")),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Programm beendet"), std::string::npos) << log;
    // The database was closed: its write-ahead log is merged into the file.
    const auto wal = data / "parcelwren.db-wal";
    EXPECT_FALSE(std::filesystem::exists(wal) && std::filesystem::file_size(wal) > 0) << signo;
  }
}

TEST_F(ServeMode, ProcessExitEndsWithItsCode) {
  auto r = program.ipc("plugin:process|exit", {{"code", 3}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(program.wait_exit(), 3);
}

}  // namespace
}  // namespace pw
