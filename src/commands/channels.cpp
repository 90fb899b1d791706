#include "commands/channels.h"

#include "app/app.h"
#include "core/base_url.h"
#include "db/columns.h"
#include "db/settings_store.h"
#include "sync/left_out_orders.h"

namespace pw::commands {
namespace {

// message: what the state needs said, or none.
Json channel(std::string platform, std::string display_name, std::string marketplace, std::string_view state,
             const std::optional<std::string>& last_sync_at, const std::optional<std::string>& last_checked,
             const std::optional<std::string>& message) {
  Json c = Json::object();
  c["platform"] = std::move(platform);
  c["display_name"] = std::move(display_name);
  c["marketplace"] = std::move(marketplace);
  c["state"] = state;
  c["last_sync_at"] = json_or_null(last_sync_at);
  c["last_checked"] = json_or_null(last_checked);
  c["message"] = json_or_null(message);
  return c;
}

}  // namespace

std::string relay_channel_host(const std::optional<std::string>& relay_url) {
  if (!relay_url) return "Relay";
  const auto start = relay_url->find("//");
  if (start == std::string::npos) return "Relay";
  std::string_view rest = std::string_view(*relay_url).substr(start + 2);
  if (const auto end = rest.find("//"); end != std::string_view::npos) rest = rest.substr(0, end);
  return std::string(strip_trailing_slashes(rest));
}

CommandResult list_channels(App& app, const Args&) {
  Json out = Json::array();
  std::vector<int64_t> account_ids;
  auto conn = app.db().lock();
  const auto sync_status = read_setting(*conn, "sync_last_status");
  const auto sync_checked = read_setting(*conn, "sync_last_checked");
  const auto sync_error = read_setting(*conn, "sync_last_error");
  const std::string_view sync_state = sync_status == "ok" ? "ok" : sync_status == "error" ? "error" : "pending";
  // A run that went through may still have something to say (orders eBay
  // sent without a number, which no later run can fetch again).
  const auto sync_message = sync_state == "pending" ? std::nullopt : sync_error;

  auto rows = db::for_each_read(
      *conn,
      "SELECT platform, display_name, marketplace, last_sync_at, id FROM accounts WHERE active = 1 ORDER BY platform, id",
      {}, [&](db::RowReader& r) {
        std::string platform = r.text(0), name = r.text(1), marketplace = r.text(2);
        const auto last_sync_at = r.opt_text(3);
        const int64_t account_id = r.i64(4);
        if (r.error()) return;
        account_ids.push_back(account_id);
        // Demo data never syncs: the global sync state says nothing about it.
        const bool demo = platform == "demo";
        out.push_back(channel(std::move(platform), std::move(name), std::move(marketplace),
                              demo ? "local" : sync_state, last_sync_at, sync_checked,
                              demo ? std::nullopt : sync_message));
      });
  if (!rows) return fail(rows.error());
  // The orders a sync had to leave out, with why, until they arrive or the
  // seller dismisses them (the members only where there are some): the
  // oldest, and how many wait in all.
  for (size_t i = 0; i < account_ids.size(); ++i) {
    auto left_out = sync::left_out_json(*conn, account_ids[i]);
    if (!left_out) return fail(left_out.error());
    if (left_out->empty()) continue;
    auto waiting = sync::left_out_count(*conn, account_ids[i]);
    if (!waiting) return fail(waiting.error());
    out[i]["left_out"] = std::move(*left_out);
    out[i]["left_out_count"] = *waiting;
  }

  if (read_setting(*conn, "trigger_mode") == "push") {
    const auto push_state = read_setting(*conn, "push_state");
    const std::string_view state = push_state == "error" ? "error" : push_state == "connected" ? "ok" : "pending";
    out.push_back(channel("relay", "Push (Relay)", relay_channel_host(read_setting(*conn, "relay_url")), state,
                          read_setting(*conn, "push_last_event_at"), read_setting(*conn, "push_connected_at"),
                          state == "error" ? read_setting(*conn, "push_last_error") : std::nullopt));
  }
  return out;
}

}  // namespace pw::commands
