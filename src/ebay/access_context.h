#pragma once
// The eBay access context: which account a sync run or a tracking upload
// works for, where its eBay lives and which access token it sends. Built
// fresh for each use and never kept.
#include <cstdint>
#include <optional>
#include <string>

#include "core/app_error.h"
#include "core/time_text.h"
#include "db/db.h"
#include "ebay/auth.h"
#include "ebay/env.h"
#include "ebay/token_cache.h"

namespace pw {
class App;
}

namespace pw::ebay {

struct EbayContext {
  int64_t account_id = 0;
  std::string marketplace;
  std::string refresh_token;
  ebay::EbayTokenAuth token_auth;
  std::optional<CachedToken> access_token;  // the token slot
  ebay::EbayEnv env;
  std::optional<UtcTime> last_sync_at;
};

// The mock server's account while ebay_use_mock is "1" (its row is created
// or set active again), else the active eBay account with the lowest id and
// a stored refresh token. None when there is no such account. Takes Db's lock
// for the database work only; the credential store is read without it.
Result<std::optional<EbayContext>> load_ebay_context(db::Db& db, const ebay::EbayEndpoints& ep);

// Makes sure the slot holds a token of the context's environment with more
// than 120 seconds left, refreshing when it does not.
Status ensure_access_token(EbayContext& ctx);
// Asks for a new access token with the context's refresh token; the slot
// keeps its old content on failure.
Status refresh_access_token(EbayContext& ctx);

// The cache protocol: copy the cached token into the slot, ensure it with no
// lock held, and on success put the slot's token back into the cache.
Status ensure_token_through_cache(TokenCache& cache, EbayContext& ctx);

// load_ebay_context at the App's eBay hosts plus the cache protocol: a
// context ready for requests.
Result<std::optional<EbayContext>> acquire_ebay_context(App& app);

}  // namespace pw::ebay
