#pragma once
// The order syncs that push starts (eBay notifications, the catch-up after a
// reconnect), folded together: at most one runs and at most one more waits,
// however many notifications arrive. A notification after a quiet spell
// starts its run at once, so a single sale is fetched without delay. The
// notifications that follow it closely (a burst) all go into the one run
// that waits; it starts once they pause for a moment (or a few seconds after
// the first it serves, in a burst that does not pause), so a burst of a
// thousand costs a few eBay fetches whatever eBay's speed. The waiting run
// never starts before the running one has ended, so a notification that
// came while a run was past its fetch is fetched by the next run.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>

namespace pw {
class App;
}

namespace pw::relay {

// A notification at least `quiet` after the one before it starts its run at
// once. Any other waits until no request came for `quiet`, or `longest`
// after the first request it serves, whichever is sooner.
struct PushSyncPacing {
  std::chrono::milliseconds quiet{std::chrono::seconds(1)};
  std::chrono::milliseconds longest{std::chrono::seconds(3)};
};

class PushSyncRuns {
 public:
  explicit PushSyncRuns(PushSyncPacing pacing = {}) : pacing_(pacing) {}

  // Asks for a run: every request until the run starts is the same run.
  // The runs go on a background thread of their own (started with the
  // first request), never on the command threads and never on the caller's.
  // Times and waits are the App's clock's.
  void request(App& app);
  // Waits until no run is running nor waiting, at most `limit`; false when
  // still busy then.
  bool idle_within(std::chrono::milliseconds limit);

  // Another pacing (tests shorten or lengthen the pause).
  void pace(PushSyncPacing pacing);

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  // The background thread: one run per wake-up, until stop.
  void serve(App& app, std::stop_token stop);
  // When the waiting run is due (with mutex_ held).
  TimePoint due() const;

  std::mutex mutex_;
  std::condition_variable_any changed_;
  PushSyncPacing pacing_;
  bool started_ = false;
  bool running_ = false;
  bool waiting_ = false;
  bool at_once_ = false;     // the waiting run came after a quiet spell
  TimePoint first_request_;  // of the waiting run
  std::optional<TimePoint> last_request_;
};

// The App's PushSyncRuns (registered by the setup step).
void request_push_sync(App& app);

}  // namespace pw::relay
