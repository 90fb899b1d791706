#include "relay/relay_sessions.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <span>
#include <vector>
#include <limits>

#include "app/app.h"
#include "core/base_url.h"
#include "core/json.h"
#include "db/settings_store.h"
#include "relay/relay_access.h"

namespace pw::relay {
namespace {

// The session value of a scan page's address: the text after the first "s="
// up to the next "s=" or the end.
std::optional<std::string_view> session_value(std::string_view url) {
  const size_t start = url.find("s=");
  if (start == std::string_view::npos) return std::nullopt;
  const std::string_view rest = url.substr(start + 2);
  return rest.substr(0, rest.find("s="));
}

bool status_ok(int status) { return status >= 200 && status <= 299; }

// What a session request says to the seller besides the common relay errors.
struct SessionTexts {
  std::string_view no_credentials;  // no relay token stored
  std::string_view not_found;       // 404: a relay without this kind of session
  std::optional<std::string_view> refused = std::nullopt;  // 403, where it has words of its own
};

// POSTs to a session path of the relay and answers the reply's members named
// in `names` (an object, or an array of `least` up to all of them); they
// point into `reply`, which the caller keeps while it reads them.
Result<std::vector<const nlohmann::json*>> request_session(App& app, std::string_view path, const SessionTexts& texts,
                                                           std::span<const std::string_view> names, size_t least,
                                                           std::chrono::milliseconds timeout, nlohmann::json& reply) {
  const auto creds = load_relay_credentials(app);
  if (!creds) return fail(AppError::other(std::string(texts.no_credentials)));
  auto res = send_to_relay(
      {.method = "POST", .url = creds->url + std::string(path), .bearer = creds->token, .timeout = timeout});
  if (!res) return fail(res.error());
  if (res->status == 404) return fail(AppError::other(std::string(texts.not_found)));
  if (res->status == 403 && texts.refused) return fail(AppError::other(std::string(*texts.refused)));
  if (!status_ok(res->status)) return fail(relay_status_error(res->status));
  auto parsed = parse_relay_reply(res->body);
  if (!parsed) return fail(parsed.error());
  reply = std::move(*parsed);
  return relay_reply_members(reply, names, least);
}

}  // namespace

Result<SignInSession> open_sign_in_session(App& app, std::chrono::milliseconds timeout) {
  // An object with "state" and optionally "gueltig_minuten", or the two as an array.
  static constexpr std::array<std::string_view, 2> kNames{"state", "gueltig_minuten"};
  nlohmann::json reply;
  auto members = request_session(
      app, "/auth/session",
      {.no_credentials = "Die Anmeldung auf einem anderen Gerät braucht die Verbindung zum PARCELWREN-Server.",
       .not_found = "Der Relay kennt die Anmeldung auf einem anderen Gerät noch nicht — Relay-Server aktualisieren."},
      kNames, 0, timeout, reply);
  if (!members) return fail(members.error());
  const auto [state, minutes] = std::array{(*members)[0], (*members)[1]};
  if (!state) return fail(relay_reply_unreadable("missing field `state`"));
  if (!state->is_string()) return fail(relay_reply_unreadable("invalid type for `state`, expected a string"));
  SignInSession session{state->get<std::string>()};
  if (minutes && !minutes->is_null()) {
    if (!minutes->is_number_unsigned() || minutes->get<uint64_t>() > std::numeric_limits<uint32_t>::max())
      return fail(relay_reply_unreadable("invalid value for `gueltig_minuten`, expected u32"));
    session.valid_minutes = uint32_t(minutes->get<uint64_t>());
  }
  return session;
}

Result<ScanSession> open_scan_session(App& app, std::chrono::milliseconds timeout) {
  // An object with "token", "url" and optionally "gueltig_stunden", or the three as an array.
  static constexpr std::array<std::string_view, 3> kNames{"token", "url", "gueltig_stunden"};
  nlohmann::json reply;
  auto members = request_session(
      app, "/scan/session",
      {.no_credentials = "Handy-Scan braucht den Relay: unter Einstellungen → eBay → Abgleich & Push Relay-URL und "
                         "Relay-Token eintragen.",
       .not_found = "Der Relay kennt den Handy-Scan noch nicht — Relay-Server aktualisieren.",
       .refused = "Relay lehnt das Token ab (403) — Relay-Token in den Einstellungen prüfen."},
      kNames, 2, timeout, reply);
  if (!members) return fail(members.error());
  const auto [token, url, hours] = std::array{(*members)[0], (*members)[1], (*members)[2]};
  if (!token) return fail(relay_reply_unreadable("missing field `token`"));
  if (!url) return fail(relay_reply_unreadable("missing field `url`"));
  if (!token->is_string()) return fail(relay_reply_unreadable("invalid type for `token`, expected a string"));
  if (!url->is_string()) return fail(relay_reply_unreadable("invalid type for `url`, expected a string"));
  ScanSession session{token->get<std::string>(), url->get<std::string>()};
  if (hours) {
    if (!hours->is_number()) return fail(relay_reply_unreadable("invalid type for `gueltig_stunden`, expected a number"));
    session.valid_hours = hours->get<double>();
  }
  return session;
}

void close_scan_session(App& app, std::string_view page_url, std::chrono::milliseconds timeout) {
  const auto creds = load_relay_credentials(app);
  if (!creds) return;
  const auto session = session_value(page_url);
  if (!session) return;
  (void)send_to_relay({.method = "DELETE",
                       .url = creds->url + "/scan/session?s=" + std::string(*session),
                       .bearer = creds->token,
                       .timeout = timeout});
}

Result<void> send_test_notification(App& app, std::chrono::milliseconds timeout) {
  // Only an address the seller stored counts here, not the built-in relay.
  std::optional<std::string> stored;
  {
    auto conn = app.db().lock();
    stored = read_setting(*conn, "relay_url");
  }
  if (!stored) return fail(AppError::other("Relay-URL fehlt."));

  const auto now = app.clock().now_seconds();
  Json notification = Json::object();
  notification["metadata"] = Json{{"topic", "CRATELOOM_TEST"}};
  notification["notification"] =
      Json{{"data", Json{{"itemId", fmt::format("test-{}", now.time_since_epoch().count())}}}};
  auto res = send_to_relay({.method = "POST",
                            .url = std::string(strip_trailing_slashes(*stored)) + "/ebay/notifications",
                            .json_body = to_compact(notification),
                            .timeout = timeout});
  if (!res) return fail(res.error());
  if (!status_ok(res->status)) return fail(relay_status_error(res->status));
  return {};
}

}  // namespace pw::relay
