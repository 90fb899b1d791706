/*
 * Keeps one process-wide clock behind a mutex, which scoped objects swap in and put back, and
 * falls back to the system clock when none is set.
 */
#include "documents/document_clock.h"

#include <mutex>
#include <utility>

namespace pw::documents {
namespace {

std::mutex clock_mutex;
std::function<TimePoint()>& clock_override() {
  static std::function<TimePoint()> clock;
  return clock;
}

}  // namespace

TimePoint document_now() {
  std::lock_guard lock(clock_mutex);
  const auto& clock = clock_override();
  // The override runs with the mutex held, so it must not itself call document_now() or create a
  // ScopedDocumentClock.
  return clock ? clock() : std::chrono::system_clock::now();
}

ScopedDocumentClock::ScopedDocumentClock(std::function<TimePoint()> clock) {
  std::lock_guard lock(clock_mutex);
  // Nested objects have to end in reverse order of creation, because each puts back the clock it
  // found.
  previous_ = std::exchange(clock_override(), std::move(clock));
}

ScopedDocumentClock::~ScopedDocumentClock() {
  std::lock_guard lock(clock_mutex);
  clock_override() = std::move(previous_);
}

}  // namespace pw::documents
