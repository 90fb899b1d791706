/*
 * Gathers what a request to eBay needs: the account, the refresh token, the token route, the
 * environment and a usable access token. The loader picks the mock or a real account; the token
 * functions then fill the context's token slot, from the shared TokenCache when its token still
 * fits, else by a refresh request. Loading must come first, because the refresh takes its route,
 * environment and refresh token from the context. "No account" travels as an empty optional inside
 * a successful Result, so callers have to check both layers.
 */
#include "ebay/access_context.h"

#include "app/app.h"
#include "core/text.h"
#include "db/access.h"
#include "db/settings_store.h"
#include "system/credential_store.h"

namespace pw::ebay {
namespace {

using namespace std::chrono;

// Owned copies of the columns, so they stay valid after the statement and the lock are gone.
struct AccountRow {
  int64_t id = 0;
  std::string marketplace;
  std::optional<std::string> last_sync_at;
};

std::optional<UtcTime> read_sync_time(const std::optional<std::string>& text) {
  return text ? parse_timestamp(*text) : std::nullopt;
}

Result<EbayContext> load_mock_context(db::Connection& conn, std::optional<std::string> base_setting,
                                      const ebay::EbayEndpoints& ep) {
  // A setting of nothing but whitespace counts as unset: "  " gives kDefaultMockBase.
  const std::string base =
      base_setting && !trim_unicode(*base_setting).empty() ? *base_setting : std::string(ebay::kDefaultMockBase);
  const std::string name(ebay::kMockAccountName);
  // On a conflict only active changes, so the row keeps its id and last_sync_at for the SELECT
  // below.
  auto up = db::execute_sql(conn,
                            "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref, active)\n"
                            "VALUES ('ebay', 'EBAY_DE', ?1, 'mock', 1)\n"
                            "ON CONFLICT(platform, marketplace, display_name) DO UPDATE SET active = 1",
                            {name});
  if (!up) return fail(up.error());
  auto row = db::query_optional<AccountRow>(
      conn, "SELECT id, last_sync_at FROM accounts\nWHERE platform = 'ebay' AND display_name = ?1", {name},
      [](const db::Statement& st) { return AccountRow{st.get_i64(0), "EBAY_DE", st.get_text(1)}; });
  if (!row) return fail(row.error());
  // The row was just written on this connection, so finding none is a database error here and not
  // "no account".
  if (!*row) return fail(AppError::db("Die Abfrage lieferte keine Zeile"));
  EbayContext ctx;
  ctx.account_id = (*row)->id;
  ctx.marketplace = "EBAY_DE";
  ctx.refresh_token = "mock";
  // The route has to be direct: request_token refuses RelayAuth for the mock environment.
  ctx.token_auth = ebay::DirectAuth{"mock", "mock"};
  ctx.env = ebay::EbayEnv::mock(base, ep);
  ctx.last_sync_at = read_sync_time((*row)->last_sync_at);
  return ctx;
}

}  // namespace

Result<std::optional<EbayContext>> load_ebay_context(db::Db& db, const ebay::EbayEndpoints& ep) {
  std::optional<AccountRow> account;
  std::optional<std::string> ebay_env;
  {
    // The guard must be gone by the end of this block, since load_token_auth below takes the same
    // lock itself.
    auto conn = db.lock();
    // A missing setting is not equal to "1", so the mock has to be switched on explicitly.
    if (read_setting_value(*conn, "ebay_use_mock") == "1") {
      auto ctx = load_mock_context(*conn, read_setting_value(*conn, "ebay_mock_base"), ep);
      if (!ctx) return fail(ctx.error());
      return std::optional<EbayContext>(std::move(*ctx));
    }
    // The name filter matters after mock mode is switched off: the mock's row can still be active
    // and must not pass for a real account.
    auto row = db::query_optional<AccountRow>(
        *conn,
        "SELECT id, marketplace, last_sync_at FROM accounts\n"
        "WHERE platform = 'ebay' AND active = 1 AND display_name != ?1\n"
        "ORDER BY id LIMIT 1",
        {std::string(ebay::kMockAccountName)},
        [](const db::Statement& st) { return AccountRow{st.get_i64(0), st.get_text(1).value_or(""), st.get_text(2)}; });
    if (!row) return fail(row.error());
    if (!*row) return std::optional<EbayContext>{};
    account = std::move(**row);
    ebay_env = read_setting_value(*conn, "ebay_env");
  }
  auto refresh = system::secret_get("ebay_refresh_token");
  if (!refresh) return fail(refresh.error());
  if (!*refresh) return std::optional<EbayContext>{};
  auto auth = ebay::load_token_auth(db);
  if (!auth) return fail(auth.error());

  EbayContext ctx;
  ctx.account_id = account->id;
  ctx.marketplace = account->marketplace;
  ctx.refresh_token = std::move(**refresh);
  ctx.token_auth = std::move(*auth);
  ctx.env = ebay::env_from_setting(ebay_env, ep);
  ctx.last_sync_at = read_sync_time(account->last_sync_at);
  return std::optional<EbayContext>(std::move(ctx));
}

Status ensure_access_token(EbayContext& ctx) {
  if (ctx.access_token && ctx.access_token->usable_for(ctx.env, system_clock::now())) return {};
  return refresh_access_token(ctx);
}

Status refresh_access_token(EbayContext& ctx) {
  auto token = ebay::request_token(ctx.env, ctx.token_auth,
                                   {{"grant_type", "refresh_token"}, {"refresh_token", ctx.refresh_token}});
  if (!token) return fail(token.error());
  ctx.access_token = std::move(*token);
  return {};
}

Status ensure_token_through_cache(TokenCache& cache, EbayContext& ctx) {
  // A cached token of another environment counts as no token: ensure asks
  // the context's own environment for one.
  ctx.access_token = cache.copy();
  // On failure the cache keeps its earlier entry.
  if (auto ok = ensure_access_token(ctx); !ok) return ok;
  cache.replace(ctx.access_token);
  return {};
}

Result<std::optional<EbayContext>> acquire_ebay_context(App& app) {
  auto ctx = load_ebay_context(app.db(), app.endpoints().ebay);
  // Hands on both an error and "no account" unchanged; past this line **ctx may be used.
  if (!ctx || !*ctx) return ctx;
  if (auto ok = ensure_token_through_cache(app.state<ebay::TokenCache>(), **ctx); !ok) return fail(ok.error());
  return ctx;
}

}  // namespace pw::ebay
