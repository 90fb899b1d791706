#pragma once
// Where the relay server lives and which bearer token this installation
// shows it. Both are read anew on every call, so a change in the settings
// takes effect at the next request without a restart.
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"
#include "system/http_client.h"

namespace pw {
class App;
}

namespace pw::relay {

struct RelayCredentials {
  std::string url;    // base URL, no trailing "/"
  std::string token;  // bearer token
};

// The setting relay_url, or the built-in relay while it is missing, empty or
// unreadable; every trailing "/" removed. Never fails. Takes Db's lock for
// its one query: callers must not hold it.
std::string relay_base_url(App& app);

// The base URL with the token to use: the tenant token once the relay has
// bound the seller's eBay account here, else a token entered by hand, else
// the tenant token. None when no relay token is stored. A failing credential
// read counts as a missing entry.
std::optional<RelayCredentials> load_relay_credentials(App& app);

// The failures every relay call reports alike: no answer ("Relay nicht
// erreichbar", the client's text without the given secrets) and an answer
// that cannot be read.
AppError relay_unreachable(const system::http::TransportError& error, const std::vector<std::string_view>& secrets);
AppError relay_reply_unreadable(std::string_view why);
// A relay's reply body as JSON, or "Relay-Antwort unlesbar: {}" with the
// JSON reader's text (text after the value counts as unreadable too).
Result<nlohmann::json> parse_relay_reply(std::string_view body);
// The members of a relay reply that comes either as an object or as an array
// of the same values in the order of `names` (the relay answers in both
// forms): one pointer per name into `doc`, null where absent. An array holds
// from `least` to all of the names. Else "Relay-Antwort unlesbar: …".
Result<std::vector<const nlohmann::json*>> relay_reply_members(const nlohmann::json& doc,
                                                               std::span<const std::string_view> names, size_t least);
// "Relay antwortet mit HTTP 500 Internal Server Error".
AppError relay_status_error(int status);

// One request to the relay. The address must be https (plain http only to
// this computer); the bearer token, when given, goes in the Authorization
// header; a JSON body is sent with its content type.
struct RelayRequest {
  std::string method = "GET";
  std::string url;
  std::optional<std::string> bearer;
  std::optional<std::string> json_body;
  std::chrono::milliseconds timeout{std::chrono::seconds(15)};  // the whole request
  std::vector<std::string_view> secrets;  // besides the bearer: never in an error text
};
// The answer, whatever its status; else the address rule's refusal or
// "Relay nicht erreichbar ({})" without any secret of the request.
Result<system::http::Response> send_to_relay(const RelayRequest& request);

}  // namespace pw::relay
