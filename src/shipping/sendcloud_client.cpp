/*
 * Talks to the Sendcloud HTTP API: it builds a client from the stored keys, sends requests with
 * Basic authorization and turns replies into JSON or German messages for the seller. Loading a
 * client copies the keys, base URL and current timeout into it. Requests then go through
 * send_sendcloud, and their replies through check_sendcloud_response, which takes the wording of a
 * refusal from extract_sendcloud_error. Calls that change something at Sendcloud use
 * post_sendcloud_change, which also tells a clear refusal from an outcome that stays open. Reply
 * text and transport errors have the client's secrets blanked before they are quoted or logged.
 */
#include "shipping/sendcloud_client.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "core/base_url.h"
#include "core/json.h"
#include "core/text.h"
#include "db/settings_store.h"
#include "ebay/api_reply.h"
#include "logging/log.h"
#include "system/base64.h"
#include "system/credential_store.h"

namespace pw::shipping {
namespace {

constexpr logging::Target kLog{"shipping::sendcloud"};
// Process-wide and read when a client is loaded, so a change reaches only clients loaded
// afterwards; 90'000 ms are 90 seconds.
std::atomic<int64_t> g_timeout_ms{90'000};

// Warns once per value, not on every request.
void warn_ignored_base(const std::string& value) {
  // Remembers just the latest ignored value under the mutex: A, A, B logs twice, and a return to A
  // logs again. The message names the variable but not its value.
  static std::mutex mutex;
  static std::string warned;
  std::lock_guard lock(mutex);
  if (warned == value) return;
  warned = value;
  logging::warn(kLog, "{} ignoriert: nur eine Adresse auf diesem Rechner (Loopback) ist erlaubt.",
                kSendcloudUrlVariable);
}

// The views borrow from the given strings, so the vector must outlive their use. A temporary from
// secrets() lasts until the end of the full expression, which is enough for a redact call inside
// it.
std::vector<std::string_view> views(const std::vector<std::string>& texts) { return {texts.begin(), texts.end()}; }

// An error detail quoted into a message: enough for any real refusal, while
// a reply that lists thousands of errors cannot grow a message without end.
constexpr size_t kDetailChars = 1000;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

// An unset or empty variable leaves the endpoint as it was. A refused value does too, after a
// warning, so requests keep going to the address already configured.
void apply_sendcloud_url_variable(Endpoints& endpoints) {
  if (const char* value = std::getenv(std::string(kSendcloudUrlVariable).c_str()); value && *value) {
    // Only a server on this computer may stand in for Sendcloud: nothing
    // outside can redirect the keys to another host.
    if (http::is_loopback_url(value))
      endpoints.sendcloud = std::string(strip_trailing_slashes(value));
    else
      warn_ignored_base(value);
  }
}

std::chrono::milliseconds sendcloud_timeout() { return std::chrono::milliseconds(g_timeout_ms.load()); }

// Saves the value in force and puts it back on destruction. Nested scopes must therefore end in
// reverse order, or an outer value is restored too early.
ScopedSendcloudTimeout::ScopedSendcloudTimeout(std::chrono::milliseconds timeout) : saved_(sendcloud_timeout()) {
  g_timeout_ms.store(timeout.count());
}
ScopedSendcloudTimeout::~ScopedSendcloudTimeout() { g_timeout_ms.store(saved_.count()); }

std::string SendcloudClient::authorization() const { return http::basic_authorization(public_key, secret_key); }

// The forms in which the secret key can turn up in a quoted text: bare, inside the encoded key
// pair, and as the complete header value. Whoever logs or shows text from a reply passes this list
// to the redaction.
std::vector<std::string> SendcloudClient::secrets() const {
  std::string pair = public_key + ":" + secret_key;
  return {secret_key, system::base64_encode(pair), authorization()};
}

Result<std::string> read_sendcloud_public_key(db::Connection& conn) {
  auto key = read_setting(conn, "sendcloud_public_key");
  if (!key)
    return fail(AppError::other(
        "Sendcloud ist nicht eingerichtet. Public Key und Secret Key in den Einstellungen hinterlegen."));
  return *key;
}

Result<SendcloudClient> load_sendcloud_client(const Endpoints& endpoints, std::string public_key) {
  auto secret = system::secret_get("sendcloud_secret_key");
  if (!secret) return fail(secret.error());
  // Two layers: the outer result fails when the credential store cannot be read, the inner one is
  // empty when no secret is stored. Each gets its own message.
  if (!*secret)
    return fail(AppError::other("Sendcloud-Secret-Key fehlt im Schlüsselbund. In den Einstellungen hinterlegen."));
  SendcloudClient client;
  client.public_key = std::move(public_key);
  client.secret_key = std::move(**secret);  // an empty stored secret is sent as it is
  client.base_url = endpoints.sendcloud;
  // One value limits both the connection phase and the whole request, so a slow connect uses up
  // the time left for the answer.
  client.timeouts = {.connect = sendcloud_timeout(), .total = sendcloud_timeout()};
  return client;
}

Result<SendcloudClient> load_sendcloud_client(db::Db& db, const Endpoints& endpoints) {
  std::string public_key;
  {
    // The connection is held just for this block, so other users of the database need not wait
    // while the credential store is asked for the secret.
    auto conn = db.lock();
    auto key = read_sendcloud_public_key(*conn);
    if (!key) return fail(key.error());
    public_key = std::move(*key);
  }
  return load_sendcloud_client(endpoints, std::move(public_key));
}

// Returns the reply or the raw transport error, without judging the HTTP status; callers need
// timed_out and the status for their own decisions. A null body sends neither content nor a
// Content-Type header.
std::expected<http::Response, http::TransportError> send_sendcloud(const SendcloudClient& client,
                                                                   std::string_view method,
                                                                   std::string_view path_and_query,
                                                                   std::vector<http::Header> headers,
                                                                   const nlohmann::json* body) {
  http::Request req;
  req.method = std::string(method);
  req.url = client.base_url + std::string(path_and_query);
  req.headers = std::move(headers);
  req.headers.emplace_back("Authorization", client.authorization());
  if (body) {
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = to_compact(*body);
  }
  req.timeouts = client.timeouts;
  return http::send(req);
}

Result<nlohmann::json> post_sendcloud_json(const SendcloudClient& client, std::string_view path,
                                           const nlohmann::json& body, std::string_view operation) {
  auto reply = send_sendcloud(client, "POST", path, {}, &body);
  if (!reply) return fail(map_sendcloud_send_error(reply.error(), client.secrets()));
  return check_sendcloud_response(*reply, operation, client.secrets());
}

// The flag in ChangeFailure says whether the change may have been made all the same. No answer,
// any 5xx and an unreadable 2xx set it, each with a short cause; other statuses are clear
// refusals. So 503 gives true with "HTTP 503 vom Gateway vor Sendcloud", 500 gives true with "HTTP
// 500 von Sendcloud", and 409 gives false. Setting it to false for an open outcome could lead to a
// second purchase.
std::expected<nlohmann::json, ChangeFailure> post_sendcloud_change(const SendcloudClient& client, std::string_view path,
                                                                   const nlohmann::json& body,
                                                                   std::string_view operation) {
  auto reply = send_sendcloud(client, "POST", path, {}, &body);
  if (!reply) {
    // Without an answer nobody knows whether the request arrived, so every transport error counts
    // as open, not just the timeout.
    const AppError error = map_sendcloud_send_error(reply.error(), client.secrets());
    const std::string cause = reply.error().timed_out
                                  ? std::string("Zeitüberschreitung")
                                  : http::redact(repair_utf8(reply.error().message), views(client.secrets()));
    return std::unexpected(ChangeFailure{error, true, cause});
  }
  auto checked = check_sendcloud_response(*reply, operation, client.secrets());
  if (checked) return std::move(*checked);
  // A server error says nothing about whether the change was made: a
  // gateway (502, 503, 504) may have given up while Sendcloud went on, and
  // Sendcloud itself can fail after the carrier made the label (500).
  if (reply->status >= 500 && reply->status <= 599)
    return std::unexpected(ChangeFailure{
        checked.error(), true,
        reply->status >= 502 && reply->status <= 504 ? fmt::format("HTTP {} vom Gateway vor Sendcloud", reply->status)
                                                     : fmt::format("HTTP {} von Sendcloud", reply->status)});
  const bool success_status = reply->status >= 200 && reply->status <= 299;
  // The status goes along so that the caller can tell a 409, a reference already taken, from other
  // refusals.
  if (!success_status) return std::unexpected(ChangeFailure{checked.error(), false, {}, reply->status});
  // A 2xx means the request was accepted, but its result cannot be read. The body is logged
  // because the error message holds no more than the parser's complaint.
  log_unreadable_reply(operation, reply->status, reply->body, client.secrets());
  return std::unexpected(ChangeFailure{checked.error(), true, "Antwort unlesbar"});
}

// Walks the entries of the Link header until one is marked as next, and returns the decoded cursor
// from its target: a query of cursor=a%3D yields "a=". A missing header, a malformed entry before
// the match or an empty cursor reads as no further page.
std::optional<std::string> next_page_cursor(const http::Response& reply) {
  const auto link = reply.header("Link");
  if (!link) return std::nullopt;
  // Entries are separated by commas outside the angle brackets.
  std::string_view rest = *link;
  while (!rest.empty()) {
    const size_t open = rest.find('<');
    if (open == std::string_view::npos) return std::nullopt;
    const size_t close = rest.find('>', open);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view target = rest.substr(open + 1, close - open - 1);
    // The search starts behind the closing bracket, so a comma within the target does not split
    // the entry.
    const size_t next_entry = rest.find(',', close);
    const std::string_view params = rest.substr(close + 1, next_entry == std::string_view::npos ? rest.npos
                                                                                              : next_entry - close - 1);
    // Moves on before the rel test, so that the continue below cannot loop on the same entry.
    rest = next_entry == std::string_view::npos ? std::string_view{} : rest.substr(next_entry + 1);
    // Lower case serves the comparison alone; the cursor is cut from the untouched target because
    // its case may matter.
    const std::string lower = ascii_lower(params);
    if (!contains(lower, "rel=\"next\"") && !contains(lower, "rel=next")) continue;
    const auto raw = query_parameter(target, "cursor");
    if (!raw) return std::nullopt;
    std::string cursor = percent_decode(*raw);
    if (cursor.empty()) return std::nullopt;
    return cursor;
  }
  return std::nullopt;
}

void log_unreadable_reply(std::string_view operation, int status, std::string_view body,
                          const std::vector<std::string>& secrets) {
  // Redaction comes before the clipping: a cut through a secret would leave a piece that no longer
  // matches. A status of 0 or less is logged as "2xx".
  logging::error(kLog, "{}: unlesbare Antwort von Sendcloud (HTTP {}): {}", operation,
                 status > 0 ? std::to_string(status) : std::string("2xx"),
                 clip_text(http::redact(repair_utf8(body), views(secrets)), kLoggedReplyChars));
}

Result<nlohmann::json> get_sendcloud_json(const SendcloudClient& client, std::string_view path,
                                          std::string_view operation) {
  auto reply = send_sendcloud(client, "GET", path);
  if (!reply) return fail(map_sendcloud_send_error(reply.error(), client.secrets()));
  return check_sendcloud_response(*reply, operation, client.secrets());
}

AppError map_sendcloud_send_error(const http::TransportError& error, const std::vector<std::string>& secrets) {
  if (error.timed_out)
    return AppError::other(
        "Sendcloud antwortet nicht (Carrier-Backends sind manchmal langsam). Bitte erneut versuchen.");
  return AppError::other(fmt::format("Sendcloud ist nicht erreichbar ({}). Bitte Internetverbindung prüfen.",
                                     http::redact(repair_utf8(error.message), views(secrets))));
}

// Any 2xx must hold readable JSON. For the rest, known phrases in the error text win over the
// status: a 402 saying "insufficient balance" gets the balance message, not the general one for
// 402.
Result<nlohmann::json> check_sendcloud_response(const http::Response& reply, std::string_view operation,
                                                const std::vector<std::string>& secrets) {
  if (reply.status >= 200 && reply.status <= 299) {
    auto doc = read_json(reply.body);
    if (!doc) return fail(AppError::other(fmt::format("Unerwartete Antwort von Sendcloud ({}).", doc.error())));
    return std::move(*doc);
  }
  // Already redacted and shortened, so the phrase checks below see just this part of a long reply.
  const std::string detail = extract_sendcloud_error(reply.body, secrets);
  const std::string lower = ascii_lower(detail);
  // The account problems the seller must fix at Sendcloud come first: they
  // arrive under various status codes.
  if (contains(lower, "payment method") || contains(lower, "no valid payment"))
    return fail(AppError::other(
        "Im Sendcloud-Konto ist kein Zahlungsmittel hinterlegt — ohne das verkauft Sendcloud keine kostenpflichtigen "
        "Labels. Bei Sendcloud anmelden → Einstellungen → Finanzen → Kreditkarte oder Lastschrift eintragen, dann hier "
        "erneut „Label kaufen“."));
  // "insufficient" alone is not enough: a 403 with "insufficient permissions" falls through to the
  // message about the keys.
  if (contains(lower, "insufficient") &&
      (contains(lower, "balance") || contains(lower, "credit") || contains(lower, "funds")))
    return fail(AppError::other(
        "Das Sendcloud-Guthaben reicht für dieses Label nicht aus. Im Sendcloud-Konto unter Finanzen aufladen."));
  if (contains(lower, "carrier") &&
      (contains(lower, "not activated") || contains(lower, "not enabled") || contains(lower, "not available")))
    return fail(AppError::other(fmt::format(
        "{}: Dieser Paketdienst ist in deinem Sendcloud-Konto nicht freigeschaltet. Bei Sendcloud unter Versand → "
        "Versanddienstleister einschalten.",
        operation)));
  switch (reply.status) {
    case 401:
    case 403:
      return fail(AppError::other(
          "Sendcloud lehnt die Zugangsdaten ab. Public Key und Secret Key in den Einstellungen prüfen."));
    case 402:
      return fail(AppError::other(
          "Sendcloud-Guthaben oder Plan reicht nicht aus. Im Sendcloud-Konto aufladen bzw. Plan prüfen."));
    case 404:
      return fail(AppError::other(fmt::format("{}: Sendcloud kennt diese Sendung nicht mehr.", operation)));
    case 409:
      return fail(AppError::other(fmt::format("{}: Sendcloud meldet einen Konflikt — {}", operation, detail)));
    default:
      return fail(AppError::other(fmt::format("{} fehlgeschlagen (HTTP {}): {}", operation, reply.status, detail)));
  }
}

// Looks for the wording in three steps: the entries of "errors", then a single message or detail,
// then the raw body. An entry with the message "too heavy" and the pointer "/weight" becomes
// "/weight: too heavy"; several are joined with " · ".
std::string extract_sendcloud_error(std::string_view body, const std::vector<std::string>& secrets) {
  // The first 300 characters, secrets blanked out before the cut.
  const auto raw = [&] { return ebay::quoted_reply(body, views(secrets)); };
  auto read = read_json(body);
  if (!read) return raw();
  const nlohmann::json& doc = *read;
  std::vector<std::string> entries;
  if (doc.is_object()) {
    if (auto errors = doc.find("errors"); errors != doc.end() && errors->is_array()) {
      for (const auto& e : *errors) {
        auto text = string_member(e, "message");
        if (!text) text = string_member(e, "detail");
        if (!text || text->empty()) continue;
        auto pointer = string_member(member(e, "source"), "pointer");
        if (!pointer) pointer = string_member(e, "pointer");
        entries.push_back(pointer && !pointer->empty() ? *pointer + ": " + *text : *text);
      }
    }
  }
  // Also reached when "errors" is there but no entry had a usable text.
  if (entries.empty()) {
    auto text = string_member(doc, "message");
    if (!text) text = string_member(member(doc, "error"), "message");
    if (!text) text = string_member(doc, "detail");
    if (!text) return raw();
    return clip_text(http::redact(*text, views(secrets)), kDetailChars);
  }
  std::string out;
  for (const auto& entry : entries) {
    if (!out.empty()) out += " · ";
    out += entry;
  }
  return clip_text(http::redact(out, views(secrets)), kDetailChars);
}

// Asks for the shipping options of a 1 kg parcel within Germany, which needs working keys but buys
// nothing. Any readable 2xx reply counts as success, even one that lists no options.
Status check_sendcloud_connection(const SendcloudClient& client) {
  nlohmann::json parcel = nlohmann::json::object();
  parcel["weight"] = {{"value", "1.000"}, {"unit", "kg"}};
  nlohmann::json body = nlohmann::json::object();
  body["from_country_code"] = "DE";
  body["to_country_code"] = "DE";
  body["parcels"] = nlohmann::json::array({parcel});
  body["calculate_quotes"] = true;
  auto reply = post_sendcloud_json(client, "/shipping-options", body, "Verbindungsprüfung");
  if (!reply) return fail(reply.error());
  return {};
}

}  // namespace pw::shipping
