#pragma once
// The push client: one server-sent-events connection to the relay, kept
// open for as long as the program runs, so that eBay notifications, phone
// scans and sign-in codes arrive within seconds. It connects whenever a
// relay token is stored and waits while none is, reports its state in the
// settings push_state / push_last_error / push_connected_at and the event
// "push-status", and hands each complete event to the event handling, in
// its own thread, one after the other.
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace pw {
class App;
}

namespace pw::relay {

enum class PushState { Off, Connecting, Connected, Error };
std::string_view push_state_text(PushState state);

// Records a state change (the three settings; database errors are ignored)
// and tells the page with "push-status" {"state", "message", "at"}.
void set_push_state(App& app, PushState state, const std::optional<std::string>& message = std::nullopt);

// The waits between connection attempts and the catch-up's floor go by the
// App's clock (a test's clock records them); the syncs and sign-ins that
// events start go to the App's eBay hosts.
struct PushClientOptions {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
};

// The waits of the connection loop.
inline constexpr std::chrono::seconds kPushOffRecheck{5};  // no token stored
inline constexpr std::chrono::seconds kPushFirstBackoff{2};
inline constexpr std::chrono::seconds kPushMaxBackoff{60};
inline constexpr std::chrono::seconds kPushAfterCleanEnd{2};
// A stream that ended this soon after the previous catch-up brought nothing
// that catch-up had not fetched.
inline constexpr std::chrono::seconds kPushShortStream{10};

// Whether the catch-up after a reconnect runs: always the first time; then
// no sooner than `interval` (the active poll interval) after the previous
// one, and not when the stream that ended did so within kPushShortStream of
// the previous catch-up and the reconnect follows within `interval`. A relay
// that ends every stream at once so costs at most one fetch per interval.
struct CatchUpTimes {
  std::optional<std::chrono::steady_clock::time_point> last_run;
  std::optional<std::chrono::steady_clock::time_point> stream_ended;
};
bool catch_up_due(const CatchUpTimes& times, std::chrono::steady_clock::time_point now,
                  std::chrono::seconds interval);

// The back-off after one more failure: doubled, at most 60 s.
std::chrono::seconds next_push_backoff(std::chrono::seconds backoff);

// The connection loop; returns when stop is requested.
void run_push_client(App& app, std::stop_token stop, const PushClientOptions& options = {});
// Starts run_push_client as a background task of app (the setup step).
void start_push_client(App& app);

}  // namespace pw::relay
