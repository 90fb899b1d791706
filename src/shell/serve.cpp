#include "shell/serve.h"

#include <httplib.h>
#include <sys/random.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <memory>
#include <mutex>

#include "app/app.h"
#include "app/task_pool.h"
#include "config/app_config.h"
#include "config/assets.h"
#include "logging/log.h"

namespace pw::shell {
namespace {

constexpr auto kTarget = "parcelwren_lib::shell::serve";

// One connected event stream: the hub's sink fills it, the HTTP thread of
// the stream drains it.
struct EventQueue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::string> chunks;
  bool closed = false;

  void push(std::string chunk) {
    {
      std::lock_guard lock(mutex);
      if (chunks.size() > 1000) chunks.pop_front();  // a stalled reader must not grow without bound
      chunks.push_back(std::move(chunk));
    }
    ready.notify_one();
  }
};

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

class Server {
 public:
  Server(App& app, CallRouter router, std::string token)
      : app_(app), router_(std::move(router)), token_(std::move(token)) {}

  int run(int port) {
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
    std::printf("http://127.0.0.1:%d/?token=%s\n", port_, token_.c_str());
    std::fflush(stdout);
    logging::info(kTarget, "Serve-Modus auf 127.0.0.1:{}", port_);

    sink_id_ = app_.events().add_sink([this](const std::string& event, const std::string& payload,
                                             const std::vector<Listener>&) { broadcast(event, payload); });
    app_.set_loop_stopper([this](int code) {
      exit_code_ = code;
      // Stopping from inside a request must not wait for that request.
      std::thread([this] { http_.stop(); }).detach();
    });
    http_.listen_after_bind();
    app_.set_loop_stopper(nullptr);
    app_.events().remove_sink(sink_id_);
    close_streams();
    return exit_code_;
  }

 private:
  // Host must name this server on loopback; an Origin, when sent, must be ours.
  bool origin_ok(const httplib::Request& req) const {
    const std::string port = std::to_string(port_);
    const std::string host = req.get_header_value("Host");
    if (host != "127.0.0.1:" + port && host != "localhost:" + port) return false;
    if (req.has_header("Origin")) {
      const std::string origin = req.get_header_value("Origin");
      if (origin != "http://127.0.0.1:" + port && origin != "http://localhost:" + port) return false;
    }
    return true;
  }

  bool token_ok(const httplib::Request& req) const {
    const std::string auth = req.get_header_value("Authorization");
    if (auth.starts_with("Bearer ") && constant_time_equal(std::string_view(auth).substr(7), token_)) return true;
    return req.has_param("token") && constant_time_equal(req.get_param_value("token"), token_);
  }

  static void refuse(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(json_string(text), "application/json");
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
    http_.Post(R"(/ipc/(.+))", [this](const httplib::Request& req, httplib::Response& res) { ipc(req, res); });
    http_.Get("/events", [this](const httplib::Request& req, httplib::Response& res) { events(req, res); });
    http_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { asset(req, res); });
  }

  void ipc(const httplib::Request& req, httplib::Response& res) {
    if (!admit(req, res, true)) return;
    const std::string name = req.matches[1];
    const nlohmann::json payload = nlohmann::json::parse(req.body, nullptr, false);
    auto answer = std::make_shared<std::promise<Answer>>();
    auto future = answer->get_future();
    // Synchronous commands run one at a time on the "main" executor.
    main_.post([this, name, payload, answer] {
      router_(name, payload.is_discarded() ? nlohmann::json() : payload,
                 [answer](Answer a) { answer->set_value(std::move(a)); });
    });
    const Answer a = future.get();
    res.status = a.status == Answer::Status::Ok ? 200 : a.status == Answer::Status::NotFound ? 404 : 400;
    res.set_content(a.json, "application/json");
  }

  void events(const httplib::Request& req, httplib::Response& res) {
    if (!admit(req, res, true)) return;
    auto queue = std::make_shared<EventQueue>();
    {
      std::lock_guard lock(streams_mutex_);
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
    auto bytes = config::asset_bytes(*entry);
    if (!bytes) {
      refuse(res, 500, "Eingebettete Datei beschädigt");
      return;
    }
    res.set_content(std::move(*bytes), std::string(config::mime_type_for(entry->path)));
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
  httplib::Server http_;
  SerialExecutor main_;
  int port_ = 0;
  int exit_code_ = 0;
  uint64_t sink_id_ = 0;
  std::mutex streams_mutex_;
  std::vector<std::shared_ptr<EventQueue>> streams_;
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
  Server server(app, std::move(router), random_token());
  return server.run(options.port);
}

}  // namespace pw::shell
