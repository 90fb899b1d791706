// The outgoing HTTP layer against a small loopback server: what is sent,
// what comes back, no redirects, time-outs, and the encoding helpers.
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "system/base64.h"
#include "system/http_client.h"

namespace pw {
namespace {

namespace http = system::http;
using namespace std::chrono_literals;

// A loopback server with a few fixed routes.
class EchoServer {
 public:
  // Registers the routes first, then binds and serves on its own thread, and returns once the
  // server is running, so a test may send its first request right after construction without a
  // retry.
  EchoServer() {
    // Mirrors the request: the body comes back as the body, and the method and two request headers
    // come back as X- headers the test can read. The status 202 differs from the usual 200, so a
    // client that merely assumed success would be noticed.
    server_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 202;
      res.set_header("X-Method", req.method);
      res.set_header("X-Got-Header", req.get_header_value("X-Test"));
      res.set_header("X-Content-Type", req.get_header_value("Content-Type"));
      res.set_content(req.body, "text/plain");
    });
    server_.Put("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Method", req.method);
      res.set_content(req.body, "text/plain");
    });
    server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/secret-target");
    });
    // Counts its visits, so a test can tell a client that followed /moved from one that handed
    // back the 302.
    server_.Get("/secret-target", [this](const httplib::Request&, httplib::Response& res) {
      ++target_hits;
      res.set_content("followed", "text/plain");
    });
    // The 800 ms must stay above both the 200 ms total limit and the 700 ms bound in the time-out
    // test; otherwise an answer could arrive before the client gives up.
    server_.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(800ms);
      res.set_content("late", "text/plain");
    });
    // 3 MiB lies between the two limits the size test uses: too much for 1 MiB, accepted under
    // kMaxResponseBytes.
    server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(3 * 1024 * 1024, 'x'), "text/plain");
    });
    server_.Get("/raw", [this](const httplib::Request& req, httplib::Response& res) {
      last_target = req.target;
      res.set_content("ok", "text/plain");
    });
    // Answers nothing at all until the server ends.
    server_.Get("/hang", [this](const httplib::Request&, httplib::Response& res) {
      // The hour is just an upper bound: the destructor wakes the handler, so a test using this
      // route does not have to wait for it.
      hold(std::chrono::hours(1));
      res.set_content("too late", "text/plain");
    });
    // ?bytes=N&every=MS&hold=MS: N bytes, one every MS, then silence for
    // the hold (ended early when the server ends), then the end.
    server_.Get("/trickle", [this](const httplib::Request& req, httplib::Response& res) {
      // All three parameters must be given as numbers, since std::stoi throws on an empty string.
      // The values are copied into the provider below because it runs after this handler has
      // returned.
      const int bytes = std::stoi(req.get_param_value("bytes"));
      const auto every = std::chrono::milliseconds(std::stoi(req.get_param_value("every")));
      const auto silence = std::chrono::milliseconds(std::stoi(req.get_param_value("hold")));
      // A type httplib never compresses: a compressor would hold the bytes back.
      res.set_chunked_content_provider("application/octet-stream", [=, this](size_t offset, httplib::DataSink& sink) {
        // httplib calls the provider again until done(), with offset as the count of bytes written
        // so far. The first byte goes out without a pause: bytes=3&every=50 sends at about 0, 50
        // and 100 ms, and the fourth call, with offset 3, enters the silence.
        if (offset < size_t(bytes)) {
          if (offset > 0) hold(every);
          return sink.write("x", 1);
        }
        // With hold=0 this returns at once and the body ends properly; with a long hold the client
        // has part of a body and no end marker.
        hold(silence);
        sink.done();
        return true;
      });
    });
    // Binding happens here and not on the thread, so port_ is set before url() can be called and
    // before the serving thread starts.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~EchoServer() {
    {
      // The flag changes under the mutex so that a handler between checking it and falling asleep
      // in hold() cannot miss the wake-up.
      std::lock_guard lock(hold_mutex_);
      stopping_ = true;
    }
    // Handlers must be woken before the join: the listening thread ends after its workers do, and
    // a worker still held in /hang would keep it for up to an hour. notify_all is needed because
    // several handlers may be waiting.
    hold_cv_.notify_all();
    server_.stop();
    thread_.join();
  }
  // The path must begin with a slash and may carry a query, as the /trickle cases do; it is
  // appended unchanged.
  std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }

  // Atomic because a server thread increments it while the test's thread reads it.
  std::atomic<int> target_hits{0};
  std::string last_target;

 private:
  // Sleeps for the duration or until the destructor sets stopping_, whichever comes first. The
  // predicate guards against spurious wake-ups, and a call made after stopping_ is set returns
  // immediately.
  void hold(std::chrono::milliseconds duration) {
    std::unique_lock lock(hold_mutex_);
    hold_cv_.wait_for(lock, duration, [this] { return stopping_; });
  }
  std::mutex hold_mutex_;
  std::condition_variable hold_cv_;
  bool stopping_ = false;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

TEST(HttpClient, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
  EchoServer server;
  http::Request req;
  req.method = "POST";
  req.url = server.url("/echo");
  req.headers = {{"X-Test", "wert 1"}, {"Content-Type", "application/json"}};
  req.body = R"({"a":1})";
  auto res = http::send(req);
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->status, 202);
  EXPECT_EQ(res->body, R"({"a":1})");
  // The server wrote X-Method; asking for x-method and X-GOT-HEADER checks that the look-up
  // ignores case. A header that is absent gives nullopt, not an empty string.
  EXPECT_EQ(res->header("x-method"), "POST");
  EXPECT_EQ(res->header("X-GOT-HEADER"), "wert 1");
  EXPECT_EQ(res->header("X-Content-Type"), "application/json");
  EXPECT_EQ(res->header("X-Missing"), std::nullopt);

  // The same request is sent again with another method and body; its address and headers stay as
  // they were.
  req.method = "PUT";
  req.body = "x";
  auto put = http::send(req);
  ASSERT_TRUE(put);
  EXPECT_EQ(put->header("X-Method"), "PUT");
  EXPECT_EQ(put->body, "x");
}

// No server's answer may take the program's memory with it.
TEST(HttpClient, AnswersBeyondTheLimitAreTransportErrors) {
  EchoServer server;
  http::Request req;
  req.url = server.url("/big");
  req.max_response_bytes = 1024 * 1024;
  auto r = http::send(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Antwort größer als 1 MiB");
  // The same 3 MiB answer now passes, which shows that the failure above came from the limit and
  // not from the route.
  req.max_response_bytes = http::kMaxResponseBytes;
  auto whole = http::send(req);
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(whole->body.size(), 3u * 1024 * 1024);
}

TEST(HttpClient, RedirectsAreAnsweredNotFollowed) {
  EchoServer server;
  // No method is set, and /moved is registered for GET alone, so this also relies on GET being the
  // default.
  auto res = http::send({.url = server.url("/moved")});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 302);
  EXPECT_EQ(res->header("Location"), "/secret-target");
  // The 302 in the result is not enough proof by itself; zero hits shows that no second request
  // went out.
  EXPECT_EQ(server.target_hits.load(), 0);
}

TEST(HttpClient, TimeOutsAndRefusedConnectionsAreTransportErrors) {
  EchoServer server;
  const auto start = std::chrono::steady_clock::now();
  // The connect limit is longer than the total on purpose: the connection succeeds quickly, so it
  // is the 200 ms total that has to end the wait.
  auto slow = http::send({.url = server.url("/slow"), .timeouts = {.connect = 1000ms, .total = 200ms}});
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().message, "Zeitüberschreitung — der Dienst antwortet nicht, bitte später erneut versuchen");
  EXPECT_TRUE(slow.error().timed_out);
  // The bound sits between the 200 ms limit and the server's 800 ms, so passing means the client
  // gave up by itself instead of waiting for the late answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 700ms);

  // A port that was just free: nobody listens there.
  const int free_port = [] {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which asks the system to choose one; getsockname
    // then reads back the choice, and closing the socket leaves the port without a listener.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return int(ntohs(addr.sin_port));
  }();
  auto refused = http::send({.url = "http://127.0.0.1:" + std::to_string(free_port) + "/"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Server nicht erreichbar — Internetverbindung prüfen, sonst später erneut versuchen");

  // The message speaks of the address, not of the network, so callers can tell a refused scheme
  // from a failed connection.
  auto bad_scheme = http::send({.url = "file:///etc/passwd"});
  ASSERT_FALSE(bad_scheme);
  EXPECT_EQ(bad_scheme.error().message, "Adresse ungültig — sie muss mit https:// beginnen");
}

TEST(HttpClient, TransportErrorsAreSaidInGermanWithWhatToDo) {
  // The numbers are libcurl result codes. 7 and 28 must give the same texts as the real failures
  // in the test above; 9999 is no libcurl code and checks the fallback, which carries the number
  // in its text.
  const std::pair<int, std::string_view> cases[] = {
      {6, "Adresse nicht auflösbar — Internetverbindung prüfen"},  // CURLE_COULDNT_RESOLVE_HOST
      {7, "Server nicht erreichbar — Internetverbindung prüfen, sonst später erneut versuchen"},
      {28, "Zeitüberschreitung — der Dienst antwortet nicht, bitte später erneut versuchen"},
      {52, "Server hat ohne Antwort aufgelegt — bitte später erneut versuchen"},
      {60, "Zertifikat des Servers nicht vertrauenswürdig — Systemzeit prüfen; in fremden Netzen (Hotel, Firma) "
           "stört oft ein Filter"},
      {9999, "Netzwerkfehler (Code 9999) — Internetverbindung prüfen und erneut versuchen"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(http::transport_error_text(code), text) << code;
}

// The program's end must not wait for a server: a transfer on a thread
// whose stop is requested ends at once, whatever it is waiting for.
TEST(HttpClient, AStopEndsATransferAtOnceWhereverItWaits) {
  EchoServer server;
  // In the second case the three bytes are out after about 100 ms, so the stop at 400 ms meets a
  // transfer that is silent in mid-body. The first is stopped while waiting for the head of the
  // answer.
  const struct {
    const char* what;
    std::string path;
    std::chrono::milliseconds stop_after;
  } cases[] = {
      {"no answer yet", "/hang", 300ms},
      {"in the middle of the body", "/trickle?bytes=3&every=50&hold=60000", 400ms},
      {"stopped before it started", "/hang", 0ms},
  };
  for (const auto& c : cases) {
    std::stop_source stop;
    // For the third case the stop is already requested before send() begins; the stopper's later
    // request then changes nothing.
    if (c.stop_after == 0ms) stop.request_stop();
    std::jthread stopper([&] {
      std::this_thread::sleep_for(c.stop_after);
      stop.request_stop();
    });
    // The scope applies to the thread that sends, while the request to stop comes from another.
    // Being declared after the stopper, it ends first at the close of each round; the stopper is
    // joined next, while the stop source it refers to still exists.
    http::StopScope scope(stop.get_token());
    const auto start = std::chrono::steady_clock::now();
    // The 60 s total is far above the 10 s checked below, so a quick end can be credited to the
    // stop and not to a time-out.
    auto r = http::send({.url = server.url(c.path), .timeouts = {.connect = 5000ms, .total = 60'000ms}});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().stopped) << c.what;
    EXPECT_EQ(r.error().message, "abgebrochen") << c.what;
    EXPECT_LT(took, 10s) << c.what << ": the whole-request limit did not end it";
  }
  // Outside a scope nothing is watched, and the scope ended with its block.
  EXPECT_FALSE(http::current_stop().stop_possible());
  // The last round's token was stopped, so this transfer would fail if the scope had left it
  // behind on the thread.
  auto after = http::send({.url = server.url("/raw")});
  EXPECT_TRUE(after) << "a later transfer runs";
}

// A transfer with a stall limit fails when no byte comes for that long,
// before the head or in the middle of the body; a slow but steady one runs
// to its end.
TEST(HttpClient, AStalledTransferFailsAfterItsStallLimit) {
  EchoServer server;
  const struct {
    const char* what;
    std::string path;
    std::chrono::milliseconds stall;
    std::optional<std::string> failure;  // none: the whole body arrives
  } cases[] = {
      {"nothing at all", "/hang", 1000ms, "keine Daten seit 1 s"},
      {"stops after a few bytes", "/trickle?bytes=4&every=50&hold=60000", 300ms, "keine Daten seit 300 ms"},
      {"slow but steady", "/trickle?bytes=8&every=100&hold=0", 600ms, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    // The total is set far above each stall limit, so that a failure within 20 s must come from
    // the stall check.
    auto r = http::send({.url = server.url(c.path), .timeouts = {.connect = 5000ms, .total = 60'000ms},
                         .stall_limit = c.stall});
    const auto took = std::chrono::steady_clock::now() - start;
    // The steady case sends eight bytes with seven pauses of 100 ms, about 700 ms in all. That
    // exceeds its 600 ms stall limit while each gap stays well below it, so it passes only if the
    // limit restarts with arriving data.
    if (!c.failure) {
      ASSERT_TRUE(r) << c.what << ": " << r.error().message;
      EXPECT_EQ(r->body, "xxxxxxxx") << c.what;
      continue;
    }
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().stalled) << c.what;
    // The text gives whole seconds as such (1000 ms reads "1 s") and shorter limits in
    // milliseconds.
    EXPECT_EQ(r.error().message, *c.failure) << c.what;
    // Failing earlier than the limit would be wrong too: it would cut off servers that are merely
    // slow.
    EXPECT_GE(took, c.stall) << c.what;
    EXPECT_LT(took, 20s) << c.what << ": the whole-request limit did not end it";
  }
}

TEST(HttpClient, LineBreaksInHeadersAreRefusedBeforeSending) {
  EchoServer server;
  // The explicit length 3 keeps the NUL byte inside the second value; without it the string would
  // end after "a" and be a valid header.
  for (const std::string& value : {std::string("a\r\nX-Evil: 1"), std::string("a\0b", 3), std::string("a\nb")}) {
    auto res = http::send({.method = "POST", .url = server.url("/echo"), .headers = {{"X-Test", value}}});
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().message, "invalid HTTP header value");
  }
  // A header name can smuggle in a line break just as a value can, so it is refused as well; here
  // just the failure is checked, not its text.
  auto bad_name = http::send({.url = server.url("/raw"), .headers = {{"X-A: b\r\nX-C", "d"}}});
  EXPECT_FALSE(bad_name);
}

TEST(HttpClient, EncodersKeepOnlyTheirUnreservedBytes) {
  struct Case {
    std::string_view in, form, segment;
  };
  // The two encoders differ in three places: a space becomes + in a form but %20 in a path, *
  // stays in a form alone, and ~ stays in a path alone. Other bytes are escaped one by one, so the
  // two UTF-8 bytes of ü give %C3%BC. Dots are unreserved, which leaves ".." unchanged.
  const Case cases[] = {
      {"abcXYZ019", "abcXYZ019", "abcXYZ019"},
      {"a b", "a+b", "a%20b"},
      {"*-._~", "*-._%7E", "%2A-._~"},
      {"12/34?x#y&z=1", "12%2F34%3Fx%23y%26z%3D1", "12%2F34%3Fx%23y%26z%3D1"},
      {"lastmodifieddate:[2026-05-03T18:04:05.000Z..]", "lastmodifieddate%3A%5B2026-05-03T18%3A04%3A05.000Z..%5D",
       "lastmodifieddate%3A%5B2026-05-03T18%3A04%3A05.000Z..%5D"},
      {"Grüße+%", "Gr%C3%BC%C3%9Fe%2B%25", "Gr%C3%BC%C3%9Fe%2B%25"},
      {"..", "..", ".."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http::form_encode(c.in), c.form) << c.in;
    EXPECT_EQ(http::encode_path_segment(c.in), c.segment) << c.in;
  }
  // Pairs keep their given order, names are encoded like values ("a b" becomes a+b), and an empty
  // value keeps its equals sign.
  EXPECT_EQ(http::form_body({{"grant_type", "refresh_token"}, {"refresh_token", "v^1.1#i^1"}, {"a b", ""}}),
            "grant_type=refresh_token&refresh_token=v%5E1.1%23i%5E1&a+b=");
}

// Both directions against the RFC 4648 vectors (each padding case) and a
// byte above 0x7f; the reader skips line breaks and refuses what is no Base64.
TEST(Base64, EncodesAndDecodesTheStandardAlphabetWithPadding) {
  struct Case {
    std::string_view bytes, text;
  };
  // The last case tells the alphabets apart: the bits of ff fe split into 63, 63 and 56, which the
  // standard alphabet writes as "//4" plus one padding sign, where the URL alphabet would use
  // underscores for the slashes.
  const Case cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
                        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="}};
  for (const auto& c : cases) {
    EXPECT_EQ(system::base64_encode(c.bytes), c.text) << c.text;
    const auto back = system::base64_decode(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(std::string(back->begin(), back->end()), c.bytes) << c.text;
  }
  const auto wrapped = system::base64_decode("Zm9v\r\nYmFy\n");
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(std::string(wrapped->begin(), wrapped->end()), "foobar");
  // These fail for different reasons: missing padding, a character outside the alphabet, and a
  // minus sign, which belongs to the URL variant.
  for (std::string_view bad : {"Zg", "Zm9v!", "Zm9-"}) EXPECT_FALSE(system::base64_decode(bad)) << bad;
  EXPECT_EQ(http::basic_authorization("user", "pass"), "Basic dXNlcjpwYXNz");
}

TEST(HttpClient, StatusLineNamesTheStandardPhrase) {
  // A code without a known phrase still yields a line with its number, as 599 and 299 show, so
  // callers need no special case.
  EXPECT_EQ(http::status_line(401), "401 Unauthorized");
  EXPECT_EQ(http::status_line(400), "400 Bad Request");
  EXPECT_EQ(http::status_line(201), "201 Created");
  EXPECT_EQ(http::status_line(503), "503 Service Unavailable");
  EXPECT_EQ(http::status_line(599), "599 <unknown status code>");
  EXPECT_EQ(http::status_line(299), "299 <unknown status code>");
}

TEST(HttpClient, OnlyHttpsOrLoopbackAddressesPass) {
  const std::pair<std::string_view, bool> cases[] = {
      {"https://relay.parcelwren.de", true},
      {"HTTPS://relay.example.com/base/", true},
      {"http://127.0.0.1:8787", true},
      {"http://127.1.2.3/x", true},
      {"http://localhost:9000/", true},
      {"http://LOCALHOST", true},
      {"http://[::1]:8080/", true},
      {"http://relay.parcelwren.de", false},
      {"http://127.0.0.1.evil.example/", false},
      {"http://localhost.evil.example/", false},
      {"http://127.0.0.1@evil.example/", false},
      {"http://10.0.0.1/", false},
      {"http://[::2]/", false},
      {"ftp://127.0.0.1/", false},
      {"relay.parcelwren.de", false},
      {"", false},
      {"https:", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(http::https_or_loopback(url), ok) << url;
}

TEST(HttpClient, RedactBlanksSecretsInEverySpelling) {
  // The token holds characters that the encodings rewrite (^, #, /, + and =), so the raw,
  // percent-encoded and JSON spellings look different; in JSON the slash may be written as \/.
  const std::string token = "v^1.1#i^1/p+3=";
  const std::string text = "raw " + token + " form " + http::form_encode(token) + " path " +
                           http::encode_path_segment(token) + R"( json "v^1.1#i^1\/p+3=" end)";
  // The secrets are passed raw; redact has to work out the encoded spellings itself, and each
  // occurrence becomes *** whatever its length.
  const std::string out = http::redact(text, {token, "abc"});
  EXPECT_EQ(out, R"(raw *** form *** path *** json "***" end)");
  // Very short "secrets" would blank out ordinary words; they are left alone.
  EXPECT_EQ(http::redact("abc abc", {"abc", ""}), "abc abc");
}

}  // namespace
}  // namespace pw
