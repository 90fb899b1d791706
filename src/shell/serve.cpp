#include "shell/serve.h"

#include <httplib.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "app/args.h"
#include "config/app_config.h"
#include "config/assets.h"
#include "core/json.h"
#include "logging/log.h"
#include "shell/connection_gate.h"
#include "shell/request_head.h"

namespace pw::shell {
namespace {

constexpr logging::Target kTarget{"shell::serve"};

// A client that sends nothing for this long loses its connection.
constexpr auto kReadTimeout = std::chrono::seconds(5);
constexpr auto kWriteTimeout = std::chrono::seconds(30);
// How long a connection with the token may wait for its next request, and
// how many it may send; one without the token is closed after its answer.
constexpr auto kKeepAlive = std::chrono::seconds(5);
constexpr size_t kKeepAliveRequests = 100;
// Every connection holds a thread while it lasts (an event stream for as
// long as the page is open). Connections without the token (the page's
// files) and event streams each get a share; the rest is kept for calls.
constexpr size_t kThreadsWithoutToken = 32;
constexpr size_t kMaxEventStreams = 48;
constexpr size_t kThreadsForCalls = 32;
constexpr size_t kMaxConnectionThreads = kThreadsWithoutToken + kMaxEventStreams + kThreadsForCalls;
// Connections with a judged head that wait for a thread.
constexpr size_t kMaxWaitingConnections = 256;
// Events a stream may fall behind by. The page reconnects a stream that is
// closed and loads its view again, so nothing shown stays stale.
constexpr size_t kMaxStreamBacklog = 4 * 1024 * 1024;

// httplib hands each accepted connection to its task queue; the gate takes
// it from there at once, so the accepting thread never waits.
class InlineQueue : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

// The HTTP server with the connections run by the gate and the pool
// (connection_gate.h) instead of one thread per accepted socket.
class GatedServer : public httplib::Server {
 public:
  GatedServer() {
    new_task_queue = [] { return new InlineQueue; };
  }
  ~GatedServer() override { close_gate(); }

  // Once the port is known: the rules of every head refer to it.
  void open_gate(CallerRules rules) {
    rules_ = rules;
    gate_ = std::make_unique<HeadGate>(rules, pool_, [this](int fd, std::string received, bool has_token) {
      serve_connection(fd, std::move(received), has_token);
    });
  }

  void close_gate() {
    if (gate_) gate_->stop();
    pool_.shutdown();
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    if (gate_)
      gate_->take(sock);
    else
      refuse_and_close(sock, 503, "Der Server startet noch.");
    return true;
  }

  void serve_connection(int fd, std::string received, bool has_token) {
    ConnectionStream stream(fd, std::move(received), rules_, kReadTimeout, kWriteTimeout);
    for (size_t n = 0; n < kKeepAliveRequests; ++n) {
      if (n > 0) {
        if (!stream.has_buffered() && !next_request_arrives(fd)) break;
        stream.begin_head();
      }
      const bool last = !has_token || n + 1 == kKeepAliveRequests;
      bool closed = false;
      if (!process_request(stream, last, closed, nullptr) || closed || last) break;
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }

  // Waits for the first byte of a next request, in short steps so that a
  // stopping server does not wait for idle connections.
  bool next_request_arrives(int fd) const {
    const auto until = std::chrono::steady_clock::now() + kKeepAlive;
    while (svr_sock_ != INVALID_SOCKET && std::chrono::steady_clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      const int rc = ::poll(&p, 1, 50);
      if (rc > 0) return (p.revents & POLLIN) != 0;
      if (rc < 0 && errno != EINTR) return false;
    }
    return false;
  }

  CallerRules rules_;
  ConnectionPool pool_{kMaxConnectionThreads, kThreadsWithoutToken, kMaxWaitingConnections};
  std::unique_ptr<HeadGate> gate_;
};

// A JSON answer, never compressed: httplib compresses only the exact types
// it lists, and "application/json; charset=utf-8" is none of them. The body
// is handed over whole, so it is written even while the server stops (the
// answer to an exit call).
void send_json(httplib::Response& res, int status, std::string body) {
  res.status = status;
  res.set_content(std::move(body), "application/json; charset=utf-8");
}

// Sends `body` as it is: httplib compresses a body it is given whole
// (brotli at its slowest setting for a browser), but never one it is handed
// through a provider of known length. Answers on loopback gain nothing from
// compression; pre-compressed assets must not be compressed again.
void send_bytes(httplib::Response& res, int status, std::string body, std::string_view type) {
  res.status = status;
  if (body.empty()) {
    res.set_content(std::string(), std::string(type));
    return;
  }
  auto shared = std::make_shared<const std::string>(std::move(body));
  res.set_content_provider(shared->size(), std::string(type),
                           [shared](size_t offset, size_t length, httplib::DataSink& sink) {
                             return sink.write(shared->data() + offset, length);
                           });
}

// One connected event stream: the hub's sink fills it, the HTTP thread of
// the stream drains it.
struct EventQueue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::string> chunks;
  size_t bytes = 0;
  bool closed = false;

  void push(std::string chunk) {
    {
      std::lock_guard lock(mutex);
      if (closed) return;
      if (bytes + chunk.size() > kMaxStreamBacklog) {
        // A reader this far behind is closed rather than left to grow; it
        // reconnects and loads afresh.
        closed = true;
        chunks.clear();
        bytes = 0;
      } else {
        bytes += chunk.size();
        chunks.push_back(std::move(chunk));
      }
    }
    ready.notify_one();
  }
};

class Server : public std::enable_shared_from_this<Server> {
 public:
  Server(App& app, CallRouter router, std::string token)
      : app_(app), router_(std::move(router)), token_(std::move(token)) {}

  int run(int port) {
    http_.set_read_timeout(kReadTimeout);
    http_.set_write_timeout(kWriteTimeout);
    http_.set_tcp_nodelay(true);  // one call on a reused connection must not wait for Nagle
    http_.set_payload_max_length(kMaxBodyBytes);
    install_routes();
    int bound = port;
    if (port == 0) {
      bound = http_.bind_to_any_port("127.0.0.1");
    } else if (!http_.bind_to_port("127.0.0.1", port)) {
      bound = -1;
    }
    if (bound <= 0) {
      std::fprintf(stderr, "Serve-Modus: Port %d auf 127.0.0.1 ist nicht frei\n", port);
      return 1;
    }
    port_ = bound;
    http_.open_gate({port_, token_});
    std::printf("http://127.0.0.1:%d/?token=%s\n", port_, token_.c_str());
    std::fflush(stdout);
    logging::info(kTarget, "Serve-Modus auf 127.0.0.1:{}", port_);

    sink_id_ = app_.events().add_sink([this](const std::string& event, const std::string& payload,
                                             const std::vector<Listener>&) { broadcast(event, payload); });
    // A stop may be on its way (a signal, an exit call) while the loop ends
    // and the server goes: the stopper holds the server only while it runs.
    app_.set_loop_stopper([weak = weak_from_this()](int code) {
      if (auto self = weak.lock()) self->stop_loop(code);
    });
    http_.listen_after_bind();
    app_.set_loop_stopper(nullptr);
    app_.events().remove_sink(sink_id_);
    close_streams();
    http_.close_gate();
    return exit_code_;
  }

 private:
  void stop_loop(int code) {
    exit_code_ = code;
    // Stopping from inside a request must not wait for that request; a
    // stop asked for before the server listens waits until it does.
    std::call_once(stop_once_, [this] {
      stopper_ = std::jthread([this](std::stop_token stop) {
        while (!http_.is_running() && !stop.stop_requested())
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The event streams end first: the server waits for every
        // connection's thread, and a stream's thread waits for events.
        close_streams();
        http_.stop();
      });
    });
  }

  // The gate has judged the head already; the handlers check again, so
  // that no route depends on how its connection was accepted.
  bool origin_ok(const httplib::Request& req) const {
    if (!host_ok(req.get_header_value("Host"), port_)) return false;
    return !req.has_header("Origin") || shell::origin_ok(req.get_header_value("Origin"), port_);
  }

  bool token_ok(const httplib::Request& req) const {
    const std::string auth = req.get_header_value("Authorization");
    if (auth.starts_with("Bearer ") && token_matches(std::string_view(auth).substr(7), token_)) return true;
    return req.has_param("token") && token_matches(req.get_param_value("token"), token_);
  }

  static void refuse(httplib::Response& res, int status, const std::string& text) {
    send_json(res, status, json_string(text));
  }

  bool admit(const httplib::Request& req, httplib::Response& res, bool needs_token) const {
    if (!origin_ok(req)) {
      refuse(res, 403, "Zugriff verweigert: fremder Host oder fremde Herkunft.");
      return false;
    }
    if (needs_token && !token_ok(req)) {
      refuse(res, 401, "Zugriff verweigert: Token fehlt oder ist ungültig.");
      return false;
    }
    return true;
  }

  void install_routes() {
    http_.set_default_headers({{"Content-Security-Policy", std::string(config::kContentSecurityPolicy)},
                               {"X-Content-Type-Options", "nosniff"},
                               {"Cache-Control", "no-store"}});
    http_.Post(R"(/ipc/(.+))", [this](const httplib::Request& req, httplib::Response& res,
                                      const httplib::ContentReader& body) { ipc(req, res, body); });
    http_.Get("/events", [this](const httplib::Request& req, httplib::Response& res) { events(req, res); });
    http_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { asset(req, res); });
  }

  // The caller is checked before a byte of the body is read; the body is read
  // up to kMaxBodyBytes and must be JSON (an empty body means no arguments).
  void ipc(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read_body) {
    if (!admit(req, res, true)) {
      res.set_header("Connection", "close");  // the unread body must not be taken for the next request
      return;
    }
    uint64_t announced = 0;
    const std::string length = req.get_header_value("Content-Length");
    std::from_chars(length.data(), length.data() + length.size(), announced);
    std::string body;
    bool too_big = announced > kMaxBodyBytes;
    bool whole = false;
    if (!too_big) {
      whole = read_body([&](const char* data, size_t n) {
        too_big = body.size() + n > kMaxBodyBytes;
        if (!too_big) body.append(data, n);
        return !too_big;
      });
    }
    if (too_big) {
      res.set_header("Connection", "close");
      refuse(res, 413, fmt::format("Aufruf zu groß: höchstens {} MiB.", kMaxBodyBytes / (1024 * 1024)));
      return;
    }
    if (!whole) {
      // Broken framing (a chunk size that is no number, a body cut short)
      // is no call, and certainly not one without arguments.
      res.set_header("Connection", "close");
      refuse(res, 400, "Ungültiger Aufruf: Der Inhalt kam unvollständig oder falsch gerahmt an.");
      return;
    }
    nlohmann::json payload = nlohmann::json::object();
    if (body.find_first_not_of(" \t\r\n") != std::string::npos) {
      auto parsed = read_call_json(body);
      if (!parsed) {
        refuse(res, 400, fmt::format("Ungültiger Aufruf: Die Argumente sind kein gültiges JSON ({}).", parsed.error()));
        return;
      }
      payload = std::move(*parsed);
    }
    const std::string name = req.matches[1];
    auto answer = std::make_shared<std::promise<Answer>>();
    auto future = answer->get_future();
    // The router answers the heartbeat at once and queues every other call
    // on the command thread; this connection's thread waits for the answer.
    router_(name, std::move(payload), [answer](Answer a) { answer->set_value(std::move(a)); });
    const Answer a = future.get();
    send_json(res, a.status == Answer::Status::Ok ? 200 : a.status == Answer::Status::NotFound ? 404 : 400, a.json);
  }

  void events(const httplib::Request& req, httplib::Response& res) {
    if (!admit(req, res, true)) return;
    auto queue = std::make_shared<EventQueue>();
    {
      std::lock_guard lock(streams_mutex_);
      if (streams_.size() >= kMaxEventStreams) {
        refuse(res, 503, "Zu viele offene Ereignis-Verbindungen.");
        return;
      }
      queue->closed = closing_;
      streams_.push_back(queue);
    }
    queue->push(": verbunden\n\n");
    res.set_header("X-Accel-Buffering", "no");
    res.set_chunked_content_provider(
        "text/event-stream",
        [queue](size_t, httplib::DataSink& sink) {
          std::unique_lock lock(queue->mutex);
          if (!queue->ready.wait_for(lock, std::chrono::seconds(15),
                                     [&] { return queue->closed || !queue->chunks.empty(); })) {
            lock.unlock();
            return sink.write(": ping\n\n", 8);  // keeps idle proxies and clients awake
          }
          if (queue->closed) {
            sink.done();
            return true;
          }
          std::string out;
          while (!queue->chunks.empty()) {
            out += queue->chunks.front();
            queue->chunks.pop_front();
          }
          lock.unlock();
          return sink.write(out.data(), out.size());
        },
        [this, queue](bool) { drop_stream(queue); });
  }

  void asset(const httplib::Request& req, httplib::Response& res) {
    if (!admit(req, res, false)) return;
    const auto entry = config::find_asset(req.path);
    if (!entry) {
      refuse(res, 404, "Nicht gefunden");
      return;
    }
    const std::string_view type = config::mime_type_for(entry->path);
    res.set_header("Vary", "Accept-Encoding");
    if (req.get_header_value("Accept-Encoding").find("br") != std::string::npos) {
      // The table holds each file brotli-compressed already.
      res.set_header("Content-Encoding", "br");
      send_bytes(res, 200, std::string(entry->compressed.begin(), entry->compressed.end()), type);
      return;
    }
    auto bytes = config::asset_bytes(*entry);
    if (!bytes) {
      refuse(res, 500, "Eingebettete Datei beschädigt");
      return;
    }
    send_bytes(res, 200, std::move(*bytes), type);
  }

  void broadcast(const std::string& event, const std::string& payload) {
    const std::string chunk = "event: " + event + "\ndata: " + payload + "\n\n";
    std::lock_guard lock(streams_mutex_);
    for (auto& q : streams_) q->push(chunk);
  }

  void drop_stream(const std::shared_ptr<EventQueue>& queue) {
    std::lock_guard lock(streams_mutex_);
    std::erase(streams_, queue);
  }

  void close_streams() {
    std::lock_guard lock(streams_mutex_);
    closing_ = true;
    for (auto& q : streams_) {
      {
        std::lock_guard ql(q->mutex);
        q->closed = true;
      }
      q->ready.notify_all();
    }
  }

  App& app_;
  CallRouter router_;
  const std::string token_;
  GatedServer http_;
  int port_ = 0;
  std::atomic<int> exit_code_{0};
  uint64_t sink_id_ = 0;
  std::mutex streams_mutex_;
  std::vector<std::shared_ptr<EventQueue>> streams_;
  bool closing_ = false;  // streams that connect now end at once
  std::once_flag stop_once_;
  std::jthread stopper_;  // last: joined before the server it stops goes
};

}  // namespace

std::string random_token() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

int run_serve_mode(App& app, CallRouter router, const ServeOptions& options) {
  auto server = std::make_shared<Server>(app, std::move(router), random_token());
  return server->run(options.port);
}

}  // namespace pw::shell
