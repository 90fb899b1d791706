/*
 * Manages the eBay connection across the database settings, the credential store, the browser and
 * the relay. Ids and the relay address are kept as settings, the certificate id and the refresh
 * token as secrets. Both ways of signing in build the consent URL from the same settings; the link
 * for another device first opens a relay session, because the session's state is part of its URL.
 * ebay_connect then takes the code that sign-in yields. None of these functions holds Db's lock
 * while it opens the browser or calls the relay.
 */
#include "commands/ebay_commands.h"

#include <fmt/format.h>


#include "app/app.h"
#include "core/base_url.h"
#include "core/text.h"
#include "db/access.h"
#include "db/settings_store.h"
#include "ebay/api_reply.h"
#include "ebay/auth.h"
#include "logging/log.h"
#include "printing/qr_svg.h"
#include "relay/relay_sessions.h"
#include "relay/sign_in_links.h"
#include "relay/tenant.h"
#include "system/credential_store.h"
#include "system/opener.h"

namespace pw::commands {
namespace {

constexpr logging::Target kTarget{"commands::ebay"};

// What the consent page needs from the settings, read under Db's lock.
struct ConsentSettings {
  ebay::EbayEnv env;
  std::string client_id;
  std::string ru_name;
};

// All three values are read under one lock, so they belong to the same saved configuration. The
// lock ends on return, which leaves the caller free for slow work. A missing id falls back to the
// built-in one.
ConsentSettings read_consent_settings(App& app) {
  auto conn = app.db().lock();
  return {ebay::env_from_setting(read_setting_value(*conn, "ebay_env"), app.endpoints().ebay),
          read_setting_value(*conn, "ebay_client_id").value_or(std::string(ebay::kBuiltinClientId)),
          read_setting_value(*conn, "ebay_ru_name").value_or(std::string(ebay::kBuiltinRuName))};
}

}  // namespace

CommandResult ebay_get_status(App& app, const Args&) {
  auto status = ebay::load_ebay_status(app);
  if (!status) return fail(status.error());
  return ebay::to_json(*status);
}

CommandResult ebay_save_config(App& app, const Args& args) {
  const std::string env = args.text("env");
  // Compared exactly and before any write, so a value such as "Sandbox" is refused with nothing
  // changed.
  if (env != "sandbox" && env != "production")
    return fail(AppError::other("Umgebung muss „sandbox“ oder „production“ sein."));
  // App ID and RuName come only with an own keyset: a seller who signs in
  // through the relay saves a relay address alone, and writing empty ids then
  // would replace the built-in ones with nothing.
  const auto client_id = args.opt_text("clientId");
  const auto ru_name = args.opt_text("ruName");
  const auto relay_url = args.opt_text("relayUrl");
  const auto cert_id = args.opt_text("certId");
  {
    // Step by step: a failing write leaves the earlier ones in place.
    auto conn = app.db().lock();
    if (auto r = write_setting(*conn, "ebay_env", env); !r) return fail(r.error());
    // A field left out keeps its stored value. One that is sent is written trimmed, even if only
    // spaces were given and nothing remains.
    if (client_id)
      if (auto r = write_setting(*conn, "ebay_client_id", trim_unicode(*client_id)); !r) return fail(r.error());
    if (ru_name)
      if (auto r = write_setting(*conn, "ebay_ru_name", trim_unicode(*ru_name)); !r) return fail(r.error());
    if (relay_url)
      if (auto r = write_setting(*conn, "relay_url", trim_unicode(*relay_url)); !r) return fail(r.error());
  }
  // An empty field keeps the stored certificate id: the pane never shows it.
  if (cert_id) {
    // Written last and after Db's lock is released; if the credential store refuses, the settings
    // above stay saved.
    const std::string_view cert = trim_unicode(*cert_id);
    if (!cert.empty())
      if (auto st = system::secret_set("ebay_cert_id", cert); !st) return fail(st.error());
  }
  return Json(nullptr);
}

Result<std::string> start_ebay_sign_in(App& app, const UrlOpener& open) {
  const ConsentSettings s = read_consent_settings(app);
  // No state is passed here, unlike in create_sign_in_link, since no relay session is involved.
  std::string url = ebay::consent_url(s.env, s.client_id, s.ru_name);
  if (auto opened = open(url); !opened)
    return fail(AppError::other(
        fmt::format("Browser konnte nicht geöffnet werden ({}). Die Anmelde-URL bitte manuell öffnen: {}",
                    opened.error().detail(), url)));
  return url;
}

CommandResult ebay_start_auth(App& app, const Args&) {
  auto url = start_ebay_sign_in(app, [](const std::string& u) { return system::open_url(u); });
  if (!url) return fail(url.error());
  return Json(*url);
}

Result<Json> create_sign_in_link(App& app, std::chrono::milliseconds relay_timeout) {
  // Read before the relay is asked, so waiting up to relay_timeout does not block the database.
  const ConsentSettings s = read_consent_settings(app);
  auto reply = relay::open_sign_in_session(app, relay_timeout);
  if (!reply) return fail(reply.error());

  std::string url = ebay::consent_url(s.env, s.client_id, s.ru_name, reply->state);
  // A QR code has limited capacity, so encoding can fail; the command then ends before any link is
  // remembered.
  auto code = printing::encode_qr(url);
  if (!code) return fail(AppError::other(fmt::format("QR-Code: {}", code.error().detail())));
  std::string svg = printing::qr_picture_svg(*code);

  // Only a prefix of the state: the whole of it would let anyone who reads the log finish the sign-in.
  logging::info(kTarget, "eBay-Anmeldelink für anderes Gerät erzeugt ({}…)", truncate_chars(reply->state, 4));
  // A reply of 0 minutes is taken as 60, while 15 stays 15. The remembered link and the answer to
  // the page use the same figure.
  const uint32_t valid_minutes = reply->valid_minutes == 0 ? 60 : reply->valid_minutes;
  // Measured on the steady clock, so that setting the system time neither shortens nor extends the
  // link's life.
  app.state<relay::SignInLinks>().opened(std::chrono::minutes(valid_minutes), app.clock().steady_now());

  Json out = Json::object();
  out["url"] = std::move(url);
  out["svg"] = std::move(svg);
  out["valid_minutes"] = valid_minutes;
  return out;
}

CommandResult ebay_auth_link(App& app, const Args&) { return create_sign_in_link(app); }

CommandResult ebay_connect(App& app, const Args& args) {
  auto status = relay::connect_and_bind(app, args.text("code"));
  if (!status) return fail(status.error());
  return ebay::to_json(*status);
}

CommandResult ebay_disconnect(App& app, const Args&) {
  // The stored token goes first: if that fails, the cache and the accounts stay as they were. The
  // cache is emptied next, so that no token obtained earlier lives on in memory.
  if (auto st = system::secret_delete("ebay_refresh_token"); !st) return fail(st.error());
  app.state<ebay::TokenCache>().replace(std::nullopt);
  auto conn = app.db().lock();
  // Rows are switched off, not deleted, and this covers every eBay account, the mock one included.
  if (auto r = db::execute_sql(*conn, "UPDATE accounts SET active = 0 WHERE platform = 'ebay'"); !r)
    return fail(r.error());
  return Json(nullptr);
}

CommandResult ebay_set_mock(App& app, const Args& args) {
  const bool enabled = args.boolean("enabled");
  // Trimming comes before the slashes are stripped, as a trailing space would otherwise shield
  // them. Input of only spaces or slashes ends up empty and gets the default.
  std::string base(strip_trailing_slashes(trim_unicode(args.opt_text("base").value_or(""))));
  if (base.empty()) base = std::string(ebay::kDefaultMockBase);
  // Applies when the mock is being switched off too, because the base is saved either way.
  if (!base.starts_with("http://") && !base.starts_with("https://"))
    return fail(AppError::other("Die Mock-URL muss mit http:// oder https:// beginnen."));
  {
    auto conn = app.db().lock();
    if (auto r = write_setting(*conn, "ebay_use_mock", enabled ? "1" : "0"); !r) return fail(r.error());
    if (auto r = write_setting(*conn, "ebay_mock_base", base); !r) return fail(r.error());
    // The first call inserts the mock account, inactive if the switch is off; later calls hit the
    // unique key and change only active, so there is one row however often it is toggled.
    auto r = db::execute_sql(*conn,
                             "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref, active)\n"
                             "VALUES ('ebay', 'EBAY_DE', ?1, 'mock', ?2)\n"
                             "ON CONFLICT(platform, marketplace, display_name) DO UPDATE SET active = excluded.active",
                             {std::string(ebay::kMockAccountName), int64_t{enabled ? 1 : 0}});
    if (!r) return fail(r.error());
  }
  // Loaded after the block has released the lock, so the answer reflects the writes just made.
  auto status = ebay::load_ebay_status(app);
  if (!status) return fail(status.error());
  return ebay::to_json(*status);
}

}  // namespace pw::commands
