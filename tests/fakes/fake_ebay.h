#pragma once
// A fake eBay on a loopback port: the OAuth token endpoint (authorization-code
// and refresh grants), the order search of the Sell Fulfillment API with
// paging, the shipping fulfillment upload, and the relay: its two eBay
// sign-in endpoints (token exchange, sign-in session), its tenant endpoints
// (registration, eBay binding), the event stream, phone-scan sessions, the
// eBay notification endpoint and its latency measurements. Tests switch
// faults on (error statuses, slow answers, broken JSON, refused refresh
// tokens, dropped or cleanly ended streams) and read the call log. The same
// server runs alone as the local mock server.
#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fakes/fake_call.h"

namespace pw::test {


class FakeEbay {
 public:
  enum class Endpoint {
    Token,
    Orders,
    Fulfillment,
    RelayToken,
    RelaySession,
    TenantRegister,
    TenantBind,
    Events,
    ScanSession,
    Notifications,
    Measurements,
  };

  // What an endpoint does instead of its normal answer: the first `after`
  // calls pass untouched, then `times` calls (-1: until cleared) get the
  // fault. A delay alone still gives the normal answer, late.
  struct Fault {
    int status = 0;  // 0: no status of its own
    std::string body;
    std::chrono::milliseconds delay{0};
    bool malformed_json = false;  // 200 with a JSON text cut off in the middle
    int times = -1;
    int after = 0;
  };

  // port 0 picks a free one.
  explicit FakeEbay(int port = 0, std::string host = "127.0.0.1");
  ~FakeEbay();
  FakeEbay(const FakeEbay&) = delete;
  FakeEbay& operator=(const FakeEbay&) = delete;

  int port() const;
  std::string base_url() const;  // "http://127.0.0.1:PORT"

  // The application identity the token endpoint checks (HTTP Basic). The
  // mock server's is "mock"/"mock".
  void set_app_credentials(std::string client_id, std::string cert_id);
  // The RuName that an authorization-code grant must name (empty: any).
  void set_ru_name(std::string ru_name);
  // A sign-in code that one authorization-code grant accepts.
  void add_auth_code(std::string code);
  // Refresh tokens the refresh grant accepts ("mock" from the start).
  void add_refresh_token(std::string token);
  void revoke_refresh_token(const std::string& token);
  // Lifetime of the access tokens issued from now on (default 7200 s).
  void set_expires_in(int64_t seconds);
  // Whether the code grant answers a refresh token (default yes), and
  // whether a refresh answers a new one too (default no, as eBay does).
  void set_code_grant_refresh_token(bool on);
  void set_refresh_grant_refresh_token(bool on);
  // Error answers echo the code or refresh token they refused, as some
  // servers do; for tests that no secret reaches a message.
  void set_echo_secrets(bool on);

  // The orders the order search serves, in this order.
  void set_orders(std::vector<nlohmann::json> orders);
  // Replaces the member "total" of every page (a string, say); nullopt
  // restores the true count. discard_total() leaves it out.
  void set_total(std::optional<nlohmann::json> total);
  void discard_total();

  // The relay's side: the bearer token /auth/session wants, and its reply.
  void set_relay_token(std::string token);
  void set_session_reply(nlohmann::json reply);

  // The relay's tenants. /tenant/register wants a JSON body with "fp" (64
  // lower-case hex characters), "geraet" and "version" and no token, and
  // answers a new tenant ("mandant", "token") each time, or `reply` as set
  // here (nullopt: new tenants again). /tenant/bind-ebay wants the Bearer
  // token of a tenant (issued here or added) and "access_token" (one the fake
  // issued, unexpired) with "env" ("sandbox" or "production"); it answers
  // {"username": the eBay user name}, or 403 / 409 with a "hinweis".
  void set_register_reply(std::optional<nlohmann::json> reply);
  void add_tenant_token(std::string token);
  // The eBay user name the fake's access tokens belong to ("parcelwren_live").
  void set_ebay_username(std::string username);
  // Binds the user name to another installation: binding it here gets 409.
  void claim_ebay_account(std::string username);
  // Tenant tokens issued by /tenant/register, oldest first.
  std::vector<std::string> issued_tenant_tokens() const;
  // eBay user name → tenant token of its accepted binding.
  std::map<std::string, std::string> ebay_bindings() const;

  // ---- the relay's event stream, scan sessions, notifications, measurements
  // A relay token is the one of set_relay_token or a tenant's token.
  //
  // GET /events?token=T: 403 for an unknown token, else an endless stream
  // of server-sent events. Silent between events unless pings are on: then
  // a comment line every `ping` (which also notices a reader that has gone).
  void set_stream_ping(std::chrono::milliseconds ping);
  // Sends an event ("data: " + the JSON) to every open stream; answers how
  // many streams it went to.
  size_t push_event(const std::string& name, const nlohmann::json& data);
  // Raw text to every open stream, exactly as given.
  size_t push_raw(const std::string& text);
  // Streams opened since the start, and a wait for the n-th.
  size_t streams_opened() const;
  bool wait_for_streams(size_t opened, std::chrono::milliseconds limit) const;
  // Ends every open stream: cleanly (the closing chunk) or by dropping the
  // connection in the middle of the body.
  void end_streams(bool clean);
  // A new sale in the fake's order list (created now, one line), announced
  // as "ebay-notification" on the open streams; answers its order id.
  std::string announce_sale(std::string title = "Live-Verkauf", std::string price = "9.90");
  //
  // POST /scan/session (Bearer relay token): a new session {"url", "token",
  // "gueltig_stunden"}, or `reply` as set here. DELETE /scan/session?s=S ends
  // it. The session page GET /scan?s=S is a small form that posts to POST
  // /scan/code?s=S {"code"}, which sends a "scan" event, as a phone would.
  // GET /fake/scan-sessions lists them ({"open": [...], "ended": [...]}) for
  // tests that drive the fake from another process, as POST /fake/event
  // {"event", "data"} sends any event and POST /fake/sale announces a sale.
  void set_scan_session_reply(std::optional<nlohmann::json> reply);
  std::vector<std::string> open_scan_sessions() const;
  std::vector<std::string> ended_scan_sessions() const;
  //
  // POST /ebay/notifications: any JSON body; answered 204 and sent on as
  // "ebay-notification" {"topic", "kennung", "empfangen"}.
  std::vector<nlohmann::json> notifications() const;
  //
  // GET /messungen?token=T: 403 for an unknown token, else `reply` (default
  // {"messungen": 12, "median_s": 1.8, "bewertung": "gut"}).
  void set_measurements_reply(nlohmann::json reply);

  void set_fault(Endpoint endpoint, Fault fault);
  void clear_faults();

  // The call log, oldest first; calls_to filters by path prefix.
  std::vector<FakeCall> calls() const;
  std::vector<FakeCall> calls_to(std::string_view path_prefix) const;
  void clear_calls();
  // Access tokens issued so far, oldest first.
  std::vector<std::string> issued_access_tokens() const;
  // Accepted shipping fulfillments per order id: the JSON bodies.
  std::vector<nlohmann::json> fulfillments(const std::string& order_id) const;

  // A realistic live show: several buyers, auctions and fixed-price sales,
  // orders with several lines, one unpaid order, one with an open
  // cancellation request and one cancelled order. Times
  // follow show_start.
  static std::vector<nlohmann::json> live_show_orders(std::chrono::system_clock::time_point show_start);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pw::test
