#pragma once
// The moment documents are dated by: the issue date, the year of the number
// and the time stamp of a packing list. One process-wide seam, so that tests
// can issue on New Year's Eve without threading a clock through every call.
#include <chrono>
#include <functional>

namespace pw::documents {

using TimePoint = std::chrono::system_clock::time_point;

// The system clock, or the clock a test put in place.
TimePoint document_now();

// Puts a clock in place for the life of the object (tests only).
class ScopedDocumentClock {
 public:
  explicit ScopedDocumentClock(std::function<TimePoint()> clock);
  ~ScopedDocumentClock();
  ScopedDocumentClock(const ScopedDocumentClock&) = delete;
  ScopedDocumentClock& operator=(const ScopedDocumentClock&) = delete;

 private:
  std::function<TimePoint()> previous_;
};

}  // namespace pw::documents
