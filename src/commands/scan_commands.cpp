#include "commands/scan_commands.h"

#include <fmt/format.h>

#include <cmath>

#include "app/app.h"
#include "core/text.h"
#include "logging/log.h"
#include "printing/qr_svg.h"
#include "relay/relay_access.h"

namespace pw::commands {
namespace {

constexpr logging::Target kTarget{"commands::scan"};
constexpr double kDefaultValidHours = 12;

// The relay's answer to opening a session: an object with "token", "url"
// and optionally "gueltig_stunden", or the same three as an array.
struct RelayReply {
  std::string token;
  std::string url;
  double valid_hours = 0;
};

Result<RelayReply> read_relay_reply(const std::string& body) {
  auto unreadable = [](std::string_view why) { return fail(sync::relay_reply_unreadable(why)); };
  auto parsed = sync::parse_relay_reply(body);
  if (!parsed) return fail(parsed.error());
  const nlohmann::json& doc = *parsed;
  const nlohmann::json *token = nullptr, *url = nullptr, *hours = nullptr;
  if (doc.is_object()) {
    if (auto it = doc.find("token"); it != doc.end()) token = &*it;
    if (auto it = doc.find("url"); it != doc.end()) url = &*it;
    if (auto it = doc.find("gueltig_stunden"); it != doc.end()) hours = &*it;
  } else if (doc.is_array()) {
    if (doc.size() < 2 || doc.size() > 3) return unreadable("invalid length, expected 2 or 3 elements");
    token = &doc[0];
    url = &doc[1];
    if (doc.size() == 3) hours = &doc[2];
  } else {
    return unreadable("invalid type: expected a JSON object");
  }
  if (!token) return unreadable("missing field `token`");
  if (!url) return unreadable("missing field `url`");
  if (!token->is_string()) return unreadable("invalid type for `token`, expected a string");
  if (!url->is_string()) return unreadable("invalid type for `url`, expected a string");
  RelayReply reply{token->get<std::string>(), url->get<std::string>()};
  if (hours) {
    if (!hours->is_number()) return unreadable("invalid type for `gueltig_stunden`, expected a number");
    reply.valid_hours = hours->get<double>();
  }
  return reply;
}

// The session value of a session page: the text after the first "s=" up to
// the next "s=" or the end.
std::optional<std::string_view> session_value(std::string_view url) {
  const size_t start = url.find("s=");
  if (start == std::string_view::npos) return std::nullopt;
  const std::string_view rest = url.substr(start + 2);
  return rest.substr(0, rest.find("s="));
}

Json hours_json(double hours) {
  if (std::floor(hours) == hours && hours < 1e15) return Json(static_cast<int64_t>(hours));
  return Json(hours);
}

}  // namespace

Result<Json> start_scan_session(App& app, std::chrono::milliseconds timeout) {
  const auto creds = sync::load_relay_credentials(app);
  if (!creds)
    return fail(AppError::other(
        "Handy-Scan braucht den Relay: unter Einstellungen → eBay → Abgleich & Push Relay-URL und Relay-Token "
        "eintragen."));
  auto res = sync::send_to_relay(
      {.method = "POST", .url = creds->url + "/scan/session", .bearer = creds->token, .timeout = timeout});
  if (!res) return fail(res.error());
  if (res->status == 404)
    return fail(AppError::other("Der Relay kennt den Handy-Scan noch nicht — Relay-Server aktualisieren."));
  if (res->status == 403)
    return fail(AppError::other("Relay lehnt das Token ab (403) — Relay-Token in den Einstellungen prüfen."));
  if (res->status < 200 || res->status > 299) return fail(sync::relay_status_error(res->status));
  auto reply = read_relay_reply(res->body);
  if (!reply) return fail(reply.error());

  auto code = printing::encode_qr(reply->url);
  if (!code) return fail(AppError::other(fmt::format("QR-Code: {}", code.error().detail())));
  const std::string prefix = truncate_chars(reply->token, 4);
  logging::info(kTarget, "Handy-Scan-Sitzung angelegt ({}…)", prefix);

  Json out = Json::object();
  out["url"] = reply->url;
  out["svg"] = printing::qr_picture_svg(*code);
  out["token_prefix"] = prefix;
  out["valid_hours"] = hours_json(reply->valid_hours > 0 ? reply->valid_hours : kDefaultValidHours);
  return out;
}

void stop_scan_session(App& app, std::string_view url, std::chrono::milliseconds timeout) {
  const auto creds = sync::load_relay_credentials(app);
  if (!creds) return;
  const auto session = session_value(url);
  if (!session) return;
  // Whatever the relay answers: the page forgets the session either way.
  (void)sync::send_to_relay({.method = "DELETE",
                             .url = creds->url + "/scan/session?s=" + std::string(*session),
                             .bearer = creds->token,
                             .timeout = timeout});
}

CommandResult scan_session_start(App& app, const Args&) { return start_scan_session(app); }

CommandResult scan_session_stop(App& app, const Args& args) {
  stop_scan_session(app, args.text("url"));
  return Json(nullptr);
}

}  // namespace pw::commands
