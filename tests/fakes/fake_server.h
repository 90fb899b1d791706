#pragma once
// The plumbing the fake servers share: a cpp-httplib server on a loopback
// port with its listening thread, a log of every call, pauses that end when
// the server stops, and what a fake's main needs to run alone until Ctrl+C.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fakes/fake_call.h"

namespace pw::test {

class FakeServer {
 public:
  FakeServer() = default;
  ~FakeServer();  // stops and joins
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // Register the routes here before start().
  httplib::Server& routes() { return server_; }
  // Binds host:port (0: a free port) and listens on a thread of its own;
  // every path without a route is logged and answered by `unknown`. Throws
  // when the port cannot be bound.
  void start(std::string host, int port, httplib::Server::Handler unknown);

  int port() const { return port_; }
  const std::string& host() const { return host_; }

  // Logs a call (its path without `path_prefix`) and hands it back.
  FakeCall record(const httplib::Request& req, std::string_view path_prefix = {});
  // Waits, or less when the server stops meanwhile.
  void pause(std::chrono::milliseconds duration);

  std::vector<FakeCall> calls() const;
  std::vector<FakeCall> calls_to(std::string_view path_prefix) const;
  void clear_calls();

 private:
  httplib::Server server_;
  std::thread thread_;
  std::string host_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::vector<FakeCall> log_;
};

// For a fake's main: the port of "--port N" (the default without it), or -1
// after printing the usage for anything else.
int fake_port_argument(int argc, char** argv, int default_port);
// Ignores SIGPIPE (a client that leaves early must not end the server) and
// blocks SIGINT and SIGTERM in the calling thread (call it before any server
// thread starts, so they inherit the mask); wait_for_stop_signal() then
// returns when one of them arrives.
void take_over_signals();
void wait_for_stop_signal();

}  // namespace pw::test
