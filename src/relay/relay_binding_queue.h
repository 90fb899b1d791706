#pragma once
// Bindings at the relay asked for after an eBay connect. At most one waits:
// a newer request replaces it, since the binding it would make is the one
// the newer one makes. So connects that pile up while the relay is slow or
// gone lead to one binding, not to a burst of stale ones once it answers.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>

namespace pw::relay {

class RelayBindingQueue {
 public:
  // The deadline's time: the condition variable waits for it in real time.
  using TimePoint = std::chrono::steady_clock::time_point;

  // Asks for a binding at `due`; a binding still waiting is dropped.
  void request(TimePoint due) {
    {
      std::lock_guard lock(mutex_);
      pending_ = due;
    }
    changed_.notify_all();
  }

  // Waits until the waiting binding is due and takes it; false when stop is
  // requested first.
  bool take_due(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
      if (!pending_) {
        changed_.wait(lock, stop, [this] { return pending_.has_value(); });
        continue;
      }
      const auto due = *pending_;
      // Woken early by a newer request (which may move the time), or due.
      if (changed_.wait_until(lock, stop, due, [this, due] { return !pending_ || *pending_ != due; })) continue;
      if (stop.stop_requested()) break;
      pending_.reset();
      return true;
    }
    return false;
  }

  bool waiting() const {
    std::lock_guard lock(mutex_);
    return pending_.has_value();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::optional<TimePoint> pending_;
};

}  // namespace pw::relay
