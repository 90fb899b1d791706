#pragma once
// The order syncs that push starts (eBay notifications, the catch-up after a
// reconnect), folded together: at most one runs and at most one more waits,
// however many notifications arrive. A burst of a thousand costs two eBay
// fetches; the one that waits starts after the last notification that came
// during the run, so nothing announced is missed.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace pw {
class App;
}

namespace pw::relay {

class PushSyncRuns {
 public:
  // Asks for a run: it waits for the one running, if any, and every request
  // until it starts is the same run. The runs go on a background thread of
  // their own (started with the first request), never on the command
  // threads and never on the caller's.
  void request(App& app);
  // Waits until no run is running nor waiting, at most `limit`; false when
  // still busy then.
  bool idle_within(std::chrono::milliseconds limit);

 private:
  // The background thread: one run per wake-up, until stop.
  void serve(App& app, std::stop_token stop);

  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool started_ = false;
  bool running_ = false;
  bool waiting_ = false;
};

// The App's PushSyncRuns (registered by the setup step).
void request_push_sync(App& app);

}  // namespace pw::relay
