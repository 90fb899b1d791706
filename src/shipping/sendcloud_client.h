#pragma once
// The Sendcloud API client (version 3): built from the stored key pair for
// one operation and dropped with it. Every request authenticates with HTTP
// Basic, has a time-out, follows no redirect, and every failure becomes one
// German sentence that names the fix where the cause is known.
//
// The secret key and the Basic header never reach the log or a message: texts
// quoted from Sendcloud have both blanked out.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "app/endpoints.h"
#include "core/app_error.h"
#include "core/json.h"
#include "db/db.h"
#include "db/sqlite.h"
#include "system/http_client.h"

namespace pw::shipping {

namespace http = system::http;

// PARCELWREN_SENDCLOUD_URL replaces Sendcloud's API base in `endpoints`
// (trailing "/" removed) when it names a loopback address (a local test
// server, http or https); any other value is ignored with a warning in the
// log. The start-up applies it to the App's endpoints.
inline constexpr std::string_view kSendcloudUrlVariable = "PARCELWREN_SENDCLOUD_URL";
void apply_sendcloud_url_variable(Endpoints& endpoints);

// Every request's time-out: 90 s, since carrier back-ends are slow. Tests
// shorten it for as long as a ScopedSendcloudTimeout lives.
std::chrono::milliseconds sendcloud_timeout();
class ScopedSendcloudTimeout {
 public:
  explicit ScopedSendcloudTimeout(std::chrono::milliseconds timeout);
  ~ScopedSendcloudTimeout();
  ScopedSendcloudTimeout(const ScopedSendcloudTimeout&) = delete;
  ScopedSendcloudTimeout& operator=(const ScopedSendcloudTimeout&) = delete;

 private:
  std::chrono::milliseconds saved_;
};

struct SendcloudClient {
  std::string public_key;
  std::string secret_key;
  std::string base_url;  // no "/" at the end
  http::Timeouts timeouts;

  std::string authorization() const;
  // The texts to blank out of anything quoted from a reply.
  std::vector<std::string> secrets() const;
};

// The stored public key, read under the caller's Db lock; a missing or empty
// one fails with the "nicht eingerichtet" message.
Result<std::string> read_sendcloud_public_key(db::Connection& conn);
// Reads the secret key from the credential store (so: never under the Db
// lock) and builds the client for Sendcloud's base in `endpoints`. A missing
// entry fails with its own message.
Result<SendcloudClient> load_sendcloud_client(const Endpoints& endpoints, std::string public_key);
// Both steps for an operation that reads nothing else first: Db's lock is
// held for the public key only.
Result<SendcloudClient> load_sendcloud_client(db::Db& db, const Endpoints& endpoints);

// One request to base_url + path_and_query (ids in it already encoded) with
// the Basic header; a JSON body is sent compactly with its content type.
std::expected<http::Response, http::TransportError> send_sendcloud(const SendcloudClient& client,
                                                                   std::string_view method,
                                                                   std::string_view path_and_query,
                                                                   std::vector<http::Header> headers = {},
                                                                   const nlohmann::json* body = nullptr);

// POST of a JSON body / GET; the reply judged by check_sendcloud_response.
Result<nlohmann::json> post_sendcloud_json(const SendcloudClient& client, std::string_view path,
                                           const nlohmann::json& body, std::string_view operation);
Result<nlohmann::json> get_sendcloud_json(const SendcloudClient& client, std::string_view path,
                                          std::string_view operation);

// A failed request that changes something at Sendcloud (a purchase, a
// booking, a cancellation). Without a readable answer (time-out, broken
// connection, any 5xx: Sendcloud or a gateway before it can fail after the
// carrier acted; a success status with an unreadable body) the change may
// have been made all the same.
struct ChangeFailure {
  AppError error;           // the message as for any other request
  bool maybe_done = false;  // no readable answer came
  std::string cause;        // with maybe_done: what went wrong, in a few words
  int status = 0;           // the HTTP status of a clear refusal, or 404 of a question about a shipment
                            // Sendcloud no longer holds
};
std::expected<nlohmann::json, ChangeFailure> post_sendcloud_change(const SendcloudClient& client, std::string_view path,
                                                                   const nlohmann::json& body,
                                                                   std::string_view operation);

// The cursor of the next page that a v3 list answer announces in its Link
// header (`<…?cursor=…>; rel="next"`), percent-escapes undone; none on the
// last page. Only the cursor is taken: the next page is asked for under our
// own base, never at an address an answer names.
std::optional<std::string> next_page_cursor(const http::Response& reply);

// A success answer that cannot be read although Sendcloud may have acted on
// it: logged as an error with its body cut to kLoggedReplyChars (status 0:
// some success status).
inline constexpr size_t kLoggedReplyChars = 4096;
void log_unreadable_reply(std::string_view operation, int status, std::string_view body,
                          const std::vector<std::string>& secrets);

// A request that got no answer: the time-out text or the unreachable text.
AppError map_sendcloud_send_error(const http::TransportError& error, const std::vector<std::string>& secrets = {});
// A 2xx reply's body as JSON (broken UTF-8 repaired first), else the message
// of the first matching rule: keywords of the detail before status codes.
Result<nlohmann::json> check_sendcloud_response(const http::Response& reply, std::string_view operation,
                                                const std::vector<std::string>& secrets = {});
// The readable text of a Sendcloud error body: the entries of "errors"
// ("pointer: message"), else a top-level message, else the first 300
// characters of the body. The secrets are blanked out of the text.
std::string extract_sendcloud_error(std::string_view body, const std::vector<std::string>& secrets = {});

// One fixed shipping-options request: success means the keys are accepted.
Status check_sendcloud_connection(const SendcloudClient& client);

}  // namespace pw::shipping
