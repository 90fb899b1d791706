#pragma once
// The thread on which the page's calls run one at a time (the synchronous
// commands, and the plugin calls), and what it is working on. Both front
// doors hand their calls to it, so that the front door's own thread stays
// free for what must never wait behind a command: the heartbeat, which
// reads from here what runs and since when, without waiting for the thread.
// A slow command (a printer look-up, a diagnostics export) then reads as
// busy, and one that runs past its bound as stuck, instead of both reading
// as a program that no longer answers.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/task_pool.h"
#include "core/clock.h"

namespace pw {

class CommandThread {
 public:
  // A call still running after this long has outlasted the page's wait for
  // it (a call of the program's own commands gets a minute): the thread is
  // stuck on it.
  static constexpr std::chrono::seconds kStuckAfter{60};

  // What runs on the thread now.
  struct Running {
    std::string command;
    UtcTime since;
    std::chrono::milliseconds running;
    bool stuck;
  };

  // `clock` gives the clock that times the calls (the App's, which tests replace).
  explicit CommandThread(std::function<const Clock&()> clock);
  CommandThread(const CommandThread&) = delete;
  CommandThread& operator=(const CommandThread&) = delete;

  // Runs `call` after the calls posted before it; `name` is what running()
  // reports while it runs.
  void post(std::string name, std::function<void()> call);

  // The call running now, if any. Safe from any thread; never waits for
  // the call itself.
  std::optional<Running> running() const;

  // For the end of the program: calls not yet started are dropped, a running
  // one may finish until `deadline`. True when the thread ended in time.
  bool stop_by(std::chrono::steady_clock::time_point deadline) { return pool_.stop_by(deadline); }

 private:
  struct Mark {
    std::string command;
    UtcTime since;
    std::chrono::steady_clock::time_point started;
  };

  std::function<const Clock&()> clock_;
  mutable std::mutex mutex_;
  std::optional<Mark> now_;
  TaskPool pool_{1};  // last: its thread ends before the mark goes
};

}  // namespace pw
