#pragma once
// SIGTERM, SIGINT and SIGHUP ask the program to end like the exit command
// does (background tasks stopped and joined, the database closed), instead
// of ending it on the spot. The signal handler only writes to a pipe; a
// thread of its own reads it and calls back outside signal context.
//
// The signals are blocked in every thread but the watcher (and, in the
// window, the main loop's thread), so the kernel hands them to a thread that
// is waiting in poll() for them. A thread parked in accept() or on a futex
// would otherwise receive them, and a ThreadSanitizer build defers a signal
// until its thread next enters the C library, which for such a thread is
// never.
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

// Blocks the stop signals on the calling thread. Called first thing in the
// program, so that every thread started later inherits the mask.
void block_stop_signals();
// Lets the calling thread receive them again (the window's main loop).
void unblock_stop_signals();

// The signal's usual name ("SIGTERM", …).
const char* signal_name(int signo);

}  // namespace pw::system
