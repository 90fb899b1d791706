#pragma once
// Pools of worker threads: the run time of the asynchronous commands.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>
#include <vector>

namespace pw {

class TaskPool {
 public:
  explicit TaskPool(unsigned threads);
  // Starts with `threads` and adds one whenever a task is posted while no
  // thread is free, up to `max_threads`; beyond that, tasks queue. Threads
  // once started stay until the pool ends.
  TaskPool(unsigned threads, unsigned max_threads);
  ~TaskPool();  // finishes queued tasks, then joins
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void post(std::function<void()> task);

  // Threads started so far.
  unsigned thread_count();

  // For the end of the program: tasks not yet started are dropped, running
  // ones finish. True when every thread ended before the deadline (they are
  // joined then); false leaves the stragglers running — the pool must then
  // never be destroyed, since that would wait for them.
  bool stop_by(std::chrono::steady_clock::time_point deadline);

 private:
  void work();
  void start_thread();  // with mutex_ held
  const unsigned max_threads_;
  unsigned idle_ = 0;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable ended_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  unsigned running_threads_ = 0;
  std::vector<std::thread> threads_;
};

// Runs body; an exception that leaves it is logged (as `what` failing) and
// goes no further, so no task or thread can end the process by throwing.
void run_guarded(std::string_view what, const std::function<void()>& body);

// A background task's pause: waits `duration` or until a stop is requested.
// True when the whole pause passed, false when the task is asked to stop.
// Pauses longer than a century last a century.
bool pause_unless_stopped(std::stop_token stop, std::chrono::milliseconds duration);

}  // namespace pw
