#pragma once
// A fake eBay on a loopback port: the OAuth token endpoint (authorization-code
// and refresh grants), the order search of the Sell Fulfillment API with
// paging, the shipping fulfillment upload, the relay's two eBay sign-in
// endpoints (token exchange, sign-in session) and its tenant endpoints
// (registration, eBay binding). Tests switch faults on (error
// statuses, slow answers, broken JSON, refused refresh tokens) and read the
// call log. The same server runs alone as the local mock server.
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
  enum class Endpoint { Token, Orders, Fulfillment, RelayToken, RelaySession, TenantRegister, TenantBind };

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
  // orders with several lines, one unpaid and one cancelled order. Times
  // follow show_start.
  static std::vector<nlohmann::json> live_show_orders(std::chrono::system_clock::time_point show_start);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pw::test
