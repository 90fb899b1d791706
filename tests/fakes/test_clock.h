#pragma once
// The clock the tests put on the App in place of the system clock: its time
// stands still until the test moves it, and a wait (the push client's pause
// between attempts) is recorded and lasts until the test lets it pass or the
// waiter is stopped; a wait that passes moves the time by its length.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <vector>

#include "core/clock.h"

namespace pw::test {

class TestClock final : public Clock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  using Waits = std::vector<std::chrono::milliseconds>;

  explicit TestClock(TimePoint start = std::chrono::sys_days{std::chrono::year{2026} / 6 / 1} + std::chrono::hours(10))
      : start_(start) {}

  TimePoint now() const override {
    std::lock_guard lock(mutex_);
    return start_ + elapsed_;
  }
  // Starts an hour after the steady clock's epoch, so that a time before it
  // is still a valid point.
  std::chrono::steady_clock::time_point steady_now() const override {
    std::lock_guard lock(mutex_);
    return std::chrono::steady_clock::time_point(std::chrono::hours(1)) + elapsed_;
  }

  // Sets the time of day (the monotonic time stays where it is).
  void set(TimePoint t) {
    std::lock_guard lock(mutex_);
    start_ = t - elapsed_;
  }
  // Moves both times forward.
  void advance(std::chrono::milliseconds d) {
    std::lock_guard lock(mutex_);
    elapsed_ += d;
  }

  bool wait(std::chrono::milliseconds duration, std::stop_token stop) override {
    std::unique_lock lock(mutex_);
    const size_t index = waits_.size();
    waits_.push_back(duration);
    changed_.notify_all();
    changed_.wait(lock, stop, [&] { return released_ > index; });
    if (stop.stop_requested()) return false;
    elapsed_ += duration;
    return true;
  }
  // Lets `n` more waits pass (those asked for and those to come).
  void release(size_t n = 1) {
    std::lock_guard lock(mutex_);
    released_ += n;
    changed_.notify_all();
  }
  // Lets every wait numbered (from 0) below `n` pass.
  void release_until(size_t n) {
    std::lock_guard lock(mutex_);
    released_ = std::max(released_, n);
    changed_.notify_all();
  }
  // Waits until `n` waits were asked for, at most `limit`; answers all asked for.
  Waits await(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return waits_.size() >= n; });
    return waits_;
  }
  Waits waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  TimePoint start_;
  std::chrono::milliseconds elapsed_{0};
  Waits waits_;
  size_t released_ = 0;
};

}  // namespace pw::test
