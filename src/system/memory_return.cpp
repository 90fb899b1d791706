#include "system/memory_return.h"

#include <malloc.h>

namespace pw::system {
namespace {
thread_local bool t_large_answer = false;
constexpr int kMmapThresholdBytes = 128 * 1024;  // glibc's own starting value
constexpr int kMaxArenas = 2;
}  // namespace

void note_large_answer() { t_large_answer = true; }

void give_back_memory_after_large_answer() {
  if (!t_large_answer) return;
  t_large_answer = false;
  malloc_trim(0);
}

void tune_memory_allocator() {
  // A fixed threshold: glibc would otherwise raise it to the size of each
  // large block freed (up to 32 MiB), and the next answer texts and value
  // lists would then come from the arenas, where their pages stay.
  mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
  // Every thread that waits on a server would otherwise get an arena of its
  // own (up to eight per core), each keeping what its thread once needed.
  mallopt(M_ARENA_MAX, kMaxArenas);
}

}  // namespace pw::system
