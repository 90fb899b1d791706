#pragma once
// Which eBay the program talks to: sandbox, production, or the local mock
// server. An environment carries its own addresses and time-outs, so every
// request built from it goes to the same service that issued its token.
#include <optional>
#include <string>
#include <string_view>

#include "app/endpoints.h"
#include "system/http_client.h"

namespace pw::ebay {

enum class EbayEnvKind { Sandbox, Production, Mock };

struct EbayEnv {
  EbayEnvKind kind = EbayEnvKind::Sandbox;
  std::string api_base;     // token endpoint and Sell API, no trailing "/"
  std::string signin_base;  // consent page (empty for the mock)
  system::http::Timeouts timeouts{};
  FetchLimits fetch{};

  static EbayEnv sandbox(const EbayEndpoints& ep);
  static EbayEnv production(const EbayEndpoints& ep);
  // The mock server at base (trailing "/" removed).
  static EbayEnv mock(std::string_view base, const EbayEndpoints& ep);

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
EbayEnv env_from_setting(const std::optional<std::string>& ebay_env, const EbayEndpoints& ep);

}  // namespace pw::ebay
