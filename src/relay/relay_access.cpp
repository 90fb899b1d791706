/*
 * Finds the relay's address and token, sends requests to it and reads its replies. A caller
 * usually starts with load_relay_credentials, puts the URL and token into a RelayRequest and hands
 * that to send_to_relay, then checks the status and passes the body through parse_relay_reply and
 * relay_reply_members. Nothing is kept between calls. Failures come back as AppError values with
 * German text.
 */
#include "relay/relay_access.h"

#include <fmt/format.h>

#include "app/app.h"
#include "config/app_config.h"
#include "core/base_url.h"
#include "db/settings_store.h"
#include "core/json.h"
#include "ebay/auth.h"
#include "ebay/env.h"
#include "system/credential_store.h"

namespace pw::relay {

std::string relay_base_url(App& app) {
  std::optional<std::string> stored;
  {
    auto conn = app.db().lock();
    stored = read_setting(*conn, "relay_url");
  }
  const std::string url = stored.value_or(std::string(config::kDefaultRelayUrl));
  return std::string(strip_trailing_slashes(url));
}

std::optional<RelayCredentials> load_relay_credentials(App& app) {
  bool bound = false;
  {
    // The block gives the lock back early: relay_base_url below takes it again, and the credential
    // reads need no database.
    auto conn = app.db().lock();
    bound = read_setting(*conn, "relay_bound_ebay").has_value();
  }
  auto read = [](std::string_view key) -> std::optional<std::string> {
    auto r = system::secret_get(key);
    return r ? *r : std::nullopt;
  };
  const auto admin = read("relay_admin_token");
  const auto tenant = read("relay_tenant_token");

  std::optional<std::string> token;
  // With both tokens stored, the binding decides: bound takes the tenant token, not yet bound
  // takes the admin token. With only one stored, that one is used whatever the binding says.
  if (tenant && (bound || !admin))
    token = tenant;
  else
    token = admin;
  if (!token) return std::nullopt;
  return RelayCredentials{relay_base_url(app), std::move(*token)};
}

AppError relay_unreachable(const system::http::TransportError& error, const std::vector<std::string_view>& secrets) {
  return AppError::other(fmt::format("Relay nicht erreichbar ({})", system::http::redact(error.message, secrets)));
}

AppError relay_reply_unreadable(std::string_view why) {
  return AppError::other(fmt::format("Relay-Antwort unlesbar: {}", why));
}

Result<nlohmann::json> parse_relay_reply(std::string_view body) {
  auto read = read_json(body);
  if (!read) return fail(relay_reply_unreadable(read.error()));
  return std::move(*read);
}

Result<std::vector<const nlohmann::json*>> relay_reply_members(const nlohmann::json& doc,
                                                               std::span<const std::string_view> names, size_t least) {
  // All start as null, so a name that is not found stays null. A member present with the JSON
  // value null gets a real pointer, so callers test for both.
  std::vector<const nlohmann::json*> members(names.size(), nullptr);
  if (doc.is_object()) {
    for (size_t i = 0; i < names.size(); ++i)
      if (auto it = doc.find(names[i]); it != doc.end()) members[i] = &*it;
  } else if (doc.is_array()) {
    if (doc.size() < least || doc.size() > names.size()) {
      // For two names, least 0 reads "at most 2"; for three names, least 2 reads "2 or 3" and
      // least 1 reads "1 to 3".
      const std::string expected = least == 0                   ? fmt::format("at most {}", names.size())
                                   : least + 1 == names.size() ? fmt::format("{} or {}", least, names.size())
                                                               : fmt::format("{} to {}", least, names.size());
      return fail(relay_reply_unreadable(fmt::format("invalid length, expected {} elements", expected)));
    }
    // Position stands for name here: an array of two values for three names leaves the third
    // pointer null.
    for (size_t i = 0; i < doc.size(); ++i) members[i] = &doc[i];
  } else {
    return fail(relay_reply_unreadable("invalid type: expected a JSON object"));
  }
  return members;
}

AppError relay_status_error(int status) {
  return AppError::other(fmt::format("Relay antwortet mit HTTP {}", system::http::status_line(status)));
}

Result<system::http::Response> send_to_relay(const RelayRequest& request) {
  namespace http = system::http;
  // Checked before the request is built, so the bearer token never goes to an address the rule
  // refuses.
  if (auto ok = ebay::check_relay_address(request.url); !ok) return fail(ok.error());
  http::Request req;
  req.method = request.method;
  req.url = request.url;
  if (request.bearer) req.headers.emplace_back("Authorization", "Bearer " + *request.bearer);
  if (request.json_body) {
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = *request.json_body;
  }
  // Connecting may take at most 15 seconds and never longer than the whole request: a timeout of 5
  // seconds gives 5 and 5, one of 60 seconds gives 15 and 60.
  req.timeouts = {.connect = std::min<std::chrono::milliseconds>(request.timeout, std::chrono::seconds(15)),
                  .total = request.timeout};
  req.max_response_bytes = http::kMaxSmallAnswerBytes;
  auto res = http::send(req);
  if (!res) {
    // A copy, since the request is const. Its views point into strings the caller's request keeps
    // alive until the error text is made.
    std::vector<std::string_view> secrets = request.secrets;
    if (request.bearer) secrets.push_back(*request.bearer);
    return fail(relay_unreachable(res.error(), secrets));
  }
  return std::move(*res);
}

}  // namespace pw::relay
