/*
 * Starts and stops phone-scan sessions at the relay. A start turns the url of the relay's reply
 * into a QR picture and answers it with the validity; a stop passes that url back.
 */
#include "commands/scan_commands.h"

#include <fmt/format.h>

#include <cmath>

#include "app/app.h"
#include "core/text.h"
#include "logging/log.h"
#include "printing/qr_svg.h"
#include "relay/relay_sessions.h"

namespace pw::commands {
namespace {

constexpr logging::Target kTarget{"commands::scan"};
constexpr double kDefaultValidHours = 12;

// Whole hours are sent as integers, so 12.0 becomes 12 while 1.5 stays 1.5. The upper bound keeps
// the cast within int64_t.
Json hours_json(double hours) {
  if (std::floor(hours) == hours && hours < 1e15) return Json(static_cast<int64_t>(hours));
  return Json(hours);
}

}  // namespace

Result<Json> start_scan_session(App& app, std::chrono::milliseconds timeout) {
  auto reply = relay::open_scan_session(app, timeout);
  if (!reply) return fail(reply.error());

  auto code = printing::encode_qr(reply->url);
  if (!code) return fail(AppError::other(fmt::format("QR-Code: {}", code.error().detail())));
  // The log and the token_prefix field get these four characters instead of the whole token.
  const std::string prefix = truncate_chars(reply->token, 4);
  logging::info(kTarget, "Handy-Scan-Sitzung angelegt ({}…)", prefix);

  Json out = Json::object();
  out["url"] = reply->url;
  out["svg"] = printing::qr_picture_svg(*code);
  out["token_prefix"] = prefix;
  // A validity of zero or less counts as not given and is replaced by the default.
  out["valid_hours"] = hours_json(reply->valid_hours > 0 ? reply->valid_hours : kDefaultValidHours);
  return out;
}

void stop_scan_session(App& app, std::string_view url, std::chrono::milliseconds timeout) {
  relay::close_scan_session(app, url, timeout);
}

CommandResult scan_session_start(App& app, const Args&) { return start_scan_session(app); }

CommandResult scan_session_stop(App& app, const Args& args) {
  stop_scan_session(app, args.text("url"));
  return Json(nullptr);
}

}  // namespace pw::commands
