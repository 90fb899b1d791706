/*
 * Plays eBay's token, order and shipping endpoints and the relay between eBay and the program on
 * one local server, so tests can run the client without a network. Requests arrive on the server's
 * threads, are logged, may be answered by a configured fault, and otherwise work on state that the
 * tests set up and read through the public methods. One mutex guards that state. Tokens issued by
 * the grants are the ones the order endpoints later accept, and events reach clients through a
 * queue per open stream.
 */
#include "fakes/fake_ebay.h"

#include <httplib.h>

#include "fakes/fake_server.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace pw::test {
namespace {

using nlohmann::json;
using Clock = std::chrono::system_clock;

// Encodes as in an HTML form: a space becomes "+", and other bytes outside letters, digits and
// "*-._" become "%" with two upper-case digits. The colon, 0x3A, gives "%3A".
std::string form_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += char(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// UTC with exactly three decimals, the form that read_iso reads back. The time is rounded down
// first, so the seconds and the milliseconds belong to the same instant.
std::string iso_millis(Clock::time_point t) {
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(t);
  const std::time_t secs = Clock::to_time_t(std::chrono::floor<std::chrono::seconds>(ms));
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, int((ms.time_since_epoch() % std::chrono::seconds(1)).count()));
  return buf;
}

// eBay's times: "YYYY-MM-DDTHH:MM:SS.mmmZ" (the fake reads only this form).
std::optional<Clock::time_point> read_iso(std::string_view s) {
  int y, mo, d, h, mi, se, ms = 0;
  // Six converted fields are enough: "2026-03-01T18:05:00Z" stops at the missing fraction and
  // keeps ms at 0.
  if (std::sscanf(std::string(s).c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &y, &mo, &d, &h, &mi, &se, &ms) < 6)
    return std::nullopt;
  using namespace std::chrono;
  const year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
  // Refuses dates that the calendar does not have, such as 30 February, which the scan alone would
  // let through.
  if (!ymd.ok()) return std::nullopt;
  return sys_days{ymd} + hours{h} + minutes{mi} + seconds{se} + milliseconds{ms};
}

json ebay_error(int id, std::string domain, std::string message) {
  return {{"errors", json::array({{{"errorId", id},
                                   {"domain", std::move(domain)},
                                   {"category", "REQUEST"},
                                   {"message", message},
                                   {"longMessage", message}}})}};
}

}  // namespace

// The state behind the public class and the handlers that use it. Handlers run on server threads
// while a test changes settings from its own, so both sides lock the mutex. It is not recursive:
// helpers marked "under the lock" expect it held, while bearer_ok, grant, orders_by_id and
// apply_fault take it themselves and must be called without it.
struct FakeEbay::Impl {
  std::string host;
  int port = 0;  // for the tokens' names and the scan page's address
  bool stopping = false;  // under `mutex`

  mutable std::mutex mutex;

  std::string client_id = "mock", cert_id = "mock", ru_name;
  // Codes not used yet; an exchange removes its code.
  std::set<std::string> auth_codes;
  std::set<std::string> refresh_tokens = {"mock"};
  int64_t expires_in = 7200;
  // The first two decide whether the reply to each kind of grant carries a refresh token. With
  // echo on, a refusal repeats the code or token that was sent, so a test can check that it does
  // not leak further.
  bool code_grant_refresh = true, refresh_grant_refresh = false, echo = false;
  // The expiry is fixed when the token is issued, so a later set_expires_in leaves it alone.
  std::map<std::string, Clock::time_point> access_tokens;  // token → expiry
  std::vector<std::string> issued;
  int token_serial = 0;

  std::vector<json> orders;
  // Any JSON value, so that the reported total can be wrong in number or even in type.
  std::optional<json> total_override;
  bool total_discarded = false;

  std::string relay_token = "relay-test-token";
  json session_reply = {{"state", "st-7f3a9c2e41"}, {"gueltig_minuten", 15}};

  std::optional<json> register_reply;
  // Tokens accepted as a tenant's, including those added by a test. issued_tenants lists only the
  // ones the fake made itself.
  std::set<std::string> tenant_tokens;
  std::vector<std::string> issued_tenants;
  std::string ebay_username = "parcelwren_live";
  std::map<std::string, std::string> bindings;  // eBay user name → tenant token
  std::set<std::string> claimed;                // bound to another installation

  // The relay's event streams: each open one has its queue of text.
  struct Stream {
    // Text waiting to be sent. Several events can gather here and go out in one write.
    std::string pending;
    // A clean end first sends what is pending and then finishes the body. A drop breaks off at
    // once and loses it.
    bool end_clean = false, drop = false;
  };
  // Shared with the callbacks of the response, so a stream stays valid there after it has left
  // this list.
  std::vector<std::shared_ptr<Stream>> streams;
  // Counts streams ever opened and does not go down when one ends, which lets a test wait for a
  // reconnect.
  size_t streams_opened = 0;
  // Signals new text, a new stream, an end and the shutdown alike, so each waiter checks its own
  // condition again.
  mutable std::condition_variable streams_changed;
  // Zero means no pings: an idle stream then sends nothing at all.
  std::chrono::milliseconds ping{0};
  int sale_serial = 0;
  std::optional<json> scan_reply;
  std::set<std::string> scan_sessions;
  std::vector<std::string> scan_sessions_ended;
  int scan_serial = 0;
  std::vector<json> notifications;
  json measurements = {{"messungen", 12}, {"median_s", 1.8}, {"bewertung", "gut"}};

  std::map<Endpoint, Fault> faults;
  std::map<std::string, std::vector<json>> accepted;
  // Last: it stops (and its handlers end) before the state above goes away.
  FakeServer http;

  FakeCall record(const httplib::Request& req) { return http.record(req); }

  // Applies a fault of the endpoint; true when it answered the request.
  bool apply_fault(Endpoint ep, httplib::Response& res) {
    // Works on a copy so that the delay and the answer need no lock. With after = 1 and times = 2
    // the first call passes, the second and third meet the fault, and it is then removed. A times
    // of 0 keeps it until it is replaced or cleared.
    Fault f;
    {
      std::lock_guard lock(mutex);
      auto it = faults.find(ep);
      if (it == faults.end()) return false;
      if (it->second.after > 0) {
        --it->second.after;
        return false;
      }
      f = it->second;
      if (it->second.times > 0 && --it->second.times == 0) faults.erase(it);
    }
    // Waits without the mutex, or one slow endpoint would hold up the others and the test's own
    // calls. A fault with only a delay goes on to the normal answer, just later.
    if (f.delay.count() > 0) http.pause(f.delay);
    if (f.malformed_json) {
      res.status = 200;
      // Success by its status, but the body breaks off inside a string, so only parsing it shows
      // the error.
      res.set_content(R"({"orders": [{"orderId": "12-34567-89012", "creationDate": "2026-)", "application/json");
      return true;
    }
    if (f.status != 0) {
      res.status = f.status;
      res.set_content(f.body, "application/json");
      return true;
    }
    return false;
  }

  void send_json(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
  }

  // Called with the mutex held. The port in the name keeps the tokens of two fakes apart, and the
  // serial number keeps those of one fake apart. Issuing a token does not end earlier ones.
  json issue_token(bool with_refresh) {
    const std::string token =
        "v^1.1#i^1#fake-access-" + std::to_string(port) + "-" + std::to_string(++token_serial) + "#r^0";
    access_tokens[token] = Clock::now() + std::chrono::seconds(expires_in);
    issued.push_back(token);
    json reply = {{"access_token", token}, {"expires_in", expires_in}, {"token_type", "User Access Token"}};
    if (with_refresh) {
      // Uses the serial number just raised for the access token, so the two names of a pair match.
      const std::string rt = "v^1.1#i^1#fake-refresh-" + std::to_string(token_serial) + "#f^0";
      refresh_tokens.insert(rt);
      reply["refresh_token"] = rt;
      reply["refresh_token_expires_in"] = 47304000;
    }
    return reply;
  }

  // The grants shared by eBay's token endpoint and the relay's exchange.
  void grant(const FakeCall& call, httplib::Response& res) {
    // Held to the end, so checking a code, using it up and issuing the token are one step for
    // parallel requests.
    std::lock_guard lock(mutex);
    const std::string grant_type = call.field("grant_type");
    if (grant_type == "authorization_code") {
      const std::string code = call.field("code");
      // erase both checks and uses up the code: a second exchange of the same code finds nothing
      // and gets invalid_grant. The code is also gone when the redirect_uri check below refuses
      // the request.
      if (!auth_codes.erase(code)) {
        const std::string why = echo ? "the authorization code " + code + " is invalid or was issued to another client"
                                     : "the provided authorization grant code is invalid or was issued to another client";
        return send_json(res, 400, {{"error", "invalid_grant"}, {"error_description", why}});
      }
      // An empty ru_name, the initial state, turns this check off.
      if (!ru_name.empty() && call.field("redirect_uri") != ru_name)
        return send_json(res, 400, {{"error", "invalid_request"}, {"error_description", "redirect_uri does not match"}});
      return send_json(res, 200, issue_token(code_grant_refresh));
    }
    if (grant_type == "refresh_token") {
      const std::string rt = call.field("refresh_token");
      // Unlike a code, a refresh token is only looked up and can be used again until a test
      // revokes it.
      if (!refresh_tokens.count(rt)) {
        const std::string why = echo ? "the refresh token " + rt + " is invalid or was issued to another client"
                                     : "the provided authorization refresh token is invalid or was issued to another client";
        return send_json(res, 400, {{"error", "invalid_grant"}, {"error_description", why}});
      }
      return send_json(res, 200, issue_token(refresh_grant_refresh));
    }
    send_json(res, 400, {{"error", "unsupported_grant_type"}, {"error_description", "grant type not supported"}});
  }

  // Checks in a fixed order: fault, form body, client credentials, then the grant. Wrong
  // credentials therefore do not use up an authorization code.
  void token_endpoint(const httplib::Request& req, httplib::Response& res) {
    const FakeCall call = record(req);
    if (apply_fault(Endpoint::Token, res)) return;
    if (!fake_lower(call.header("content-type")).starts_with("application/x-www-form-urlencoded"))
      return send_json(res, 400, {{"error", "invalid_request"}, {"error_description", "form body expected"}});
    const std::string auth = call.header("authorization");
    bool client_ok = false;
    if (auth.starts_with("Basic ")) {
      // The lock ends with this block because grant() takes the same mutex.
      std::lock_guard lock(mutex);
      // For broken Base64 the decoder returns a text without a colon, which cannot equal an id and
      // secret joined by one.
      client_ok = fake_base64_decode(std::string_view(auth).substr(6)) == client_id + ":" + cert_id;
    }
    if (!client_ok)
      return send_json(res, 401, {{"error", "invalid_client"}, {"error_description", "client authentication failed"}});
    grant(call, res);
  }

  // The same grants as eBay's own endpoint, but the client is recognised the other way round:
  // credentials that are required there are refused here, and the form must name the environment.
  void relay_token_endpoint(const httplib::Request& req, httplib::Response& res) {
    const FakeCall call = record(req);
    if (apply_fault(Endpoint::RelayToken, res)) return;
    // The relay holds the certificate id itself: a client never sends credentials.
    if (call.has_header("authorization")) {
      res.status = 400;
      return res.set_content("Keine Zugangsdaten an den Relay schicken.", "text/plain");
    }
    const std::string env = call.field("env");
    if (env != "sandbox" && env != "production") {
      res.status = 400;
      return res.set_content("env muss sandbox oder production sein", "text/plain");
    }
    grant(call, res);
  }

  void relay_session(const httplib::Request& req, httplib::Response& res) {
    const FakeCall call = record(req);
    if (apply_fault(Endpoint::RelaySession, res)) return;
    std::lock_guard lock(mutex);
    // Accepts the relay token as well as a tenant's. The answer is whatever set_session_reply
    // stored, sent unchanged.
    if (!relay_bearer_known(call)) {
      res.status = 403;
      return res.set_content("Token unbekannt", "text/plain");
    }
    send_json(res, 200, session_reply);
  }

  // The JSON body of a relay call, when it came as one and is an object.
  static std::optional<json> json_body(const FakeCall& call) {
    if (!fake_lower(call.header("content-type")).starts_with("application/json")) return std::nullopt;
    // With exceptions off, broken JSON gives a discarded value. That is no object either, so the
    // next check covers both cases.
    json body = json::parse(call.body, nullptr, false);
    if (!body.is_object()) return std::nullopt;
    return body;
  }

  // Accepts exactly the given length in lower case; "AB" fails for length 2.
  static bool lower_hex(const json& v, size_t length) {
    if (!v.is_string()) return false;
    const auto& s = v.get_ref<const std::string&>();
    return s.size() == length &&
           std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  }

  void tenant_register(const httplib::Request& req, httplib::Response& res) {
    const FakeCall call = record(req);
    if (apply_fault(Endpoint::TenantRegister, res)) return;
    if (call.has_header("authorization"))
      return send_json(res, 400, {{"hinweis", "Die Registrierung kommt ohne Token."}});
    // A missing field reads as null and so fails the type checks in the same way as a field of the
    // wrong type.
    const auto body = json_body(call);
    if (!body || !lower_hex(body->value("fp", json()), 64) || !body->value("geraet", json()).is_string() ||
        body->value("geraet", json()).get<std::string>().empty() || !body->value("version", json()).is_string())
      return send_json(res, 400, {{"hinweis", "fp (64 Hex-Zeichen), geraet und version erwartet."}});
    std::lock_guard lock(mutex);
    // A reply set by a test replaces the generated one. If it holds a token as text, that token
    // becomes known, so the client's later calls with it pass. It does not count as issued.
    if (register_reply) {
      if (register_reply->is_object() && register_reply->contains("token") && (*register_reply)["token"].is_string())
        tenant_tokens.insert((*register_reply)["token"].get<std::string>());
      return send_json(res, 200, *register_reply);
    }
    // The number follows from the list, so the first tenant gets 1. This relies on the lock being
    // held until the token is added below.
    const int n = static_cast<int>(issued_tenants.size()) + 1;
    char mandant[32];
    std::snprintf(mandant, sizeof mandant, "mnd-%04x-%d", 0x5e1a + n, port);
    const std::string token = "tt-" + std::to_string(port) + "-" + std::to_string(n) + "-9c41f07d2b";
    tenant_tokens.insert(token);
    issued_tenants.push_back(token);
    send_json(res, 200, {{"mandant", mandant}, {"token", token}, {"angelegt", iso_millis(Clock::now())}});
  }

  // Refusals come in order: unknown tenant 403, malformed body 400, then 409 both for an access
  // token that is not valid and for an account claimed elsewhere. Only a request that passes all
  // of them changes the bindings.
  void tenant_bind(const httplib::Request& req, httplib::Response& res) {
    const FakeCall call = record(req);
    if (apply_fault(Endpoint::TenantBind, res)) return;
    const std::string auth = call.header("authorization");
    std::lock_guard lock(mutex);
    if (!auth.starts_with("Bearer ") || !tenant_tokens.count(auth.substr(7)))
      return send_json(res, 403, {{"hinweis", "Unbekannter Mandant."}});
    const auto body = json_body(call);
    const json env = body ? body->value("env", json()) : json();
    if (!body || !body->value("access_token", json()).is_string() || (env != "sandbox" && env != "production"))
      return send_json(res, 400, {{"hinweis", "access_token und env (sandbox oder production) erwartet."}});
    // Looks among the tokens this fake issued, so a test must first go through a grant to get one
    // that works here.
    auto it = access_tokens.find((*body)["access_token"].get<std::string>());
    if (it == access_tokens.end() || Clock::now() >= it->second)
      return send_json(res, 409, {{"hinweis", "eBay lehnt den Zugriffstoken ab."}});
    if (claimed.count(ebay_username))
      return send_json(res, 409, {{"hinweis", "Das eBay-Konto ist bereits einer anderen Installation zugeordnet."}});
    // A later tenant that binds the same account replaces the earlier one; only claimed names are
    // refused.
    bindings[ebay_username] = auth.substr(7);
    send_json(res, 200, {{"username", ebay_username}, {"env", env}});
  }


  // ---- the relay's event stream and what feeds it ----

  // Under the lock: a relay token is the one set for it or a tenant's.
  bool relay_token_known(const std::string& token) const {
    // The empty token is refused first, so a missing parameter does not pass even when the relay
    // token is set to "".
    return !token.empty() && (token == relay_token || tenant_tokens.count(token) > 0);
  }
  bool relay_bearer_known(const FakeCall& call) const {
    const std::string auth = call.header("authorization");
    return auth.starts_with("Bearer ") && relay_token_known(auth.substr(7));
  }

  // Under the lock: queues text for every open stream.
  size_t broadcast(const std::string& text) {
    // Text goes only to streams that are open now and is not kept for later ones. A result of 0
    // means that nobody will get it.
    for (auto& st : streams) st->pending += text;
    streams_changed.notify_all();
    return streams.size();
  }

  static std::string event_text(const std::string& name, const json& data) {
    // The blank line ends the event for the client. dump() without indentation gives a single
    // line, so one data field holds the whole value.
    return "event: " + name + "\ndata: " + data.dump() + "\n\n";
  }

  // Opens a lasting response. The stream is added to the list before the answer begins, so an
  // event pushed right after wait_for_streams returns is already queued for it.
  void events(const httplib::Request& req, httplib::Response& res) {
    const FakeCall call = record(req);
    if (apply_fault(Endpoint::Events, res)) return;
    auto stream = std::make_shared<Stream>();
    {
      std::lock_guard lock(mutex);
      if (!relay_token_known(call.param("token"))) return send_json(res, 403, {{"hinweis", "Token unbekannt"}});
      streams.push_back(stream);
      ++streams_opened;
    }
    // Wakes a test that waits in wait_for_streams.
    streams_changed.notify_all();
    res.set_header("Cache-Control", "no-cache");
    // The server calls the first function again and again for the next piece of the body: false
    // breaks the connection, done() ends it properly, and true without data means to ask again.
    // The second function runs when the response is over.
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, stream](size_t, httplib::DataSink& sink) {
          std::unique_lock lock(mutex);
          // Without pings the wait still ends every 100 ms, which gives control back to the server
          // between pieces instead of blocking until the next event.
          const auto wait = ping.count() > 0 ? ping : std::chrono::milliseconds(100);
          const bool woken = streams_changed.wait_for(lock, wait, [&] {
            return stopping || stream->drop || stream->end_clean || !stream->pending.empty();
          });
          // Dropped: the connection closes in the middle of the body.
          if (stopping || stream->drop) return false;
          // Comes before the check for a clean end, so text queued before end_streams(true) still
          // goes out; the next round then ends the body.
          if (!stream->pending.empty()) {
            std::string out;
            // Empties the queue under the lock and writes without it, so a slow reader does not
            // stop the handlers or the test.
            out.swap(stream->pending);
            lock.unlock();
            return sink.write(out.data(), out.size());
          }
          if (stream->end_clean) {
            lock.unlock();
            sink.done();
            return true;
          }
          // Pings only when the wait ran its full time with nothing to do. A line that starts with
          // a colon is a comment in an event stream and raises no event.
          if (!woken && ping.count() > 0) {
            lock.unlock();
            return sink.write(": ping\n\n", 8);
          }
          return true;  // silent
        },
        [this, stream](bool) {
          // Takes the stream off the list however the response ended, so broadcast() no longer
          // counts it.
          std::lock_guard lock(mutex);
          std::erase(streams, stream);
        });
  }

  // One handler for both methods on this path: DELETE ends a session, POST opens one.
  void scan_session(const httplib::Request& req, httplib::Response& res) {
    const FakeCall call = record(req);
    if (apply_fault(Endpoint::ScanSession, res)) return;
    std::lock_guard lock(mutex);
    if (!relay_bearer_known(call)) return send_json(res, 403, {{"hinweis", "Token unbekannt"}});
    if (req.method == "DELETE") {
      const std::string session = call.param("s");
      // Ending an unknown session is answered with 204 as well, but only one that was open is
      // listed as ended, so a repeated DELETE shows up once.
      if (scan_sessions.erase(session)) scan_sessions_ended.push_back(session);
      res.status = 204;
      return;
    }
    // A reply set by a test opens no session here. Its token is therefore unknown to the scan
    // page.
    if (scan_reply) return send_json(res, 200, *scan_reply);
    char token[32];
    // The serial number tells the sessions of one fake apart, and the part made from the port
    // differs between fakes.
    std::snprintf(token, sizeof token, "sc%04x%06x", ++scan_serial, 0x9e37b1 ^ port);
    scan_sessions.insert(token);
    send_json(res, 200,
              {{"url", "http://" + host + ":" + std::to_string(port) + "/scan?s=" + token},
               {"token", token},
               {"gueltig_stunden", 12}});
  }

  // The phone's side: a page that sends what is typed (or scanned) into it.
  void scan_page(const httplib::Request& req, httplib::Response& res) {
    record(req);
    std::lock_guard lock(mutex);
    if (!scan_sessions.count(req.get_param_value("s"))) {
      res.status = 404;
      return res.set_content("Sitzung unbekannt oder beendet.", "text/plain; charset=utf-8");
    }
    // The script passes on the query of its own address, so the session in "?s=" reaches scan_code
    // with each code. The field is emptied and focused again for the next label.
    res.set_content(R"HTML(<!doctype html><html lang="de"><meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1"><title>Handy-Scan (Test-Relay)</title>
<form id="f"><p>Laufnummer vom Etikett:</p><input id="c" inputmode="numeric" autofocus> <button>Senden</button></form>
<p id="o"></p><script>
document.getElementById('f').onsubmit = async (e) => {
  e.preventDefault();
  const c = document.getElementById('c');
  const r = await fetch('/scan/code' + location.search, {method: 'POST', headers: {'Content-Type': 'application/json'},
                                                          body: JSON.stringify({code: c.value})});
  document.getElementById('o').textContent = r.ok ? 'gesendet: ' + c.value : 'Fehler ' + r.status;
  c.value = ''; c.focus();
};</script></html>)HTML",
                    "text/html; charset=utf-8");
  }

  // Forwards the code to the open event streams in the JSON type it came in, text or number. An
  // unknown session is reported before a bad body.
  void scan_code(const httplib::Request& req, httplib::Response& res) {
    const FakeCall call = record(req);
    const json body = json::parse(call.body, nullptr, false);
    std::lock_guard lock(mutex);
    if (!scan_sessions.count(call.param("s"))) return send_json(res, 404, {{"hinweis", "Sitzung unbekannt"}});
    if (!body.is_object() || !body.contains("code")) return send_json(res, 400, {{"hinweis", "code erwartet"}});
    broadcast(event_text("scan", {{"code", body["code"]}}));
    res.status = 204;
  }

  void notification(const httplib::Request& req, httplib::Response& res) {
    const FakeCall call = record(req);
    if (apply_fault(Endpoint::Notifications, res)) return;
    const json body = json::parse(call.body, nullptr, false);
    if (!body.is_object()) return send_json(res, 400, {{"hinweis", "JSON-Objekt erwartet"}});
    std::string topic, kennung;
    if (body.contains("metadata") && body["metadata"].is_object()) topic = body["metadata"].value("topic", "");
    if (body.contains("notification") && body["notification"].is_object() &&
        body["notification"].contains("data") && body["notification"]["data"].is_object()) {
      const json& data = body["notification"]["data"];
      // Prefers the order's id, falls back to the item's, and is empty when neither is there.
      kennung = data.value("orderId", data.value("itemId", ""));
    }
    std::lock_guard lock(mutex);
    // The whole body is kept for the test, while the streams get only topic, id and time. A
    // notification without these fields is still passed on, with empty texts.
    notifications.push_back(body);
    broadcast(event_text("ebay-notification",
                         {{"topic", topic}, {"kennung", kennung}, {"empfangen", iso_millis(Clock::now())}}));
    res.status = 204;
  }

  void measurements_endpoint(const httplib::Request& req, httplib::Response& res) {
    const FakeCall call = record(req);
    if (apply_fault(Endpoint::Measurements, res)) return;
    std::lock_guard lock(mutex);
    // Like the event stream, this call brings its token in the query and not in a header.
    if (!relay_token_known(call.param("token"))) return send_json(res, 403, {{"hinweis", "Token unbekannt"}});
    send_json(res, 200, measurements);
  }

  // Controls for a run by hand and for the browser tests, which drive the
  // fake from another process: a sale, or any event.
  void control(const httplib::Request& req, httplib::Response& res) {
    const FakeCall call = record(req);
    const json body = json::parse(call.body, nullptr, false);
    if (req.path == "/fake/sale") {
      // Runs without the mutex, since announce_sale takes it. A missing or broken body leads to
      // the default title and price.
      const std::string id = owner->announce_sale(body.is_object() ? body.value("title", "Live-Verkauf") : "Live-Verkauf",
                                                  body.is_object() ? body.value("price", "9.90") : "9.90");
      return send_json(res, 200, {{"orderId", id}});
    }
    if (!body.is_object() || !body.contains("event") || !body["event"].is_string())
      return send_json(res, 400, {{"hinweis", "event und data erwartet"}});
    std::lock_guard lock(mutex);
    // Reports how many streams the event went to, so the caller can see that nobody was listening.
    send_json(res, 200, {{"streams", broadcast(event_text(body["event"], body.value("data", json::object())))}});
  }

  // Set in the constructor; lets control() use the public announce_sale.
  FakeEbay* owner = nullptr;

  // The bearer token, when the fake issued it and it has not expired.
  bool bearer_ok(const httplib::Request& req) {
    // Takes the mutex itself, so callers ask before they lock. A token counts as expired from the
    // exact moment of its expiry.
    const std::string auth = req.get_header_value("Authorization");
    if (!auth.starts_with("Bearer ")) return false;
    std::lock_guard lock(mutex);
    auto it = access_tokens.find(auth.substr(7));
    return it != access_tokens.end() && Clock::now() < it->second;
  }

  // Answers a page of the orders changed since the time in the filter. Checks run from fault
  // through token and marketplace header to the parameters, and a request with orderIds goes its
  // own way before any filter is needed.
  void get_orders(const httplib::Request& req, httplib::Response& res) {
    const FakeCall call = record(req);
    if (apply_fault(Endpoint::Orders, res)) return;
    if (!bearer_ok(req)) return send_json(res, 401, ebay_error(1001, "OAuth", "Invalid access token"));
    if (call.header("x-ebay-c-marketplace-id").empty())
      return send_json(res, 400, ebay_error(30500, "API_FULFILLMENT", "Missing marketplace header"));
    if (req.has_param("orderIds")) return orders_by_id(call.param("orderIds"), res);
    // Only the filter the program builds: lastmodifieddate:[START..]
    const std::string filter = call.param("filter");
    // Stays empty both for a filter of another shape and for an unreadable date. The prefix takes
    // 18 characters and "..]" takes 3, so a filter of 45 characters leaves the 24 of
    // "2026-03-01T18:00:00.000Z".
    std::optional<Clock::time_point> since;
    if (filter.starts_with("lastmodifieddate:[") && filter.ends_with("..]"))
      since = read_iso(std::string_view(filter).substr(18, filter.size() - 18 - 3));
    if (!since) return send_json(res, 400, ebay_error(30700, "API_FULFILLMENT", "Invalid filter"));
    // A missing limit counts as 50, and the result stays within 1 to 200: "500" gives 200, while
    // "0" and text that is no number give 1.
    const int64_t limit = std::clamp<int64_t>(std::atoll(call.param("limit").empty() ? "50" : call.param("limit").c_str()), 1, 200);
    const int64_t offset = std::max<int64_t>(0, std::atoll(call.param("offset").c_str()));

    std::lock_guard lock(mutex);
    // Pointers into orders, valid only while the lock is held; the page below stores copies.
    std::vector<const json*> matching;
    for (const json& o : orders) {
      auto changed = o.contains("lastModifiedDate") && o["lastModifiedDate"].is_string()
                         ? read_iso(o["lastModifiedDate"].get<std::string>())
                         : std::nullopt;
      // The start itself is included. An order without a readable change date is always listed, so
      // a test can hand the client such an order.
      if (!changed || *changed >= *since) matching.push_back(&o);
    }
    const auto total = static_cast<int64_t>(matching.size());
    json page = json::array();
    // With five matches, limit 2 and offset 4, the page holds one order. An offset past the end
    // gives an empty page, not an error.
    for (int64_t i = offset; i < total && i < offset + limit; ++i) page.push_back(*matching[size_t(i)]);
    const std::string base = "/sell/fulfillment/v1/order?filter=" + form_encode(filter) +
                             "&limit=" + std::to_string(limit) + "&offset=";
    json answer = {{"href", base + std::to_string(offset)}, {"limit", limit}, {"offset", offset}};
    // Present only when orders remain: with five matches and limit 2, offset 2 points to offset 4,
    // and offset 4 has no next.
    if (offset + limit < total) answer["next"] = base + std::to_string(offset + limit);
    // Discarding wins over a set value. Neither changes "next", which follows the real count, so
    // total and paging can contradict each other on purpose.
    if (!total_discarded) answer["total"] = total_override ? *total_override : json(total);
    answer["orders"] = std::move(page);
    send_json(res, 200, answer);
  }

  // getOrders with orderIds: every other parameter is ignored, at most 50
  // ids; the orders found in the order asked, an unknown id as a warning.
  void orders_by_id(const std::string& list, httplib::Response& res) {
    std::vector<std::string> ids;
    // Keeps empty parts, so "a,,b", a comma at the end and an empty list each give an empty id and
    // are refused below.
    for (size_t start = 0;;) {
      const size_t comma = list.find(',', start);
      ids.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (ids.size() > 50 || std::ranges::any_of(ids, [](const std::string& id) { return id.empty(); }))
      return send_json(res, 400, ebay_error(30700, "API_FULFILLMENT", "Invalid orderIds"));
    std::lock_guard lock(mutex);
    json page = json::array();
    json warnings = json::array();
    // An id that is asked twice also comes back twice.
    for (const std::string& id : ids) {
      auto it = std::ranges::find_if(orders, [&](const json& o) { return o.value("orderId", "") == id; });
      if (it != orders.end())
        page.push_back(*it);
      else
        warnings.push_back(json{{"errorId", 32100},
                                {"domain", "API_FULFILLMENT"},
                                {"category", "REQUEST"},
                                {"message", "Order not found"},
                                {"parameters", json::array({json{{"name", "orderId"}, {"value", id}}})}});
    }
    // "total" must stand before "orders": the braces are evaluated from left to right, and the
    // move empties page.
    json answer = {{"href", "/sell/fulfillment/v1/order?orderIds=" + form_encode(list)},
                   {"limit", 50},
                   {"offset", 0},
                   {"total", page.size()},
                   {"orders", std::move(page)}};
    if (!warnings.empty()) answer["warnings"] = std::move(warnings);
    send_json(res, 200, answer);
  }

  // Accepts a shipment for a known order and keeps its body for fulfillments(). A refused shipment
  // leaves nothing behind.
  void fulfillment(const httplib::Request& req, httplib::Response& res) {
    record(req);
    if (apply_fault(Endpoint::Fulfillment, res)) return;
    if (!bearer_ok(req)) return send_json(res, 401, ebay_error(1001, "OAuth", "Invalid access token"));
    // The part of the path that the route's pattern captured.
    const std::string order_id = req.matches[1];
    json body = json::parse(req.body, nullptr, false);
    std::lock_guard lock(mutex);
    const json* order = nullptr;
    for (const json& o : orders)
      if (o.value("orderId", "") == order_id) order = &o;
    if (!order) return send_json(res, 404, ebay_error(32100, "API_FULFILLMENT", "Order not found"));
    // The order of the conditions matters: each one relies on the type checks before it, and the
    // first that fails ends the test.
    bool ok = body.is_object() && body.contains("lineItems") && body["lineItems"].is_array() &&
              !body["lineItems"].empty() && body.value("shippingCarrierCode", "") != "" &&
              body.value("trackingNumber", "") != "" && read_iso(body.value("shippedDate", "")).has_value();
    if (ok)
      for (const json& line : body["lineItems"]) {
        bool known = false;
        for (const json& l : (*order)["lineItems"])
          if (line.is_object() && line.value("lineItemId", "") == l.value("lineItemId", "")) known = true;
        // One unknown line or a quantity below 1 refuses the whole shipment, even if the other
        // lines are right.
        ok = ok && known && line.value("quantity", 0) >= 1;
      }
    if (!ok) return send_json(res, 400, ebay_error(32400, "API_FULFILLMENT", "Invalid shipping fulfillment"));
    accepted[order_id].push_back(body);
    res.status = 201;
    // The last part of the address is the shipment's number within its order, so the first ends in
    // "/1".
    res.set_header("Location", "/sell/fulfillment/v1/order/" + order_id + "/shipping_fulfillment/" +
                                   std::to_string(accepted[order_id].size()));
  }
};

// Connects the paths with the handlers and only then starts the server, so no request meets a
// half-filled table. The handlers refer to the Impl on the heap, which lives as long as the server
// inside it.
FakeEbay::FakeEbay(int port, std::string host) : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.owner = this;
  d.host = host;
  d.http.routes().Post("/identity/v1/oauth2/token", [&d](const auto& req, auto& res) { d.token_endpoint(req, res); });
  d.http.routes().Get("/sell/fulfillment/v1/order", [&d](const auto& req, auto& res) { d.get_orders(req, res); });
  d.http.routes().Post(R"(/sell/fulfillment/v1/order/([^/]+)/shipping_fulfillment)",
                       [&d](const auto& req, auto& res) { d.fulfillment(req, res); });
  d.http.routes().Post("/ebay/oauth/token", [&d](const auto& req, auto& res) { d.relay_token_endpoint(req, res); });
  d.http.routes().Post("/auth/session", [&d](const auto& req, auto& res) { d.relay_session(req, res); });
  d.http.routes().Post("/tenant/register", [&d](const auto& req, auto& res) { d.tenant_register(req, res); });
  d.http.routes().Post("/tenant/bind-ebay", [&d](const auto& req, auto& res) { d.tenant_bind(req, res); });
  d.http.routes().Get("/events", [&d](const auto& req, auto& res) { d.events(req, res); });
  d.http.routes().Post("/scan/session", [&d](const auto& req, auto& res) { d.scan_session(req, res); });
  d.http.routes().Delete("/scan/session", [&d](const auto& req, auto& res) { d.scan_session(req, res); });
  d.http.routes().Get("/scan", [&d](const auto& req, auto& res) { d.scan_page(req, res); });
  d.http.routes().Post("/scan/code", [&d](const auto& req, auto& res) { d.scan_code(req, res); });
  d.http.routes().Post("/ebay/notifications", [&d](const auto& req, auto& res) { d.notification(req, res); });
  d.http.routes().Get("/messungen", [&d](const auto& req, auto& res) { d.measurements_endpoint(req, res); });
  d.http.routes().Post("/fake/sale", [&d](const auto& req, auto& res) { d.control(req, res); });
  d.http.routes().Post("/fake/event", [&d](const auto& req, auto& res) { d.control(req, res); });
  d.http.routes().Get("/fake/scan-sessions", [&d](const auto& req, auto& res) {
    // Logged before the lock is taken, as in the other handlers. Lets a test in another process
    // see which scan sessions are open and which have ended.
    d.record(req);
    std::lock_guard lock(d.mutex);
    d.send_json(res, 200, {{"open", d.scan_sessions}, {"ended", d.scan_sessions_ended}});
  });
  // Everything else is logged and answered 404, so a wrong path shows in the log.
  d.http.start(std::move(host), port, [&d](const httplib::Request& req, httplib::Response& res) {
    d.record(req);
    d.send_json(res, 404, ebay_error(2002, "ACCESS", "Resource not found"));
  });
  // Takes the port that the server reports; tokens and the scan address are built from it.
  d.port = d.http.port();
}

// The relay's event streams wait for text or the end: they end first, so
// that the server's workers can be joined.
FakeEbay::~FakeEbay() {
  {
    // Set under the mutex so that a stream about to wait cannot miss it. Its next check returns
    // false and frees its worker before the members are destroyed.
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->streams_changed.notify_all();
}

int FakeEbay::port() const { return impl_->http.port(); }
std::string FakeEbay::base_url() const { return "http://" + impl_->http.host() + ":" + std::to_string(port()); }

void FakeEbay::set_app_credentials(std::string client_id, std::string cert_id) {
  std::lock_guard lock(impl_->mutex);
  impl_->client_id = std::move(client_id);
  impl_->cert_id = std::move(cert_id);
}
// An empty name turns the redirect_uri check off again.
void FakeEbay::set_ru_name(std::string ru_name) {
  std::lock_guard lock(impl_->mutex);
  impl_->ru_name = std::move(ru_name);
}
void FakeEbay::add_auth_code(std::string code) {
  std::lock_guard lock(impl_->mutex);
  impl_->auth_codes.insert(std::move(code));
}
void FakeEbay::add_refresh_token(std::string token) {
  std::lock_guard lock(impl_->mutex);
  impl_->refresh_tokens.insert(std::move(token));
}
// Stops further refreshes only; access tokens already issued stay valid until they expire.
void FakeEbay::revoke_refresh_token(const std::string& token) {
  std::lock_guard lock(impl_->mutex);
  impl_->refresh_tokens.erase(token);
}
// Applies to tokens issued from now on. With 0 a token is already expired when it is first used,
// which leads to a 401 from the order endpoints.
void FakeEbay::set_expires_in(int64_t seconds) {
  std::lock_guard lock(impl_->mutex);
  impl_->expires_in = seconds;
}
void FakeEbay::set_code_grant_refresh_token(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->code_grant_refresh = on;
}
void FakeEbay::set_refresh_grant_refresh_token(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->refresh_grant_refresh = on;
}
void FakeEbay::set_echo_secrets(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->echo = on;
}
void FakeEbay::set_orders(std::vector<nlohmann::json> orders) {
  std::lock_guard lock(impl_->mutex);
  impl_->orders = std::move(orders);
}
// Also takes back an earlier discard_total. Without a value the real count is reported again.
void FakeEbay::set_total(std::optional<nlohmann::json> total) {
  std::lock_guard lock(impl_->mutex);
  impl_->total_override = std::move(total);
  impl_->total_discarded = false;
}
void FakeEbay::discard_total() {
  std::lock_guard lock(impl_->mutex);
  impl_->total_discarded = true;
}
void FakeEbay::set_relay_token(std::string token) {
  std::lock_guard lock(impl_->mutex);
  impl_->relay_token = std::move(token);
}
void FakeEbay::set_session_reply(nlohmann::json reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->session_reply = std::move(reply);
}
void FakeEbay::set_register_reply(std::optional<nlohmann::json> reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->register_reply = std::move(reply);
}
void FakeEbay::add_tenant_token(std::string token) {
  std::lock_guard lock(impl_->mutex);
  impl_->tenant_tokens.insert(std::move(token));
}
void FakeEbay::set_ebay_username(std::string username) {
  std::lock_guard lock(impl_->mutex);
  impl_->ebay_username = std::move(username);
}
// Makes binding this account fail with 409 while it is the name set by set_ebay_username.
void FakeEbay::claim_ebay_account(std::string username) {
  std::lock_guard lock(impl_->mutex);
  impl_->claimed.insert(std::move(username));
}
std::vector<std::string> FakeEbay::issued_tenant_tokens() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->issued_tenants;
}
std::map<std::string, std::string> FakeEbay::ebay_bindings() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->bindings;
}
void FakeEbay::set_stream_ping(std::chrono::milliseconds ping) {
  std::lock_guard lock(impl_->mutex);
  impl_->ping = ping;
}
size_t FakeEbay::push_event(const std::string& name, const nlohmann::json& data) {
  std::lock_guard lock(impl_->mutex);
  return impl_->broadcast(Impl::event_text(name, data));
}
// Sends the text as it is, for events split into pieces or malformed ones that push_event cannot
// produce.
size_t FakeEbay::push_raw(const std::string& text) {
  std::lock_guard lock(impl_->mutex);
  return impl_->broadcast(text);
}
size_t FakeEbay::streams_opened() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->streams_opened;
}
// Counts from the start of the fake: to see one reconnect after the first stream, wait for 2.
// Returns false when the limit passes first.
bool FakeEbay::wait_for_streams(size_t opened, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->streams_changed.wait_for(lock, limit, [&] { return impl_->streams_opened >= opened; });
}
void FakeEbay::end_streams(bool clean) {
  std::lock_guard lock(impl_->mutex);
  // Marks only the streams open now; a client that connects again gets a fresh one.
  for (auto& st : impl_->streams) (clean ? st->end_clean : st->drop) = true;
  impl_->streams_changed.notify_all();
}
// Adds a new order and announces it, as a sale during a show would. It starts from the first
// sample order, a paid one with a single line, and replaces its ids, times, title, quantity and
// prices.
std::string FakeEbay::announce_sale(std::string title, std::string price) {
  const auto now = Clock::now();
  json order = live_show_orders(now).front();
  std::lock_guard lock(impl_->mutex);
  const int n = ++impl_->sale_serial;
  // The first sale at port 40123 becomes "27-90001-61123", so ids differ from sale to sale within
  // one fake.
  const std::string id = "27-" + std::to_string(90000 + n) + "-" + std::to_string(61000 + impl_->port % 1000);
  order["orderId"] = id;
  order["legacyOrderId"] = "1299" + std::to_string(100000 + n) + "-" + std::to_string(impl_->port);
  order["creationDate"] = iso_millis(now);
  // Without the new change time, a client that asks for orders changed since its last look would
  // not find this one.
  order["lastModifiedDate"] = iso_millis(now);
  json& line = order["lineItems"][0];
  line["lineItemId"] = "2000" + std::to_string(700000 + n) + std::to_string(impl_->port % 100);
  line["title"] = std::move(title);
  line["lineItemCost"]["value"] = price;
  line["total"]["value"] = price;
  line["quantity"] = 1;
  order["pricingSummary"]["priceSubtotal"]["value"] = price;
  // Stored before the event is queued and under the same lock, so a client that reacts at once
  // already finds the order.
  impl_->orders.push_back(order);
  impl_->broadcast(Impl::event_text(
      "ebay-notification", {{"topic", "ORDER_CONFIRMATION"}, {"kennung", id}, {"empfangen", iso_millis(now)}}));
  return id;
}
void FakeEbay::set_scan_session_reply(std::optional<nlohmann::json> reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->scan_reply = std::move(reply);
}
std::vector<std::string> FakeEbay::open_scan_sessions() const {
  std::lock_guard lock(impl_->mutex);
  return {impl_->scan_sessions.begin(), impl_->scan_sessions.end()};
}
std::vector<std::string> FakeEbay::ended_scan_sessions() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->scan_sessions_ended;
}
std::vector<nlohmann::json> FakeEbay::notifications() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->notifications;
}
void FakeEbay::set_measurements_reply(nlohmann::json reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->measurements = std::move(reply);
}
void FakeEbay::set_fault(Endpoint endpoint, Fault fault) {
  std::lock_guard lock(impl_->mutex);
  // Replaces an earlier fault of this endpoint together with its remaining counts.
  impl_->faults[endpoint] = std::move(fault);
}
void FakeEbay::clear_faults() {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.clear();
}
std::vector<FakeCall> FakeEbay::calls() const { return impl_->http.calls(); }
std::vector<FakeCall> FakeEbay::calls_to(std::string_view path_prefix) const { return impl_->http.calls_to(path_prefix); }
void FakeEbay::clear_calls() { impl_->http.clear_calls(); }
std::vector<std::string> FakeEbay::issued_access_tokens() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->issued;
}
std::vector<nlohmann::json> FakeEbay::fulfillments(const std::string& order_id) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->accepted.find(order_id);
  return it == impl_->accepted.end() ? std::vector<nlohmann::json>{} : it->second;
}

// Builds the same sample orders for the same start time, in order of creation, and touches no
// state of the fake. The sales are written down briefly below and turned into eBay's JSON by the
// loop.
std::vector<nlohmann::json> FakeEbay::live_show_orders(Clock::time_point show_start) {
  struct Buyer {
    const char *username, *name, *street, *extra, *postal, *city, *email, *phone;
  };
  // A null second address line, e-mail or phone is left out of the JSON altogether, so the client
  // also meets orders without them.
  static const Buyer kBuyers[] = {
      {"kartenfuchs_84", "Jonas Becker", "Lindenstraße 12", nullptr, "50674", "Köln", "j.becker@example.de",
       "0221 4567890"},
      {"sammlerherz", "Miriam Schäfer", "Am Mühlbach 3a", "2. OG links", "80331", "München", "miri.s@example.de",
       nullptr},
      {"holo_hunter_de", "Deniz Yılmaz", "Wittelsbacherring 40", nullptr, "95444", "Bayreuth", "deniz@example.de",
       "0921 112233"},
      {"omas-dachboden", "Gertrud Neumann", "Dorfstraße 7", nullptr, "17489", "Greifswald", nullptr, nullptr},
      {"tcg.paul", "Paul Hoffmann", "Königsallee 92", "c/o Kanzlei Weber", "40212", "Düsseldorf",
       "paul.hoffmann@example.de", "0211 998877"},
      {"lena_sammelt", "Lena Wagner", "Hauptstraße 155", nullptr, "69117", "Heidelberg", "lena.w@example.de", nullptr},
  };
  struct Line {
    // The price is for one piece; the loop below multiplies it by the quantity.
    const char *title, *price, *format;
    int quantity;
  };
  struct Sale {
    // The buyer is an index into kBuyers, and the minute counts from the start of the show.
    int buyer, minute;
    std::vector<Line> lines;
    const char* payment;  // "PAID" or "PENDING"
    bool cancelled;
    // A buyer's cancellation request the seller has not answered yet.
    bool cancel_requested = false;
  };
  // Chosen to cover the cases a client must tell apart: buyers with several orders, orders with
  // several lines, quantities above one, a pending payment, a finished cancellation and one that
  // is only requested.
  const std::vector<Sale> sales = {
      {0, 4, {{"Pokémon Glurak ex 199/165 Karmesin & Purpur 151 – Near Mint", "48.00", "AUCTION", 1}}, "PAID", false},
      {1, 7, {{"Pokémon Booster Paldea Evolved (deutsch, versiegelt)", "4.50", "FIXED_PRICE", 3}}, "PAID", false},
      {2,
       11,
       {{"Pikachu Illustration Rare 173/165 – PSA-ready", "31.00", "AUCTION", 1},
        {"Toploader 35pt, 25 Stück", "2.99", "FIXED_PRICE", 2}},
       "PAID",
       false},
      {3, 15, {{"Mystery-Pack Vintage Base Set Bulk (50 Karten)", "12.50", "FIXED_PRICE", 1}}, "PENDING", false},
      {4, 19, {{"Mew ex 232/091 Paldeas Schicksale – Gold", "22.00", "AUCTION", 1}}, "PAID", false},
      {0,
       24,
       {{"Glumanda Reverse Holo 004/165", "1.80", "AUCTION", 1},
        {"Schiggy Reverse Holo 007/165", "1.50", "AUCTION", 1},
        {"Bisasam Reverse Holo 001/165", "1.20", "AUCTION", 1}},
       "PAID",
       false},
      {5, 28, {{"Display Obsidian Flammen (36 Booster, deutsch)", "129.00", "FIXED_PRICE", 1}}, "PAID", true},
      {1, 33, {{"Evoli Heroes Premium-Kollektion", "39.99", "FIXED_PRICE", 1}}, "PAID", false, true},
      {2, 37, {{"Relaxo Full Art 197/198 – Lightly Played", "6.00", "AUCTION", 1}}, "PAID", false},
      {4,
       42,
       {{"Lugia V Alt Art 186/195 Silberne Sturmwinde", "145.00", "AUCTION", 1},
        {"Kartenhüllen Dragon Shield Matte, 100 Stück", "11.90", "FIXED_PRICE", 1}},
       "PAID",
       false},
      {5, 46, {{"Mystery-Pack Vintage Base Set Bulk (50 Karten)", "12.50", "FIXED_PRICE", 2}}, "PAID", false},
  };

  std::vector<json> out;
  int line_serial = 0;
  for (size_t i = 0; i < sales.size(); ++i) {
    const Sale& s = sales[i];
    const Buyer& b = kBuyers[s.buyer];
    // The added seconds give uneven times: the third order, index 2 at minute 11, is created at
    // 11:14.
    const auto created = show_start + std::chrono::minutes(s.minute) + std::chrono::seconds(7 * int(i));
    // Cancellations come nine minutes after the purchase, so the order of changes differs from
    // that of creation: index 7 changes at 42:49, after index 8 at 39:31.
    const auto modified = created + std::chrono::seconds(s.cancelled || s.cancel_requested ? 540 : 95);
    int64_t subtotal = 0;
    json lines = json::array();
    for (const Line& l : s.lines) {
      // Rounds to whole cents, because the decimal price has no exact binary form and cutting it
      // off could lose a cent. From here on the sums use integers: 4.50 times 3 is 1350, written
      // "13.50".
      const int64_t cents = std::llround(std::stod(l.price) * 100);
      subtotal += cents * l.quantity;
      char total[32];
      std::snprintf(total, sizeof total, "%lld.%02lld", (long long)(cents * l.quantity / 100),
                    (long long)(cents * l.quantity % 100));
      // Counts on across all orders, so the ids and the sku of a line are unique in the whole set.
      ++line_serial;
      lines.push_back({{"lineItemId", "1000" + std::to_string(5521830 + line_serial * 37)},
                       {"legacyItemId", "1267" + std::to_string(48100233 + line_serial * 1013)},
                       {"sku", "LIVE-" + std::to_string(1000 + line_serial)},
                       {"title", l.title},
                       // eBay's lineItemCost is the price of the whole line.
                       {"lineItemCost", {{"value", total}, {"currency", "EUR"}}},
                       {"quantity", l.quantity},
                       {"soldFormat", l.format},
                       {"listingMarketplaceId", "EBAY_DE"},
                       {"purchaseMarketplaceId", "EBAY_DE"},
                       {"lineItemFulfillmentStatus", "NOT_STARTED"},
                       {"total", {{"value", total}, {"currency", "EUR"}}}});
    }
    // Orders with several lines cost more to ship. For index 2 the goods are 31.00 + 2 × 2.99 =
    // 36.98, and with 5.49 the total is 42.47.
    const int64_t shipping = s.lines.size() > 1 ? 549 : 279;
    auto money = [](int64_t cents) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%lld.%02lld", (long long)(cents / 100), (long long)(cents % 100));
      return json{{"value", buf}, {"currency", "EUR"}};
    };
    json ship_to = {{"fullName", b.name},
                    {"contactAddress",
                     {{"addressLine1", b.street}, {"city", b.city}, {"postalCode", b.postal}, {"countryCode", "DE"}}}};
    if (b.extra) ship_to["contactAddress"]["addressLine2"] = b.extra;
    if (b.email) ship_to["email"] = b.email;
    if (b.phone) ship_to["primaryPhone"] = {{"phoneNumber", b.phone}};
    json order = {
        {"orderId", "27-" + std::to_string(11040 + i * 3) + "-" + std::to_string(52817 + i * 211)},
        {"legacyOrderId", std::to_string(126748100233 + i) + "-" + std::to_string(2907711004 + i)},
        {"creationDate", iso_millis(created)},
        {"lastModifiedDate", iso_millis(modified)},
        {"orderFulfillmentStatus", "NOT_STARTED"},
        {"orderPaymentStatus", s.payment},
        {"sellerId", "parcelwren_live"},
        {"buyer", {{"username", b.username}}},
        {"pricingSummary",
         {{"priceSubtotal", money(subtotal)}, {"deliveryCost", money(shipping)}, {"total", money(subtotal + shipping)}}},
        {"cancelStatus",
         s.cancelled ? json{{"cancelState", "CANCELED"},
                            {"cancelRequests",
                             json::array({{{"cancelInitiator", "BUYER"},
                                           {"cancelReason", "BUYER_CANCEL_OR_ADDRESS_ISSUE"},
                                           {"cancelRequestState", "COMPLETED"}}})}}
                     // getOrders lists no request, only the state (getOrder would).
                     : json{{"cancelState", s.cancel_requested ? "IN_PROGRESS" : "NONE_REQUESTED"},
                            {"cancelRequests", json::array()}}},
        {"fulfillmentStartInstructions",
         json::array({{{"fulfillmentInstructionsType", "SHIP_TO"},
                       {"ebaySupportedFulfillment", false},
                       {"shippingStep",
                        {{"shipTo", ship_to}, {"shippingCarrierCode", "DHL"}, {"shippingServiceCode", "DE_DHLPaket"}}}}})},
        {"lineItems", lines},
        {"salesRecordReference", std::to_string(1200 + i)},
    };
    // The place in the result equals the index in sales; announce_sale relies on the first one
    // having a line to overwrite.
    out.push_back(std::move(order));
  }
  return out;
}

}  // namespace pw::test
