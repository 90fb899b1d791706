#include "relay/push_sync_runs.h"

#include "app/app.h"
#include "relay/push_handling.h"

namespace pw::relay {

void PushSyncRuns::request(App& app) {
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    waiting_ = true;
    start = !started_;
    started_ = true;
  }
  changed_.notify_all();
  if (start) app.start_background([this, &app](std::stop_token stop) { serve(app, std::move(stop)); });
}

void PushSyncRuns::serve(App& app, std::stop_token stop) {
  while (true) {
    {
      std::unique_lock lock(mutex_);
      if (!changed_.wait(lock, stop, [this] { return waiting_; })) return;
      waiting_ = false;
      running_ = true;
    }
    run_push_sync(app);
    {
      std::lock_guard lock(mutex_);
      running_ = false;
    }
    changed_.notify_all();
  }
}

bool PushSyncRuns::idle_within(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return !running_ && !waiting_; });
}

void request_push_sync(App& app) { app.state<PushSyncRuns>().request(app); }

}  // namespace pw::relay
