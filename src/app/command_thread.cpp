/*
 * Runs calls one by one on a single-thread pool and keeps a mark of the current one for running()
 * to read. The mutex guards only the mark and is free during the call itself, so a reader does not
 * wait for it.
 */
#include "app/command_thread.h"

namespace pw {

CommandThread::CommandThread(std::function<const Clock&()> clock) : clock_(std::move(clock)) {}

void CommandThread::post(std::string name, std::function<void()> call) {
  pool_.post([this, name = std::move(name), call = std::move(call)]() mutable {
    const Clock& clock = clock_();
    {
      std::lock_guard lock(mutex_);
      now_ = Mark{std::move(name), clock.now_seconds(), clock.steady_now()};
    }
    // Cleared however the call ends (the pool logs a throw).
    struct Clear {
      CommandThread& thread;
      ~Clear() {
        std::lock_guard lock(thread.mutex_);
        thread.now_.reset();
      }
    } clear{*this};
    call();
  });
}

std::optional<CommandThread::Running> CommandThread::running() const {
  std::lock_guard lock(mutex_);
  if (!now_) return std::nullopt;
  // Measured on the steady clock, so setting the system time does not distort it.
  const auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(clock_().steady_now() - now_->started);
  return Running{now_->command, now_->since, ran, ran >= kStuckAfter};
}

}  // namespace pw
