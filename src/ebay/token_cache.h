#pragma once
// The cached eBay access token, shared by the sync worker and the eBay
// commands. Empty at start; filled after connecting and on every refresh.
// Its lock is held only to copy the token in or out, never across a request
// and never together with Db's lock.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "ebay/env.h"

namespace pw::ebay {

struct CachedToken {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::chrono::system_clock::time_point expires_at;
  // The service that issued the token: it is never sent anywhere else.
  ebay::EbayEnv env;

  // Usable at now: issued by env and more than 120 seconds left.
  bool usable_for(const ebay::EbayEnv& target, std::chrono::system_clock::time_point now) const {
    return env.same_service(target) && now + std::chrono::seconds(120) < expires_at;
  }
};

class TokenCache {
 public:
  // Holds the lock for as long as it lives.
  class Guard {
   public:
    explicit Guard(TokenCache& c) : cache_(c), lock_(c.mutex_) {}
    std::optional<CachedToken>& operator*() { return cache_.token_; }
    std::optional<CachedToken>* operator->() { return &cache_.token_; }

   private:
    TokenCache& cache_;
    std::unique_lock<std::mutex> lock_;
  };
  Guard lock() { return Guard(*this); }

  // A copy of the content, taken under the lock.
  std::optional<CachedToken> copy() {
    auto g = lock();
    return *g;
  }
  // Replaces the content under the lock.
  void replace(std::optional<CachedToken> token) {
    auto g = lock();
    *g = std::move(token);
  }

 private:
  std::mutex mutex_;
  std::optional<CachedToken> token_;
};

}  // namespace pw::ebay
