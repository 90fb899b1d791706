#pragma once
// Giving back the memory that a large answer from outside took. glibc keeps
// what a thread frees in that thread's arena for reuse; after an answer of
// megabytes (its text, and the many values read from it) the freed pages
// stay resident for good, and the arenas of the many threads that wait on
// servers add up. The thread that received such an answer gives the freed
// memory back once the work that read it is done.
#include <cstddef>

namespace pw::system {

// Answers from this size on count as large.
inline constexpr size_t kLargeAnswerBytes = 256 * 1024;

// Notes that the calling thread received a large answer (the HTTP client
// does, for every answer of kLargeAnswerBytes or more, read or refused).
void note_large_answer();

// When the calling thread noted a large answer since its last call: hands
// the free pages of every arena back to the system. Costs nothing otherwise.
// Called where a unit of work that may read answers ends (a command's task,
// an order sync).
void give_back_memory_after_large_answer();

// Malloc settings for a program that reads large answers on many threads:
// few arenas, and large blocks (an answer's text) in memory of their own
// that goes back when freed. Called first thing in the program.
void tune_memory_allocator();

}  // namespace pw::system
