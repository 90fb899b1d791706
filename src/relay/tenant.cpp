/*
 * Obtains a tenant token from the relay, keeps it in the credential store and presents it as the
 * bearer when telling the relay which eBay account belongs to this installation. Binding fetches
 * its token through the registration call, so it works whether or not the installation is
 * registered yet. Two background tasks lead here: one registers and binds once after its waits,
 * the other works off bindings queued after a sign-in. As both may run together, one mutex
 * serialises registrations and another serialises bindings; the binding mutex is taken first.
 */
#include "relay/tenant.h"

#include <unistd.h>

#include <mutex>
#include <vector>

#include "app/app.h"
#include "app/task_pool.h"
#include "config/app_config.h"
#include "core/json.h"
#include "core/text.h"
#include "db/settings_store.h"
#include "ebay/access_context.h"
#include "ebay/api_reply.h"
#include "ebay/auth.h"
#include "logging/log.h"
#include "relay/relay_access.h"
#include "relay/relay_binding_queue.h"
#include "system/credential_store.h"
#include "system/host_name.h"
#include "system/http_client.h"
#include "system/installation_id.h"

namespace pw::relay {
namespace {

namespace http = system::http;

constexpr logging::Target kTarget{"relay::tenant"};
constexpr std::string_view kTenantTokenKey = "relay_tenant_token";


struct RegisterReply {
  std::string mandant;
  std::string token;
};

// Tells a missing member from one of the wrong kind, so that the message names the cause:
// {"mandant":"a"} ends with missing field `token`, {"mandant":1} with invalid type for `mandant`.
Result<RegisterReply> read_register_reply(const std::string& body) {
  auto parsed = parse_relay_reply(body);
  if (!parsed) return fail(parsed.error());
  const nlohmann::json& doc = *parsed;
  if (!doc.is_object()) return fail(relay_reply_unreadable("invalid type: expected a JSON object"));
  RegisterReply reply;
  for (auto [name, slot] : {std::pair{"mandant", &reply.mandant}, std::pair{"token", &reply.token}}) {
    if (!member(doc, name)) return fail(relay_reply_unreadable(fmt::format("missing field `{}`", name)));
    auto text = string_member(doc, name);
    if (!text) return fail(relay_reply_unreadable(fmt::format("invalid type for `{}`: expected a string", name)));
    *slot = std::move(*text);
  }
  return reply;
}

// A binding started by the eBay sign-in may run beside the task's own: one
// registration at a time, so that the second caller finds the first one's
// token instead of replacing it with a tenant of its own.
std::mutex& registration_mutex() {
  // Built on first use and shared by the whole process, so it also serialises callers that know
  // nothing of each other.
  static std::mutex m;
  return m;
}

// And one binding at a time, so that the task's binding and one after a
// connect never reach the relay together.
std::mutex& binding_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

Result<std::string> register_with_relay(App& app, const RelayCallTimeouts& timeouts) {
  // Held across the look-up, the request and the storing; released any earlier, a second caller
  // could still find no token and register again.
  std::lock_guard serial(registration_mutex());
  if (auto stored = system::secret_get(kTenantTokenKey); stored && *stored) return **stored;

  Json request;
  request["fp"] = system::installation_fingerprint(app.data_dir());
  request["geraet"] = system::host_name();
  request["version"] = std::string(config::kVersion);
  auto res = send_to_relay({.method = "POST",
                            .url = relay_base_url(app) + "/tenant/register",
                            .json_body = to_compact(request),
                            .timeout = timeouts.registration});
  if (!res) return fail(res.error());
  // The body is parsed only for a 2xx status, so an error page is reported by its status and not
  // as an unreadable reply.
  if (res->status < 200 || res->status > 299)
    return fail(AppError::other(fmt::format("Relay-Registrierung abgelehnt (HTTP {})", http::status_line(res->status))));
  auto reply = read_register_reply(res->body);
  if (!reply) return fail(reply.error());

  // The token goes first because later calls depend on it: if it cannot be stored, the caller gets
  // the error, no tenant id is written, and the next call registers anew.
  if (auto stored = system::secret_set(kTenantTokenKey, reply->token); !stored) return fail(stored.error());
  (void)write_setting(app.db(), "relay_tenant_id", reply->mandant);
  logging::info(kTarget, "Relay: Installation registriert (Mandant {}…)", truncate_chars(reply->mandant, 8));
  return std::move(reply->token);
}

Result<std::optional<std::string>> bind_ebay_at_relay(App& app, const RelayCallTimeouts& timeouts) {
  // Held to the end, network waits included, so a second binding reads the account and its access
  // token only once the first is finished.
  std::lock_guard serial(binding_mutex());
  // The mock is ruled out before the token protocol: the relay knows no mock
  // accounts, and asking the mock server for a token would only turn a mock
  // server that is not running into a binding error.
  auto ctx = ebay::load_ebay_context(app.db(), app.endpoints().ebay);
  if (!ctx) return fail(ctx.error());
  // An empty optional is a success with nothing to bind, so the background tasks log no warning
  // for it.
  if (!*ctx || (*ctx)->env.kind == ebay::EbayEnvKind::Mock) return std::optional<std::string>{};
  if (auto ok = ebay::ensure_token_through_cache(app.state<ebay::TokenCache>(), **ctx); !ok) return fail(ok.error());
  if (!(*ctx)->access_token) return std::optional<std::string>{};
  // A local copy, because `secrets` below holds only views; this string and `tenant` must both
  // live until the hint has been redacted.
  const std::string access_token = (*ctx)->access_token->access_token;

  // Takes the registration mutex while the binding mutex is held. Registration must never take the
  // binding mutex in turn, or the two could block each other.
  auto tenant = register_with_relay(app, timeouts);
  if (!tenant) return fail(tenant.error());
  Json request;
  request["access_token"] = access_token;
  request["env"] = std::string((*ctx)->env.relay_name());
  // Neither token may reach a message, also not when a server echoes it.
  const std::vector<std::string_view> secrets = {*tenant, access_token};
  auto res = send_to_relay({.method = "POST",
                            .url = relay_base_url(app) + "/tenant/bind-ebay",
                            .bearer = *tenant,
                            .json_body = to_compact(request),
                            .timeout = timeouts.binding,
                            .secrets = secrets});
  if (!res) return fail(res.error());

  // A body that is not JSON becomes a null value instead of an error, so that the HTTP status
  // alone decides the outcome.
  const nlohmann::json reply = read_json(res->body).value_or(nlohmann::json());
  if (res->status >= 200 && res->status <= 299) {
    // A success without a user name still counts as bound: the answer then holds an empty string,
    // which is not the same as the empty optional above.
    const std::string username = string_member(reply, "username").value_or("");
    (void)write_setting(app.db(), "relay_bound_ebay", username);
    (void)write_setting(app.db(), "relay_bind_error", "");
    logging::info(kTarget, "Relay: eBay-Konto {} an diese Installation gebunden", username);
    return std::optional<std::string>(username);
  }
  const std::string status = http::status_line(res->status);
  // The hint is the server's own text and goes into both the settings and the returned error, so
  // it is redacted once before either use. A refusal leaves relay_bound_ebay as it was.
  const std::string hint = http::redact(string_member(reply, "hinweis").value_or(""), secrets);
  (void)write_setting(app.db(), "relay_bind_error", fmt::format("HTTP {} {}", status, hint));
  return fail(AppError::other(fmt::format("Der Relay konnte das eBay-Konto nicht zuordnen (HTTP {}). {}", status, hint)));
}

void run_tenant_task(App& app, std::stop_token stop, const TenantTaskOptions& options) {
  if (!pause_unless_stopped(stop, options.before_start)) return;
  // Without a token there is nothing to bind with, so a failed registration ends the task. After a
  // success the binding step finds the stored token and sends no second registration.
  if (auto token = register_with_relay(app, options.timeouts); !token) {
    logging::warn(kTarget, "Relay-Registrierung: {}", token.error().text());
    return;
  }
  if (!pause_unless_stopped(stop, options.before_bind)) return;
  if (auto bound = bind_ebay_at_relay(app, options.timeouts); !bound)
    logging::warn(kTarget, "Relay-Bindung: {}", bound.error().text());
}

// The due time is on the steady clock, so setting the system clock neither delays nor hastens the
// binding.
void request_relay_binding(App& app, std::chrono::milliseconds delay) {
  app.state<RelayBindingQueue>().request(std::chrono::steady_clock::now() + delay);
}

void run_relay_binding_worker(App& app, std::stop_token stop, const RelayCallTimeouts& timeouts) {
  while (app.state<RelayBindingQueue>().take_due(stop)) {
    if (auto bound = bind_ebay_at_relay(app, timeouts); !bound)
      logging::warn(kTarget, "Relay-Bindung nach dem Verbinden: {}", bound.error().text());
  }
}

Result<ebay::EbayStatus> connect_and_bind(App& app, std::string_view code) {
  // The sign-in's result is returned unchanged. The binding is only queued, so the caller does not
  // wait for the relay, and a binding that fails later cannot turn a good sign-in into an error.
  auto status = ebay::exchange_code(app, code);
  if (status) request_relay_binding(app);
  return status;
}

void start_tenant_task(App& app) {
  // Both tasks keep a reference to app, which must outlive them. They are separate so that a
  // sign-in during the first task's waits, 3 and 20 seconds by default, is bound without waiting
  // for them.
  app.start_background([&app](std::stop_token stop) { run_tenant_task(app, std::move(stop)); });
  app.start_background([&app](std::stop_token stop) { run_relay_binding_worker(app, std::move(stop)); });
}

}  // namespace pw::relay
