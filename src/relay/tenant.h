#pragma once
// This installation's tenancy at the relay: registering once for a tenant
// token, and telling the relay which eBay account the installation works
// for, so that the relay routes that account's notifications here.
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/app_error.h"
#include "ebay/auth.h"
#include "ebay/env.h"

namespace pw {
class App;
}

namespace pw::relay {

// Whole-request time-outs of the two relay calls.
struct RelayCallTimeouts {
  std::chrono::milliseconds registration{std::chrono::seconds(15)};
  std::chrono::milliseconds binding{std::chrono::seconds(20)};
};

// The tenant token: the stored one without a request, else a new one from
// the relay (stored together with the tenant id).
Result<std::string> register_with_relay(App& app, const RelayCallTimeouts& timeouts = {});

// Binds the installation's eBay account to its tenant at the relay and
// records the outcome in relay_bound_ebay / relay_bind_error. Answers the
// eBay user name the relay reports, or none when there is nothing to bind
// (no eBay account, the mock server). Registers first when needed.
Result<std::optional<std::string>> bind_ebay_at_relay(App& app, const RelayCallTimeouts& timeouts = {});

// How the tenant task runs: its waits (first, so that the start is not
// slowed; then between registering and binding) and the relay time-outs.
struct TenantTaskOptions {
  std::chrono::milliseconds before_start{std::chrono::seconds(3)};
  std::chrono::milliseconds before_bind{std::chrono::seconds(20)};
  RelayCallTimeouts timeouts{};
};

// The tenant task: registers when needed, then binds, once per program run.
// Every wait ends early when stop is requested; a call already under way
// ends within its time-out.
void run_tenant_task(App& app, std::stop_token stop, const TenantTaskOptions& options = {});

// After an eBay connect the account is bound at the relay, `delay` later
// (the account row and the token cache settle first). A request still
// waiting is replaced by the newer one.
inline constexpr std::chrono::milliseconds kBindAfterConnectDelay{2'000};
void request_relay_binding(App& app, std::chrono::milliseconds delay = kBindAfterConnectDelay);

// Makes the requested bindings, one at a time, until stop is requested; a
// failure is only logged.
void run_relay_binding_worker(App& app, std::stop_token stop, const RelayCallTimeouts& timeouts = {});

// Trades a sign-in code for the account (ebay::exchange_code) and, once
// connected, asks for its binding at the relay.
Result<ebay::EbayStatus> connect_and_bind(App& app, std::string_view code);

// Starts run_tenant_task and the binding worker as background tasks of app
// (the setup step).
void start_tenant_task(App& app);

}  // namespace pw::relay
