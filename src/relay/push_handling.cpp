#include "relay/push_handling.h"

#include <algorithm>

#include "app/app.h"
#include "core/json.h"
#include "core/text.h"
#include "core/time_text.h"
#include "db/access.h"
#include "db/settings_store.h"
#include "ebay/auth.h"
#include "logging/log.h"
#include "relay/push_sync_runs.h"
#include "relay/sign_in_links.h"
#include "sync/sync_worker.h"
#include "relay/tenant.h"

namespace pw::relay {
namespace {

constexpr logging::Target kTarget{"relay::push"};

// Push events are kept for the latency report for this long. Each new event
// removes at most a few of the oldest expired ones, so the work per event
// stays small and the table stops growing.
constexpr std::string_view kForgetOldEvents =
    "DELETE FROM push_events WHERE id IN (SELECT id FROM push_events ORDER BY id LIMIT 16)\n"
    "AND app_received_at < datetime('now', '-30 days')";

// The event's data as JSON; none when it is no JSON text.
std::optional<nlohmann::json> read_data(const RelayEvent& event) {
  auto data = read_json(event.data);
  if (!data) return std::nullopt;
  return std::move(*data);
}

// Outside text in a log line, of bounded length (the log escapes control characters).
std::string loggable(std::string_view text) {
  std::string out = truncate_chars(text, 80);
  return out.size() < text.size() ? out + "…" : out;
}

void on_ebay_notification(App& app, const RelayEvent& event) {
  bool push_mode = false;
  {
    auto conn = app.db().lock();
    push_mode = read_setting(*conn, "trigger_mode") == "push";
  }
  if (!push_mode) {
    logging::info(kTarget, "Push: eBay-Ereignis ignoriert (Auslöser ist nicht Push)");
    return;
  }
  std::string kennung;
  // A member that is missing or no text reads as the empty text.
  if (const auto data = read_data(event)) {
    const std::string topic = string_member(*data, "topic").value_or("");
    kennung = string_member(*data, "kennung").value_or("");
    const std::string relay_at = string_member(*data, "empfangen").value_or("");
    const std::string at = now_timestamp();
    {
      auto conn = app.db().lock();
      // A failed insert or settings write loses this record only.
      (void)db::execute_sql(*conn,
                            "INSERT INTO push_events (topic, kennung, relay_received_at, app_received_at) "
                            "VALUES (?1, ?2, ?3, ?4)",
                            {topic, kennung, relay_at, at});
      (void)db::execute_sql(*conn, kForgetOldEvents);
      (void)write_setting(*conn, "push_last_event_at", at);
    }
    Json payload = Json::object();
    payload["at"] = at;
    payload["kennung"] = kennung;
    payload["topic"] = topic;
    app.emit("push-event", payload);
  }
  logging::info(kTarget, "Push: eBay-Ereignis {} → Abgleich", loggable(kennung));
  // Beside the stream: at once after a quiet spell, else folded into the
  // one run that waits for the notifications to pause, so a burst is read
  // on at once and costs a few fetches, not one each.
  request_push_sync(app);
}

void on_scan(App& app, const RelayEvent& event) {
  const auto data = read_data(event);
  const auto code = data ? phone_scan_code(string_member(*data, "code").value_or("")) : std::nullopt;
  if (!code) {
    // Never shown to the pack station, and not quoted: it is no label's code.
    logging::info(kTarget, "Handy-Scan verworfen: keine Laufnummer");
    return;
  }
  logging::info(kTarget, "Handy-Scan empfangen: {}", *code);
  Json payload = Json::object();
  payload["at"] = now_timestamp();
  payload["code"] = *code;
  app.emit("scan-received", payload);
}

void on_oauth(App& app, const RelayEvent& event) {
  const auto data = read_data(event);
  if (!data) return;
  std::string code(trim_unicode(string_member(*data, "code").value_or("")));
  if (code.empty()) return;
  logging::info(kTarget, "eBay-Code von einem anderen Gerät empfangen — verbinde");
  // The stream is read on at once; the exchange runs beside it.
  app.spawn_outside([&app, code = std::move(code)] { connect_with_relayed_code(app, code); });
}

}  // namespace

void handle_relay_event(App& app, const RelayEvent& event) {
  if (event.name == "ebay-notification")
    on_ebay_notification(app, event);
  else if (event.name == "scan")
    on_scan(app, event);
  else if (event.name == "oauth")
    on_oauth(app, event);
}

void run_push_sync(App& app) {
  auto run = sync::sync_once_guarded(app);
  if (run) return;
  const std::string text = run.error().text();
  logging::warn(kTarget, "Push-Abgleich: {}", text);
  app.emit("sync-error", text);
}

std::optional<std::string> phone_scan_code(std::string_view raw) {
  const std::string_view code = trim_unicode(raw);
  if (code.empty() || !std::ranges::all_of(code, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return std::string(code);
}

void connect_with_relayed_code(App& app, std::string_view code) {
  if (!app.state<relay::SignInLinks>().claim(app.clock().steady_now())) {
    logging::warn(
        kTarget, "eBay-Code von einem anderen Gerät verworfen: hier ist keine Anmeldung auf einem anderen Gerät offen");
    return;
  }
  auto status = connect_and_bind(app, code);
  if (!status) {
    const std::string text = status.error().text();
    logging::warn(kTarget, "Verbinden mit Code vom anderen Gerät: {}", text);
    app.state<relay::SignInLinks>().release();
    app.emit("ebay-connect-failed", Json(text));
    return;
  }
  // The link has served its purpose; a further code would switch the account.
  app.state<relay::SignInLinks>().close();
  app.emit("ebay-connected", ebay::to_json(*status));
}

}  // namespace pw::relay
