#pragma once
// Outgoing HTTP for the servers on the internet (eBay, Sendcloud, the relay),
// over libcurl. Every call has a connect and a whole-request time-out, TLS
// is always verified, and redirects are never followed: a 3xx comes back as
// the answer, so credentials never travel on to another host.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pw::system::http {

using Header = std::pair<std::string, std::string>;
using FormPairs = std::vector<std::pair<std::string, std::string>>;

struct Timeouts {
  std::chrono::milliseconds connect{15'000};
  std::chrono::milliseconds total{60'000};
};

// The most of an answer's body that is read (after decompression): no
// server's answer may take the program's memory with it.
inline constexpr size_t kMaxResponseBytes = 64 * 1024 * 1024;
// The most for endpoints whose documented answers are a few hundred bytes
// (the relay's, eBay's token endpoint and tracking upload): anything longer
// is no answer of theirs and is not read on.
inline constexpr size_t kMaxSmallAnswerBytes = 1024 * 1024;

struct Request {
  std::string method = "GET";  // GET, POST, PUT, PATCH, DELETE, HEAD
  std::string url;
  std::vector<Header> headers;
  std::string body;  // sent as is; set Content-Type among the headers
  Timeouts timeouts;
  size_t max_response_bytes = kMaxResponseBytes;  // a longer answer is a TransportError
  // A transfer that receives no byte for this long fails (TransportError
  // with `stalled`), however long its whole-request time-out: a download
  // that stopped in the middle must not hold its caller for many minutes.
  std::optional<std::chrono::milliseconds> stall_limit;
  // For downloads that show progress: on_start once before the first bytes
  // of the body, with the length the server announced (none without one),
  // then on_chunk with the length of each piece as it arrives.
  std::function<void(std::optional<uint64_t> length)> on_start;
  std::function<void(size_t chunk)> on_chunk;
};

struct Response {
  int status = 0;
  std::vector<Header> headers;  // of the final answer, in the order received
  std::string body;
  // The first header of that name (ASCII case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

// A request that got no answer (or could not be built): what went wrong, in
// German with what to do, as the seller reads it.
struct TransportError {
  std::string message;
  bool timed_out = false;  // the connect or whole-request time-out ran out
  bool stalled = false;    // no byte arrived within the request's stall limit
  bool stopped = false;    // the program is ending: the stop was requested
};

// Sends the request and waits for the whole answer on the calling thread.
// The wait ends at once (error "abgebrochen", `stopped`) when the calling
// thread's stop (StopScope) is requested.
std::expected<Response, TransportError> send(const Request& request);

// The German words for a failed transfer of libcurl's result code `curl_code`,
// with what the seller can do; a code without words of its own is named by number.
std::string transport_error_text(int curl_code);

// Transfers of the calling thread watch `stop` while the scope lasts: the
// program's workers set it, so that every outside call ends at once when the
// program is asked to end, without each caller passing a token along.
// Scopes nest; the inner one holds until it ends.
class StopScope {
 public:
  explicit StopScope(std::stop_token stop);
  ~StopScope();
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;

 private:
  std::stop_token previous_;
};
// The stop that transfers of the calling thread watch (none outside a scope).
std::stop_token current_stop();

// One path segment: everything but A-Z a-z 0-9 - . _ ~ becomes %XX ("/" too).
std::string encode_path_segment(std::string_view text);
// application/x-www-form-urlencoded, for query values and form bodies: a
// space becomes "+", every byte but A-Z a-z 0-9 * - . _ becomes %XX.
std::string form_encode(std::string_view text);
// "k1=v1&k2=v2", both sides form-encoded, in the given order.
std::string form_body(const FormPairs& pairs);

// "401 Unauthorized"; "599 <unknown status code>" without a standard phrase.
std::string status_line(int status);

// "Basic " and the Base64 of "user:password" (HTTP Basic, RFC 7617).
std::string basic_authorization(std::string_view user, std::string_view password);

// True for http and https addresses whose host is a loopback host
// (localhost, 127.0.0.0/8, ::1).
bool is_loopback_url(std::string_view url);
// True for https addresses and for http to a loopback host (localhost,
// 127.0.0.0/8, ::1); false for everything else, unparsable addresses included.
bool https_or_loopback(std::string_view url);

// The text with each secret (at least 4 bytes long) replaced by "***", also
// in its form-encoded and JSON-escaped spellings: servers echo what they got.
std::string redact(std::string_view text, const std::vector<std::string_view>& secrets);

}  // namespace pw::system::http
