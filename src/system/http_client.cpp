/*
 * Sends a request through libcurl, gathers the whole answer in memory, and supplies the text work
 * around it: encoding, status phrases, address checks and blanking out secrets. send() prepares an
 * easy handle with configure() and lets drive() run it on the calling thread, while the two
 * callbacks fill the Response through a shared Collected. A stop arrives by a thread-local token
 * that StopScope sets, so it reaches only transfers started on that thread. Transport failures
 * come back as TransportError, whereas an HTTP error status is an ordinary Response.
 */
#include "system/http_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/text.h"
#include "system/base64.h"
#include "system/http_transfer.h"
#include "system/memory_return.h"

namespace pw::system::http {
namespace {

// ASCII only and independent of the locale, unlike std::isalnum; bytes of a UTF-8 letter therefore
// count as neither letter nor digit.
bool is_alnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The byte must be unsigned, or the shift could give a negative index. "/" is 0x2F and becomes
// "%2F".
void append_percent(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

// A header line may not carry a line break or NUL: that would smuggle a
// second header (or request) into the one sent.
bool header_part_ok(std::string_view s) {
  // The length 3 is spelled out because a view made from the bare literal would end before its
  // NUL.
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// What the curl callbacks reach through their user pointer. It only points at the request and the
// response, so both must outlive the transfer.
struct Collected {
  Response* response;
  const Request* request;
  CURL* handle = nullptr;
  bool started = false;
  bool too_large = false;
  // When the last byte of the answer (head or body) arrived; the start of
  // the transfer before the first. The stall limit counts from here.
  std::chrono::steady_clock::time_point last_byte = std::chrono::steady_clock::now();
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* collected = static_cast<Collected*>(user);
  const Request& request = *collected->request;
  const size_t n = size * count;
  collected->last_byte = std::chrono::steady_clock::now();
  // Tested before the append, so the body never grows past the limit. curl has already unpacked
  // the data here, so the limit applies to the unpacked size.
  if (collected->response->body.size() + n > request.max_response_bytes) {
    collected->too_large = true;
    return 0;  // curl ends the transfer with a write error
  }
  if (!collected->started) {
    collected->started = true;
    // Stays -1 when the server announced no length, and on_start then gets none. The length can be
    // asked for here because the head is complete before the first piece of body.
    curl_off_t length = -1;
    curl_easy_getinfo(collected->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // Room for the announced length at once: growing the text piece by
    // piece would hold it twice at each step.
    if (length > 0) collected->response->body.reserve(std::min<uint64_t>(uint64_t(length), request.max_response_bytes));
    if (request.on_start) request.on_start(length >= 0 ? std::optional<uint64_t>(uint64_t(length)) : std::nullopt);
  }
  collected->response->body.append(data, n);
  if (request.on_chunk) request.on_chunk(n);
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  static_cast<Collected*>(user)->last_byte = std::chrono::steady_clock::now();
  auto& headers = static_cast<Collected*>(user)->response->headers;
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    headers.clear();  // an interim answer (1xx) came before; keep the final one's only
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    // Repeated headers stay separate entries in the order received, with the name's case as sent;
    // Response::header deals with the case.
    headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  // curl takes any other number as a failure and ends the transfer, so even ignored lines report
  // their full size.
  return size * count;
}

std::optional<std::string> url_part(CURLU* u, CURLUPart part) {
  char* raw = nullptr;
  // curl allocates the text it returns; the owner below releases it even if building the string
  // throws.
  if (curl_url_get(u, part, &raw, 0) != CURLUE_OK || !raw) return std::nullopt;
  std::unique_ptr<char, CurlFree> owned(raw);
  return std::string(raw);
}

// Decides on the spelling alone and resolves no name, so another host name that happens to point
// at this machine is refused.
bool loopback_host(std::string_view host) {
  if (ascii_iequal(host, "localhost") || host == "[::1]") return true;
  // Dotted IPv4 (curl normalizes other spellings) with first octet 127.
  int parts = 0;
  size_t pos = 0;
  int first = -1;
  // The "<=" lets an empty last part be examined: "127.0.0." reaches pos 8, equal to its size,
  // finds no digits there and is refused.
  while (pos <= host.size()) {
    size_t end = host.find('.', pos);
    if (end == std::string_view::npos) end = host.size();
    int v = -1;
    auto [p, ec] = std::from_chars(host.data() + pos, host.data() + end, v);
    // The whole part must be a number, so "127.example.org" fails at its second part. The test for
    // v < 0 is needed because from_chars accepts a minus sign.
    if (ec != std::errc() || p != host.data() + end || v < 0 || v > 255) return false;
    if (parts == 0) first = v;
    ++parts;
    pos = end + 1;
  }
  return parts == 4 && first == 127;
}

// libcurl's own texts are English and name its internals; the seller reads
// these instead, so each says what happened and what to do.
struct TransportWords {
  CURLcode code;
  std::string_view text;
};
// Codes not listed get the numbered sentence in transport_error_text.
constexpr TransportWords kTransportWords[] = {
    {CURLE_COULDNT_RESOLVE_HOST, "Adresse nicht auflösbar — Internetverbindung prüfen"},
    {CURLE_COULDNT_RESOLVE_PROXY, "Proxy-Adresse nicht auflösbar — Proxy-Einstellung und Internetverbindung prüfen"},
    {CURLE_COULDNT_CONNECT, "Server nicht erreichbar — Internetverbindung prüfen, sonst später erneut versuchen"},
    {CURLE_OPERATION_TIMEDOUT, "Zeitüberschreitung — der Dienst antwortet nicht, bitte später erneut versuchen"},
    {CURLE_SSL_CONNECT_ERROR, "Sichere Verbindung fehlgeschlagen — Netzwerk und Systemzeit prüfen"},
    {CURLE_PEER_FAILED_VERIFICATION,
     "Zertifikat des Servers nicht vertrauenswürdig — Systemzeit prüfen; in fremden Netzen (Hotel, Firma) stört oft ein Filter"},
    {CURLE_SSL_CACERT_BADFILE, "Zertifikatsspeicher des Systems nicht lesbar — Paket ca-certificates installieren"},
    {CURLE_SEND_ERROR, "Verbindung beim Senden abgebrochen — Internetverbindung prüfen und erneut versuchen"},
    {CURLE_RECV_ERROR, "Verbindung beim Empfangen abgebrochen — Internetverbindung prüfen und erneut versuchen"},
    {CURLE_GOT_NOTHING, "Server hat ohne Antwort aufgelegt — bitte später erneut versuchen"},
    {CURLE_URL_MALFORMAT, "Adresse ungültig — Schreibweise prüfen"},
    {CURLE_UNSUPPORTED_PROTOCOL, "Adresse ungültig — sie muss mit https:// beginnen"},
    {CURLE_PARTIAL_FILE, "Antwort unvollständig — Verbindung abgebrochen, bitte erneut versuchen"},
    {CURLE_OUT_OF_MEMORY, "Zu wenig Arbeitsspeicher — andere Programme schließen und erneut versuchen"},
};

// A default token can never report a stop, so transfers on a thread without a StopScope run until
// they end by themselves.
thread_local std::stop_token t_stop;

// One easy handle inside a multi handle of its own, taken out again before
// either is freed.
struct SingleTransfer {
  CURLM* multi;
  CURL* easy;
  explicit SingleTransfer(CURL* e) : multi(curl_multi_init()), easy(e) {
    // multi may be null here; the caller has to check it before driving the transfer.
    if (multi) curl_multi_add_handle(multi, easy);
  }
  ~SingleTransfer() {
    if (!multi) return;
    curl_multi_remove_handle(multi, easy);
    curl_multi_cleanup(multi);
  }
  SingleTransfer(const SingleTransfer&) = delete;
  SingleTransfer& operator=(const SingleTransfer&) = delete;
};

enum class Interruption { None, Stopped, Stalled };
// result means something only while interrupted is None; the other two cases carry CURLE_OK merely
// as a filler.
struct Outcome {
  CURLcode result = CURLE_OK;
  Interruption interrupted = Interruption::None;
};

// Drives the transfer to its end on the calling thread. The wait for the
// socket is woken at once by a stop; the stall limit is checked at least
// once a second, and sooner when it is about to run out.
Outcome drive(const SingleTransfer& t, std::stop_token stop, std::optional<std::chrono::milliseconds> stall_limit,
              const std::chrono::steady_clock::time_point& last_byte) {
  using namespace std::chrono;
  // Runs on the thread that requests the stop, or right here if the stop came earlier.
  // curl_multi_wakeup is made for calls from another thread, and the callback's destructor waits
  // for a running call, so multi is still alive when it is used.
  std::stop_callback wake(stop, [multi = t.multi] { curl_multi_wakeup(multi); });
  while (true) {
    int running = 0;
    curl_multi_perform(t.multi, &running);
    int left = 0;
    // Read before the stop is checked, so a transfer that finished in the same round still
    // delivers its result.
    while (CURLMsg* msg = curl_multi_info_read(t.multi, &left))
      if (msg->msg == CURLMSG_DONE) return {msg->data.result, Interruption::None};
    if (stop.stop_requested()) return {CURLE_OK, Interruption::Stopped};
    int wait_ms = 1000;
    if (stall_limit) {
      const auto quiet = steady_clock::now() - last_byte;
      if (quiet >= *stall_limit) return {CURLE_OK, Interruption::Stalled};
      // Rounded up and kept within 1 to 1000 ms. With 0.3 ms left it waits 1 ms; rounding down
      // would give 0 and make the loop spin until the limit passed.
      wait_ms = static_cast<int>(std::clamp<int64_t>(ceil<milliseconds>(*stall_limit - quiet).count(), 1, 1000));
    }
    // Returns early on socket activity, on a wake-up or when one of curl's own timers is due, so
    // the connect and total time-outs do not wait for the full second.
    curl_multi_poll(t.multi, nullptr, 0, wait_ms, nullptr);
  }
}

std::string stall_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  // 30000 ms reads "30 s", while 1500 ms stays "1500 ms" so that nothing is rounded away.
  if (ms % 1000 == 0) return fmt::format("keine Daten seit {} s", ms / 1000);
  return fmt::format("keine Daten seit {} ms", ms);
}

}  // namespace

// ---- what the whole-answer and the streamed transfers share ------------------------

void global_init() {
  static std::once_flag once;
  // Threads that arrive during the first call wait until it is done, so none uses curl half set
  // up.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// curl keeps only pointers to the error buffer, the body and the header list. The caller must keep
// errbuf, the request and the returned list alive until the transfer is over.
std::expected<std::unique_ptr<curl_slist, CurlFree>, TransportError> configure(CURL* c, const Request& request,
                                                                                char* errbuf) {
  // Checked before any option is set. A colon inside a name would move the point where the
  // receiver splits name from value.
  for (const auto& [name, value] : request.headers)
    if (name.empty() || !header_part_ok(name) || !header_part_ok(value) || name.find(':') != std::string::npos)
      return std::unexpected(TransportError{"invalid HTTP header value"});

  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A 3xx answer goes back to the caller as it is, and the request's headers, credentials among
  // them, are not sent on to another address.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // time-outs without SIGALRM, safe in threads
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeouts.connect.count()));

  // A body given with GET or HEAD is not sent; these branches never look at it.
  const std::string& m = request.method;
  if (m == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (m == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    if (m != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, m.c_str());
    // An empty POST still passes here and sends a length of 0. Any other method without a body,
    // such as DELETE, remains curl's plain request with only the method word changed. With
    // POSTFIELDS curl adds a form Content-Type unless the headers name one.
    if (m == "POST" || !request.body.empty()) {
      // The explicit size lets the body contain NUL bytes; without it curl would measure the body
      // with strlen.
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    }
  }

  curl_slist* list = nullptr;
  for (const auto& [name, value] : request.headers) {
    // "Name;" is curl's spelling of a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    // curl copies the line, so the local string may go at the end of each round.
    list = curl_slist_append(list, line.c_str());
  }
  list = curl_slist_append(list, "Expect:");  // no 100-continue round trip
  std::unique_ptr<curl_slist, CurlFree> header_list(list);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  return header_list;
}

std::string curl_error_text(CURLcode rc) { return transport_error_text(static_cast<int>(rc)); }

TransportError stopped_error() { return TransportError{.message = "abgebrochen", .stopped = true}; }

std::string transport_error_text(int curl_code) {
  // A linear search is enough, as this runs only after a failure.
  for (const auto& w : kTransportWords)
    if (static_cast<int>(w.code) == curl_code) return std::string(w.text);
  return fmt::format("Netzwerkfehler (Code {}) — Internetverbindung prüfen und erneut versuchen", curl_code);
}

// Scopes nest: each remembers the token it displaced and puts it back at its end. Create and
// destroy a scope on the same thread, inner ones first, or the wrong token is restored.
StopScope::StopScope(std::stop_token stop) : previous_(std::exchange(t_stop, std::move(stop))) {}
StopScope::~StopScope() { t_stop = std::move(previous_); }
std::stop_token current_stop() { return t_stop; }

std::optional<std::string> Response::header(std::string_view name) const {
  // Header names compare without regard to case; of several with the same name, the first one
  // received wins.
  for (const auto& [k, v] : headers)
    if (ascii_iequal(k, name)) return v;
  return std::nullopt;
}

std::expected<Response, TransportError> send(const Request& request) {
  global_init();
  std::unique_ptr<CURL, CurlFree> h(curl_easy_init());
  if (!h) return std::unexpected(TransportError{"curl_easy_init failed"});
  CURL* c = h.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  auto header_list = configure(c, request, errbuf);
  if (!header_list) return std::unexpected(header_list.error());

  Response response;
  Collected collected{&response, &request, c};
  // Covers the whole transfer, connecting included, and applies beside the stall limit that
  // drive() checks. curl reads 0 as no limit.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeouts.total.count()));
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");  // every encoding curl can decode
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &collected);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &collected);

  // Declared last and so destroyed first: the handle leaves the multi while the header list, the
  // response and Collected still exist.
  const SingleTransfer transfer(c);
  if (!transfer.multi) return std::unexpected(TransportError{"curl_multi_init failed"});
  // last_byte goes in by reference because the callbacks move it forward while drive() is running;
  // a copy would turn the stall limit into a total one.
  const Outcome outcome = drive(transfer, current_stop(), request.stall_limit, collected.last_byte);
  // Stands before the error returns so that large answers which were stopped or broke off are
  // noted too. Capacity counts, not size, because it is the memory actually held.
  if (response.body.capacity() >= kLargeAnswerBytes) note_large_answer();
  if (outcome.interrupted == Interruption::Stopped) return std::unexpected(stopped_error());
  if (outcome.interrupted == Interruption::Stalled)
    return std::unexpected(TransportError{.message = stall_text(*request.stall_limit), .stalled = true});
  const CURLcode rc = outcome.result;
  // Asked before rc: the refusal in on_body shows up there as a mere write error and would get the
  // general network text. The shift turns bytes into whole MiB, so 67108864 reads 64.
  if (collected.too_large)
    return std::unexpected(TransportError{fmt::format("Antwort größer als {} MiB", request.max_response_bytes >> 20)});
  if (rc != CURLE_OK)
    return std::unexpected(TransportError{curl_error_text(rc), rc == CURLE_OPERATION_TIMEDOUT});
  // curl writes a long through this pointer, so an int would not do.
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  return response;
}

// Percent-encodes every byte that keep() refuses; a space becomes "+" when asked.
template <class Keep>
std::string percent_encode(std::string_view text, Keep keep, bool space_as_plus) {
  std::string out;
  out.reserve(text.size());
  // Works byte by byte, so a UTF-8 letter turns into several escapes: "ä" becomes "%C3%A4".
  for (unsigned char c : text) {
    if (keep(c))
      out += char(c);
    else if (space_as_plus && c == ' ')
      out += '+';
    else
      append_percent(out, c);
  }
  return out;
}

std::string encode_path_segment(std::string_view text) {
  // Keeps the characters that URLs leave unreserved. "/" turns into "%2F", so a value cannot open
  // a further segment, and a space becomes "%20".
  return percent_encode(
      text, [](unsigned char c) { return is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }, false);
}

std::string form_encode(std::string_view text) {
  // Differs from the path form in three characters: "*" stays, "~" is escaped and a space becomes
  // "+". So "a b~" gives "a+b%7E".
  return percent_encode(
      text, [](unsigned char c) { return is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_'; }, true);
}

std::string form_body(const FormPairs& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    // Even a pair of two empty texts leaves its "=" behind, so out is empty only before the first
    // pair. The pairs ("q", "a b") and ("n", "1&2") give "q=a+b&n=1%262".
    if (!out.empty()) out += '&';
    out += form_encode(k);
    out += '=';
    out += form_encode(v);
  }
  return out;
}

std::string status_line(int status) {
  static constexpr std::pair<int, std::string_view> kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // The number is kept even without a phrase: 299 gives "299 <unknown status code>".
  for (const auto& [code, phrase] : kPhrases)
    if (code == status) return fmt::format("{} {}", status, phrase);
  return fmt::format("{} <unknown status code>", status);
}

namespace {

// The scheme and host of an address, as curl reads it; none when it cannot.
std::optional<std::pair<std::string, std::string>> scheme_and_host(std::string_view url) {
  global_init();
  std::unique_ptr<CURLU, CurlFree> u(curl_url());
  if (!u) return std::nullopt;
  const std::string text(url);
  // With flags 0 curl guesses no scheme, so "example.org/x" yields none and the checks built on
  // this refuse it.
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  auto host = url_part(u.get(), CURLUPART_HOST);
  if (!scheme || !host) return std::nullopt;
  return std::pair{std::move(*scheme), std::move(*host)};
}

}  // namespace

bool https_or_loopback(std::string_view url) {
  auto parts = scheme_and_host(url);
  if (!parts) return false;
  if (ascii_iequal(parts->first, "https")) return true;
  return ascii_iequal(parts->first, "http") && loopback_host(parts->second);
}

bool is_loopback_url(std::string_view url) {
  auto parts = scheme_and_host(url);
  if (!parts) return false;
  // Here https alone is not enough: the host must be loopback under either scheme.
  return (ascii_iequal(parts->first, "https") || ascii_iequal(parts->first, "http")) && loopback_host(parts->second);
}

std::string basic_authorization(std::string_view user, std::string_view password) {
  // The receiver splits at the first colon, so the user name must not contain one, while the
  // password may. "user" and "pass" give "Basic dXNlcjpwYXNz".
  std::string pair(user);
  pair += ':';
  pair += password;
  return "Basic " + base64_encode(pair);
}

std::string redact(std::string_view text, const std::vector<std::string_view>& secrets) {
  std::string out(text);
  auto replace_all = [&out](const std::string& needle) {
    if (needle.empty()) return;
    // Searching resumes behind the three stars, so a needle made of stars cannot match its own
    // replacement and loop forever.
    for (size_t pos = out.find(needle); pos != std::string::npos; pos = out.find(needle, pos + 3))
      out.replace(pos, needle.size(), "***");
  };
  for (std::string_view secret : secrets) {
    // Secrets under four bytes stay in the text; replacing something that short would also star
    // out unrelated words and numbers.
    if (secret.size() < 4) continue;
    std::string json_escaped;
    for (char ch : secret) {
      if (ch == '"' || ch == '\\') json_escaped += '\\';
      // Some JSON writers escape the slash, so "ab/cd" is also looked for as "ab\/cd"; the
      // unescaped spelling is covered by the raw secret.
      if (ch == '/') {
        json_escaped += "\\/";
        continue;
      }
      json_escaped += ch;
    }
    // A server may echo a secret in any of these spellings. "ab/c d" is sought as itself, as
    // "ab%2Fc+d", as "ab%2Fc%20d" and as "ab\/c d". Where spellings coincide, the later passes
    // simply find nothing.
    replace_all(std::string(secret));
    replace_all(form_encode(secret));
    replace_all(encode_path_segment(secret));
    replace_all(json_escaped);
  }
  return out;
}

}  // namespace pw::system::http
