#pragma once
// The cached eBay access token, shared by the sync worker and the eBay
// commands. Empty at start; filled after connecting and on every refresh.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace pw::sync {

struct CachedToken {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::chrono::system_clock::time_point expires_at;
};

class TokenCache {
 public:
  // Holds the cache's single permit for the holder's whole token work.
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

 private:
  std::mutex mutex_;
  std::optional<CachedToken> token_;
};

}  // namespace pw::sync
