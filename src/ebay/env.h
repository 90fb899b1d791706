#pragma once
// Which eBay the program talks to: sandbox, production, or the local mock
// server. An environment carries its own addresses and time-outs, so every
// request built from it goes to the same service that issued its token.
#include <optional>
#include <string>
#include <string_view>

#include "system/http_client.h"

namespace pw::ebay {

// How much one order fetch takes: pages of page_size orders, at most
// max_pages of them (the rest waits for the next run).
struct FetchLimits {
  int page_size = 200;
  int max_pages = 50;
};

// eBay's hosts. The program uses the real ones; tests hand in a set that
// points at a fake server (with short time-outs, and small pages where a
// test needs many of them).
struct EbayEndpoints {
  std::string sandbox_api = "https://api.sandbox.ebay.com";
  std::string sandbox_signin = "https://auth.sandbox.ebay.com";
  std::string production_api = "https://api.ebay.com";
  std::string production_signin = "https://auth.ebay.com";
  system::http::Timeouts timeouts{};  // connect 15 s, whole request 60 s
  FetchLimits fetch{};
};
const EbayEndpoints& real_endpoints();

enum class EbayEnvKind { Sandbox, Production, Mock };

struct EbayEnv {
  EbayEnvKind kind = EbayEnvKind::Sandbox;
  std::string api_base;     // token endpoint and Sell API, no trailing "/"
  std::string signin_base;  // consent page (empty for the mock)
  system::http::Timeouts timeouts{};
  FetchLimits fetch{};

  static EbayEnv sandbox(const EbayEndpoints& ep = real_endpoints());
  static EbayEnv production(const EbayEndpoints& ep = real_endpoints());
  // The mock server at base (trailing "/" removed).
  static EbayEnv mock(std::string_view base, const EbayEndpoints& ep = real_endpoints());

  // The same service: a token that one issued is only ever sent there.
  bool same_service(const EbayEnv& other) const { return kind == other.kind && api_base == other.api_base; }
  // "sandbox" or "production": the name the relay knows (the mock has none).
  std::string_view relay_name() const { return kind == EbayEnvKind::Production ? "production" : "sandbox"; }
};

// The setting ebay_env when none is stored: a new installation belongs to a
// real seller, whose account lives at eBay's production site.
inline constexpr std::string_view kDefaultEbayEnv = "production";

// The sign-in environment from the setting ebay_env: no stored value and
// exactly "production" select production; any other stored value (a choice
// made for development) the sandbox.
EbayEnv env_from_setting(const std::optional<std::string>& ebay_env, const EbayEndpoints& ep = real_endpoints());

}  // namespace pw::ebay
