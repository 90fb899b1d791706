#pragma once
// Connections of serve mode from accept to close. Request heads are
// collected by one thread for all connections, each within a short time
// and size limit, and judged (request_head.h) before a connection gets a
// thread of its own: a caller without the token that sends slowly, or
// endlessly, costs a socket and a few kilobytes, never a thread or a command
// its turn. Threads are kept for calls with the token and end when idle.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/request_head.h"

namespace pw::shell {

// The whole head must arrive within this time of the connection's first
// wait for it (a browser sends it in one piece).
inline constexpr auto kHeadDeadline = std::chrono::seconds(5);

// Threads for connections whose head has been judged. Connections without
// the token (the page's files) get at most `without_token` of them, so the
// rest stay free for calls; a thread ends after a while without work.
class ConnectionPool {
 public:
  // Runs the connection (true) or only closes it (false: the pool stops).
  using Job = std::function<void(bool run)>;

  ConnectionPool(size_t max_threads, size_t without_token, size_t max_waiting,
                 std::chrono::milliseconds idle_end = std::chrono::seconds(10));
  ~ConnectionPool();
  // False when too many wait already; the job is then not taken.
  bool submit(Job job, bool has_token);
  void shutdown();
  size_t threads() const;

 private:
  void work();
  void reap_locked();
  size_t runnable_locked() const;

  const size_t max_threads_, without_token_, max_waiting_;
  const std::chrono::milliseconds idle_end_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> with_token_, without_token_jobs_;
  std::map<std::thread::id, std::thread> threads_;
  std::vector<std::thread::id> finished_;
  size_t idle_ = 0, running_without_token_ = 0;
  bool stopping_ = false;
};

// The socket of one connection as the HTTP layer reads and writes it. Bytes
// the gate received first are read first. Every request head is limited
// in size and time and judged like the first; a refused one is answered here
// and the connection ends.
class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(int fd, std::string received, CallerRules rules, std::chrono::seconds read_timeout,
                   std::chrono::seconds write_timeout);
  // The next bytes read start a request head.
  void begin_head();
  // Bytes received and not yet read (a next request sent right behind one).
  bool has_buffered() const { return offset_ < buffer_.size(); }

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return fd_; }

 private:
  bool wait(short events, std::chrono::milliseconds limit) const;
  void refuse(int status, std::string_view text);

  const int fd_;
  std::string buffer_;
  size_t offset_ = 0;
  const CallerRules rules_;
  const std::chrono::seconds read_timeout_, write_timeout_;
  bool in_head_ = true, dead_ = false;
  std::string head_;
  std::chrono::steady_clock::time_point head_deadline_;
};

// Collects request heads on one thread. A head that is refused is answered
// and its connection closed; an admitted one goes to `serve` on the pool.
class HeadGate {
 public:
  using Serve = std::function<void(int fd, std::string received, bool has_token)>;

  HeadGate(CallerRules rules, ConnectionPool& pool, Serve serve, size_t max_waiting = 256);
  ~HeadGate();
  // Takes the accepted socket; it is closed by the gate or by `serve`.
  void take(int fd);
  void stop();

 private:
  struct Waiting {
    int fd;
    std::string received;
    std::chrono::steady_clock::time_point deadline;
  };
  void loop();
  // True when the connection is done with at the gate (closed or handed on).
  bool advance(Waiting& w);
  void hand_on(Waiting& w, bool has_token);

  const CallerRules rules_;
  ConnectionPool& pool_;
  const Serve serve_;
  const size_t max_waiting_;
  int wake_fd_ = -1;
  std::mutex mutex_;
  std::vector<int> incoming_;
  bool stopping_ = false;
  std::deque<Waiting> waiting_;  // the gate thread's own
  std::thread thread_;
};

// Sends a refusal without waiting and closes the socket.
void refuse_and_close(int fd, int status, std::string_view text);

}  // namespace pw::shell
