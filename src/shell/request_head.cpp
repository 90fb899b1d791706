/*
 * Decides from the raw bytes of a request head whether the request is served, and words the answer
 * for one that is not. The head is split into views of the caller's buffer and then checked in a
 * fixed order: host and origin, token, body framing, need for a token, body size. The first check
 * that fails gives the status and text; status 0 admits the request. No state is kept and no
 * socket touched, so the gate thread and the connection threads can judge heads at the same time.
 */
#include "shell/request_head.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "config/app_config.h"
#include "core/json.h"
#include "core/text.h"

namespace pw::shell {
namespace {

constexpr std::string_view kForeign = "Zugriff verweigert: fremder Host oder fremde Herkunft.";
constexpr std::string_view kNoToken = "Zugriff verweigert: Token fehlt oder ist ungültig.";
constexpr std::string_view kBadLength = "Ungültiger Aufruf: Die Länge des Inhalts ist unlesbar.";
constexpr std::string_view kBadHead = "Ungültiger Aufruf: Kopfzeilen unlesbar.";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool same_name(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

// The fields of a head that decide whether it is served.
struct Head {
  // Views into the head given to parse(), valid only as long as that buffer is.
  std::string_view method, target;
  std::optional<std::string_view> host, origin, authorization, transfer_encoding;
  // Every Content-Length is kept so that a repeated one is noticed; of the fields above only the
  // first value counts.
  std::vector<std::string_view> lengths;
};

// Fails only when the first line has no end or fewer than two spaces. For "GET /a?x=1 HTTP/1.1"
// the spaces are at 3 and 10, which gives the target "/a?x=1". The blank line that ends the head
// has no colon and is skipped.
std::optional<Head> parse(std::string_view head) {
  Head h;
  size_t line_end = head.find("\r\n");
  if (line_end == std::string_view::npos) return std::nullopt;
  const std::string_view request_line = head.substr(0, line_end);
  const size_t sp1 = request_line.find(' ');
  if (sp1 == std::string_view::npos) return std::nullopt;
  const size_t sp2 = request_line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return std::nullopt;
  h.method = request_line.substr(0, sp1);
  h.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  for (size_t at = line_end + 2; at < head.size();) {
    size_t end = head.find("\r\n", at);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view line = head.substr(at, end - at);
    at = end + 2;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;  // as the HTTP layer does: a line without a name is skipped
    const std::string_view name = line.substr(0, colon), value = trim(line.substr(colon + 1));
    const auto first = [&](std::optional<std::string_view>& field) {
      if (!field) field = value;
    };
    if (same_name(name, "Host")) first(h.host);
    else if (same_name(name, "Origin")) first(h.origin);
    else if (same_name(name, "Authorization")) first(h.authorization);
    else if (same_name(name, "Transfer-Encoding")) first(h.transfer_encoding);
    else if (same_name(name, "Content-Length")) h.lengths.push_back(value);
  }
  return h;
}

std::string_view reason(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

}  // namespace

std::optional<size_t> head_end(std::string_view received) {
  const size_t at = received.find("\r\n\r\n");
  if (at == std::string_view::npos) return std::nullopt;
  // Counts the blank line itself: "GET / HTTP/1.1" followed by it gives 14 + 4 = 18.
  return at + 4;
}

bool host_ok(std::string_view host, int port) {
  const std::string p = std::to_string(port);
  return host == "127.0.0.1:" + p || host == "localhost:" + p;
}

bool origin_ok(std::string_view origin, int port) {
  const std::string p = std::to_string(port);
  return origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p;
}

bool token_matches(std::string_view given, std::string_view token) {
  if (given.size() != token.size()) return false;
  // Goes through all bytes without stopping at the first difference, so the time taken does not
  // tell how much of the token was right.
  unsigned char diff = 0;
  for (size_t i = 0; i < given.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ token[i]);
  return diff == 0;
}

HeadVerdict judge_head(std::string_view head, const CallerRules& rules) {
  const auto refuse = [](int status, std::string_view text) { return HeadVerdict{status, std::string(text), false}; };
  const auto h = parse(head);
  if (!h) return refuse(400, kBadHead);
  // Host must be present, whereas Origin is checked only when sent, since browsers leave it out of
  // some requests.
  if (!h->host || !host_ok(*h->host, rules.port)) return refuse(403, kForeign);
  if (h->origin && !origin_ok(*h->origin, rules.port)) return refuse(403, kForeign);

  HeadVerdict verdict;
  // A wrong or missing token refuses nothing yet, as some requests need none. The query parameter
  // is tried second; it serves callers that cannot set a header, such as a browser's EventSource.
  if (h->authorization && h->authorization->starts_with("Bearer "))
    verdict.has_token = token_matches(h->authorization->substr(7), rules.token);
  if (!verdict.has_token)
    if (auto t = query_parameter(h->target, "token")) verdict.has_token = token_matches(*t, rules.token);

  // The length is read before anything else is decided on it: a body whose
  // framing cannot be read is refused whoever sends it.
  uint64_t length = 0;
  // Two lengths are refused even when they agree.
  if (h->lengths.size() > 1) return refuse(400, kBadLength);
  if (h->lengths.size() == 1) {
    const std::string_view text = h->lengths.front();
    // The whole text must be digits that fit 64 bits: "12x" stops before its end, "-1" does not
    // parse, and a larger number reports an overflow.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return refuse(400, kBadLength);
  }
  // Only plain "chunked" is accepted, and never beside a Content-Length, because the two could put
  // the end of the body in different places.
  const bool chunked = h->transfer_encoding.has_value();
  if (chunked && (!same_name(*h->transfer_encoding, "chunked") || !h->lengths.empty()))
    return refuse(400, kBadLength);

  const std::string_view path = h->target.substr(0, h->target.find('?'));
  // A body needs the token whatever the method or path: GET /index.html with length 0 is served
  // without one, with length 5 it gets 401.
  const bool needs_token = path.starts_with("/ipc/") || path == "/events" || length > 0 || chunked ||
                           (h->method != "GET" && h->method != "HEAD");
  if (needs_token && !verdict.has_token) return refuse(401, kNoToken);
  // Reached with a length above 0 only by callers with the token, so others get 401 and not the
  // size limit.
  if (length > kMaxBodyBytes)
    return refuse(413, fmt::format("Aufruf zu groß: höchstens {} MiB.", kMaxBodyBytes / (1024 * 1024)));
  return verdict;
}

std::string refusal_message(int status, std::string_view text) {
  // The text becomes a JSON string, quotes included. Content-Length is taken from this encoded
  // form and counts bytes, which matters because an umlaut takes more than one byte in UTF-8.
  const std::string body = json_string(std::string(text));
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: {}\r\n"
      "Content-Security-Policy: {}\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-store\r\n"
      "Connection: close\r\n\r\n{}",
      status, reason(status), body.size(), config::kContentSecurityPolicy, body);
}

}  // namespace pw::shell
