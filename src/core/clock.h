#pragma once
// The program's one idea of the time: the moment in UTC (document dates, due
// times of print retries, the sync plan, pickup days; local views of it go
// through core/time_text), the monotonic time that intervals are measured in
// (sign-in links, the push client's catch-up floor), and the waits of a loop
// that a test steps instead of sleeping. The program runs on the system
// clock; the App holds the clock its features read, and a test puts a clock
// of its own there, so no signature carries a clock of its own choosing.
#include <chrono>
#include <stop_token>

#include "core/time_text.h"

namespace pw {

class Clock {
 public:
  virtual ~Clock() = default;

  virtual std::chrono::system_clock::time_point now() const { return std::chrono::system_clock::now(); }
  // The same moment in whole seconds (fractions dropped), as times are stored.
  UtcTime now_seconds() const { return std::chrono::floor<std::chrono::seconds>(now()); }
  virtual std::chrono::steady_clock::time_point steady_now() const { return std::chrono::steady_clock::now(); }

  // Waits `duration` or until a stop is requested: true when the whole wait
  // passed. Waits longer than a century last a century.
  virtual bool wait(std::chrono::milliseconds duration, std::stop_token stop);

  // The system clock, shared by the whole process.
  static Clock& system();
};

}  // namespace pw
