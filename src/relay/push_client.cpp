#include "relay/push_client.h"

#include <fmt/format.h>

#include <vector>

#include "app/app.h"
#include "core/json.h"
#include "core/time_text.h"
#include "db/settings_store.h"
#include "ebay/auth.h"
#include "logging/log.h"
#include "relay/push_handling.h"
#include "relay/push_sync_runs.h"
#include "relay/relay_access.h"
#include "relay/relay_events.h"
#include "sync/sync_worker.h"
#include "system/http_stream.h"

namespace pw::relay {
namespace {

namespace http = system::http;
using std::chrono::seconds;

constexpr logging::Target kTarget{"relay::push"};

// How one connection attempt ended.
struct CycleEnd {
  enum class Kind { Failed, Ended, Stopped } kind;
  std::string message;  // for Failed
};

CycleEnd failed(std::string message) { return {CycleEnd::Kind::Failed, std::move(message)}; }

// After a reconnect in push mode, what was sold while the stream was down
// is fetched at once instead of at the next poll, within the floor of
// catch_up_due.
void catch_up(App& app, CatchUpTimes& times) {
  bool push_mode = false;
  seconds interval{};
  {
    auto conn = app.db().lock();
    push_mode = read_setting(*conn, "trigger_mode") == "push";
    interval = seconds(sync::interval_seconds(read_setting_value(*conn, "sync_interval_active"), sync::kDefaultActiveInterval));
  }
  if (!push_mode) return;
  const auto now = app.clock().steady_now();
  if (!catch_up_due(times, now, interval)) {
    logging::info(kTarget, "Push: wieder verbunden, Abgleich lief vor kurzem — kein neuer");
    return;
  }
  times.last_run = now;
  logging::info(kTarget, "Push: wieder verbunden → Abgleich");
  request_push_sync(app);
}

// Connects, and reads and handles events until the stream ends, fails or
// stop is requested. The token travels in the address only; no text made
// here contains it.
CycleEnd connect_and_read(App& app, const RelayCredentials& creds, std::stop_token stop,
                          const PushClientOptions& options, bool after_reconnect, CatchUpTimes& catch_ups) {
  if (auto ok = ebay::check_relay_address(creds.url); !ok) return failed(ok.error().text());
  const std::vector<std::string_view> secrets = {creds.token};
  http::Request request;
  request.url = creds.url + "/events?token=" + http::form_encode(creds.token);
  request.headers = {{"Accept", "text/event-stream"}};
  // The head of the answer is due as quickly as the connection.
  request.timeouts = {.connect = options.connect_timeout, .total = options.connect_timeout};

  auto stream = http::BodyStream::open(request, stop);
  if (stop.stop_requested()) return {CycleEnd::Kind::Stopped, {}};
  if (!stream) return failed(relay_unreachable(stream.error(), secrets).text());
  if (stream->status() == 403)
    return failed("Relay lehnt das Token ab (403) — Relay-Token in den Einstellungen prüfen.");
  if (stream->status() < 200 || stream->status() > 299) return failed(relay_status_error(stream->status()).text());

  set_push_state(app, PushState::Connected);
  logging::info(kTarget, "Push: mit Relay verbunden");
  if (after_reconnect) catch_up(app, catch_ups);
  // However the stream ends, the floor of the next catch-up knows when.
  struct NoteEnd {
    const Clock& clock;
    CatchUpTimes& times;
    ~NoteEnd() { times.stream_ended = clock.steady_now(); }
  } note_end{app.clock(), catch_ups};

  RelayEventReader reader;
  while (true) {
    auto piece = stream->next(stop);
    if (stop.stop_requested()) return {CycleEnd::Kind::Stopped, {}};
    if (!piece) return failed(fmt::format("Verbindung abgerissen ({})", http::redact(piece.error().message, secrets)));
    if (!*piece) return {CycleEnd::Kind::Ended, {}};
    const bool fits = reader.feed(**piece);
    // Events complete before an oversized one are still handled, in order.
    while (auto event = reader.next()) {
      handle_relay_event(app, *event);
      if (stop.stop_requested()) return {CycleEnd::Kind::Stopped, {}};
    }
    if (!fits) return failed("Verbindung abgerissen (Ereignis größer als 1 MiB)");
  }
}

}  // namespace

std::string_view push_state_text(PushState state) {
  switch (state) {
    case PushState::Off:
      return "off";
    case PushState::Connecting:
      return "connecting";
    case PushState::Connected:
      return "connected";
    case PushState::Error:
      return "error";
  }
  return "off";
}

void set_push_state(App& app, PushState state, const std::optional<std::string>& message) {
  const std::string at = now_timestamp();
  {
    auto conn = app.db().lock();
    // A failed write loses this record only; the client goes on.
    (void)write_setting(*conn, "push_state", push_state_text(state));
    (void)write_setting(*conn, "push_last_error", message.value_or(""));
    if (state == PushState::Connected) (void)write_setting(*conn, "push_connected_at", at);
  }
  Json payload = Json::object();
  payload["state"] = push_state_text(state);
  payload["message"] = json_or_null(message);
  payload["at"] = at;
  app.emit("push-status", payload);
}

seconds next_push_backoff(seconds backoff) { return std::min(backoff * 2, kPushMaxBackoff); }

bool catch_up_due(const CatchUpTimes& times, std::chrono::steady_clock::time_point now, seconds interval) {
  if (!times.last_run) return true;
  if (now - *times.last_run < interval) return false;
  const bool short_stream = times.stream_ended && *times.stream_ended - *times.last_run < kPushShortStream;
  return !(short_stream && now - *times.stream_ended < interval);
}

void run_push_client(App& app, std::stop_token stop, const PushClientOptions& options) {
  Clock& clock = app.clock();
  seconds backoff = kPushFirstBackoff;
  // Set at start: a program started without a token leaves the stored state;
  // "off" is written when a token that was there has gone.
  bool off_reported = true;
  bool attempted = false;
  CatchUpTimes catch_ups;
  while (!stop.stop_requested()) {
    const auto creds = load_relay_credentials(app);
    if (!creds) {
      if (!off_reported) {
        set_push_state(app, PushState::Off);
        off_reported = true;
      }
      if (!clock.wait(kPushOffRecheck, stop)) return;
      continue;
    }
    off_reported = false;
    set_push_state(app, PushState::Connecting);
    const CycleEnd end = connect_and_read(app, *creds, stop, options, attempted, catch_ups);
    attempted = true;

    seconds pause{};
    switch (end.kind) {
      case CycleEnd::Kind::Stopped:
        return;
      case CycleEnd::Kind::Ended:
        set_push_state(app, PushState::Error, "Verbindung beendet — neuer Versuch");
        backoff = kPushFirstBackoff;
        pause = kPushAfterCleanEnd;
        break;
      case CycleEnd::Kind::Failed:
        logging::warn(kTarget, "Push: {}", end.message);
        set_push_state(app, PushState::Error, end.message);
        backoff = next_push_backoff(backoff);
        pause = backoff;
        break;
    }
    if (!clock.wait(pause, stop)) return;
  }
}

void start_push_client(App& app) {
  app.start_background([&app](std::stop_token stop) { run_push_client(app, std::move(stop)); });
}

}  // namespace pw::relay
