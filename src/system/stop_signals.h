#pragma once
// SIGTERM, SIGINT and SIGHUP ask the program to end like the exit command
// does (background tasks stopped and joined, the database closed), instead
// of ending it on the spot. The signal handler only writes to a pipe; a
// thread of its own reads it and calls back outside signal context.
#include <functional>
#include <stop_token>
#include <thread>

namespace pw::system {

class StopSignals {
 public:
  // Installs the handlers; on_signal(signo) runs on the watcher thread for
  // every signal that arrives.
  explicit StopSignals(std::function<void(int signo)> on_signal);
  // Restores the default handlers and ends the watcher.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  int wake_[2] = {-1, -1};  // ends the watcher's wait
  std::jthread watcher_;
};

// The signal's usual name ("SIGTERM", …).
const char* signal_name(int signo);

}  // namespace pw::system
