/*
 * Builds the environment that requests are addressed with, stripping trailing slashes so that
 * paths starting with "/" can be appended and same_service can compare addresses as plain text.
 */
#include "ebay/env.h"

#include "core/base_url.h"

namespace pw::ebay {

EbayEnv EbayEnv::sandbox(const EbayEndpoints& ep) {
  return {EbayEnvKind::Sandbox, std::string(strip_trailing_slashes(ep.sandbox_api)),
          std::string(strip_trailing_slashes(ep.sandbox_signin)), ep.timeouts, ep.fetch};
}

EbayEnv EbayEnv::production(const EbayEndpoints& ep) {
  return {EbayEnvKind::Production, std::string(strip_trailing_slashes(ep.production_api)),
          std::string(strip_trailing_slashes(ep.production_signin)), ep.timeouts, ep.fetch};
}

EbayEnv EbayEnv::mock(std::string_view base, const EbayEndpoints& ep) {
  return {EbayEnvKind::Mock, std::string(strip_trailing_slashes(base)), std::string(), ep.timeouts, ep.fetch};
}

EbayEnv env_from_setting(const std::optional<std::string>& ebay_env, const EbayEndpoints& ep) {
  // The comparison is exact, so "Production" selects the sandbox. The mock cannot be chosen here;
  // load_ebay_context decides on it by ebay_use_mock.
  return ebay_env.value_or(std::string(kDefaultEbayEnv)) == "production" ? EbayEnv::production(ep)
                                                                          : EbayEnv::sandbox(ep);
}

}  // namespace pw::ebay
