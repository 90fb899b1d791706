#include "core/clock.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace pw {

bool Clock::wait(std::chrono::milliseconds duration, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any woken;
  std::unique_lock lock(m);
  // The wait ends at now + duration on a nanosecond clock; a sum beyond its
  // range would end the wait at once, so longer waits last a century.
  constexpr std::chrono::milliseconds kLongest = std::chrono::hours(24 * 365 * 100);
  // Nothing but a stop ends the wait early.
  return !woken.wait_for(lock, stop, std::min(duration, kLongest), [] { return false; }) && !stop.stop_requested();
}

Clock& Clock::system() {
  static Clock clock;
  return clock;
}

}  // namespace pw
