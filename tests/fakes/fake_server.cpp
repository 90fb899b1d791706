/*
 * Runs a test HTTP server on a thread of its own and logs the calls handed to record(). One mutex
 * guards both that log and the stop flag, which the destructor sets to wake handlers waiting in
 * pause(). The free functions serve a standalone main, which blocks the stop signals first, starts
 * its server and then waits for one of them.
 */
#include "fakes/fake_server.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace pw::test {

// The flag is set and announced before the join, because the join waits for handlers still inside
// pause(); without the wake-up a long pause would hold up the destructor.
FakeServer::~FakeServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

void FakeServer::start(std::string host, int port, httplib::Server::Handler unknown) {
  host_ = std::move(host);
  // httplib tries handlers in the order of registration, so these catch-alls must come after the
  // real routes or they would swallow their calls.
  server_.Get(".*", unknown);
  server_.Post(".*", unknown);
  server_.Put(".*", unknown);
  server_.Patch(".*", unknown);
  server_.Delete(".*", unknown);
  port_ = port == 0 ? server_.bind_to_any_port(host_) : (server_.bind_to_port(host_, port) ? port : -1);
  if (port_ <= 0) throw std::runtime_error("cannot bind " + host_ + ":" + std::to_string(port));
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

FakeCall FakeServer::record(const httplib::Request& req, std::string_view path_prefix) {
  FakeCall c = fake_call_of(req);
  if (!path_prefix.empty() && c.path.starts_with(path_prefix)) c.path = c.path.substr(path_prefix.size());
  std::lock_guard lock(mutex_);
  log_.push_back(c);
  return c;
}

void FakeServer::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  stop_cv_.wait_for(lock, duration, [this] { return stopping_; });
}

std::vector<FakeCall> FakeServer::calls() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<FakeCall> FakeServer::calls_to(std::string_view path_prefix) const {
  std::vector<FakeCall> out;
  // calls() returns a copy, so moving entries out of it leaves the log intact.
  for (auto& c : calls())
    if (c.path.starts_with(path_prefix)) out.push_back(std::move(c));
  return out;
}

void FakeServer::clear_calls() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

int fake_port_argument(int argc, char** argv, int default_port) {
  int port = default_port;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "Aufruf: %s [--port N]\n", argv[0]);
      return -1;
    }
  }
  return port;
}

namespace {
sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

void take_over_signals() {
  std::signal(SIGPIPE, SIG_IGN);
  // Waited for by sigwait, so that no handler runs inside the server.
  const sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// A blocked signal that arrives before this call stays pending, so sigwait then returns at once.
void wait_for_stop_signal() {
  const sigset_t set = stop_signals();
  int sig = 0;
  sigwait(&set, &sig);
}

}  // namespace pw::test
