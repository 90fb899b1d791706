/*
 * Worker threads take tasks from one queue, and post adds threads up to the limit when the waiting
 * ones do not suffice. mutex_ guards the queue and the counters, but is released while a task
 * runs.
 */
#include "app/task_pool.h"

#include "core/clock.h"
#include "logging/log.h"

namespace pw {

TaskPool::TaskPool(unsigned threads) : TaskPool(threads, threads) {}

TaskPool::TaskPool(unsigned threads, unsigned max_threads) : max_threads_(std::max(threads, max_threads)) {
  std::lock_guard lock(mutex_);
  for (unsigned i = 0; i < threads; ++i) start_thread();
}

void TaskPool::start_thread() {
  // Counted before the thread starts, so stop_by cannot see zero while a new thread has yet to
  // reach work().
  ++running_threads_;
  threads_.emplace_back([this] { work(); });
}

unsigned TaskPool::thread_count() {
  std::lock_guard lock(mutex_);
  return static_cast<unsigned>(threads_.size());
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

bool TaskPool::stop_by(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  queue_.clear();
  ready_.notify_all();
  // On a time-out nothing is joined, as that would block past the deadline.
  if (!ended_.wait_until(lock, deadline, [this] { return running_threads_ == 0; })) return false;
  lock.unlock();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  return true;
}

void TaskPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    // idle_ still includes threads that were notified but have not woken, so it is compared with
    // the queue length: one idle thread and two queued tasks start another.
    if (!stopping_ && idle_ < queue_.size() && threads_.size() < max_threads_) start_thread();
  }
  ready_.notify_one();
}

void TaskPool::work() {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      // An empty queue here means stopping. While tasks remain they are still taken, which is how
      // the destructor finishes them.
      if (queue_.empty()) {
        if (--running_threads_ == 0) ended_.notify_all();
        return;
      }
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    run_guarded("Aufgabe", task);
  }
}

void run_guarded(std::string_view what, const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    logging::error("tasks", "{} mit einer Ausnahme abgebrochen: {}", what, e.what());
  } catch (...) {
    logging::error("tasks", "{} mit einer unbekannten Ausnahme abgebrochen", what);
  }
}

bool pause_unless_stopped(std::stop_token stop, std::chrono::milliseconds duration) {
  return Clock::system().wait(duration, stop);
}

}  // namespace pw
