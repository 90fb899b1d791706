#pragma once
// Sign-in links for another device that this installation handed out, kept
// in memory only. A sign-in code that arrives through the relay is taken
// only while such a link is still valid: a code nobody here asked for could
// otherwise connect the program to someone else's eBay account.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>

namespace pw::relay {

class SignInLinks {
 public:
  // Monotonic time (the App's clock's steady_now()).
  using TimePoint = std::chrono::steady_clock::time_point;

  // A link valid for `valid` from `now`. Several links may be open; the
  // latest expiry counts.
  void opened(std::chrono::minutes valid, TimePoint now) {
    // Far beyond any real session, and far from the clock's limits.
    constexpr std::chrono::minutes kLongest{60LL * 24 * 366 * 10};
    const auto until = now + std::min(valid, kLongest);
    std::lock_guard lock(mutex_);
    if (!expires_at_ || *expires_at_ < until) expires_at_ = until;
  }

  // Whether a link handed out here is still valid at `now`.
  bool open_at(TimePoint now) const {
    std::lock_guard lock(mutex_);
    return expires_at_ && now < *expires_at_;
  }

  // Takes the open link for one code's exchange: false when no link is
  // valid or another code is being exchanged right now, so two codes that
  // arrive together cannot both connect. Followed by close() after a
  // successful exchange or release() after a failed one.
  bool claim(TimePoint now) {
    std::lock_guard lock(mutex_);
    if (claimed_ || !expires_at_ || now >= *expires_at_) return false;
    claimed_ = true;
    return true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    claimed_ = false;
  }

  // Forgets every link (after a code was used to connect).
  void close() {
    std::lock_guard lock(mutex_);
    expires_at_.reset();
    claimed_ = false;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<TimePoint> expires_at_;
  bool claimed_ = false;
};

}  // namespace pw::relay
