/*
 * Folds bursts of sync requests into few runs. The first request starts one background task, which
 * waits until a run is due and calls run_push_sync with the mutex released, so requests can arrive
 * meanwhile. The mutex guards the request times and flags.
 */
#include "relay/push_sync_runs.h"

#include <algorithm>

#include "app/app.h"
#include "relay/push_handling.h"

namespace pw::relay {

void PushSyncRuns::request(App& app) {
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    const auto now = app.clock().steady_now();
    if (!waiting_) {
      first_request_ = now;
      // Must read last_request_ before it is overwritten below, or the gap would always be zero.
      at_once_ = !last_request_ || now - *last_request_ >= pacing_.quiet;
    }
    last_request_ = now;
    waiting_ = true;
    start = !started_;
    started_ = true;
  }
  changed_.notify_all();
  if (start) app.start_background([this, &app](std::stop_token stop) { serve(app, std::move(stop)); });
}

PushSyncRuns::TimePoint PushSyncRuns::due() const {
  if (at_once_) return first_request_;
  // With quiet at 5 s and longest at 30 s, requests from 0 to 28 s start the run at 30, not 33.
  return std::min(*last_request_ + pacing_.quiet, first_request_ + pacing_.longest);
}

void PushSyncRuns::serve(App& app, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (true) {
    if (!changed_.wait(lock, stop, [this] { return waiting_; })) return;
    // Each request moves the start later, within the longest wait; the wait
    // ends at the start known when it began and looks again.
    for (auto now = app.clock().steady_now(); now < due(); now = app.clock().steady_now()) {
      const auto pause = std::chrono::ceil<std::chrono::milliseconds>(due() - now);
      lock.unlock();
      const bool waited = app.clock().wait(pause, stop);
      lock.lock();
      if (!waited) return;
    }
    // Cleared before the run, so a request arriving during it causes another. Both flags change
    // under one lock, so idle_within sees no false gap.
    waiting_ = false;
    running_ = true;
    lock.unlock();
    run_push_sync(app);
    lock.lock();
    running_ = false;
    changed_.notify_all();
  }
}

bool PushSyncRuns::idle_within(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return !running_ && !waiting_; });
}

void PushSyncRuns::pace(PushSyncPacing pacing) {
  std::lock_guard lock(mutex_);
  pacing_ = pacing;
}

void request_push_sync(App& app) { app.state<PushSyncRuns>().request(app); }

}  // namespace pw::relay
