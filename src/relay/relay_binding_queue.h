#pragma once
// Bindings at the relay asked for after an eBay connect. At most one waits:
// a newer request replaces it, since the binding it would make is the one
// the newer one makes. So connects that pile up while the relay is slow or
// gone lead to one binding, not to a burst of stale ones once it answers.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "ebay/env.h"

namespace pw::sync {

class RelayBindingQueue {
 public:
  using Clock = std::chrono::steady_clock;

  // Asks for a binding at `due` against eBay's hosts `endpoints`; a binding
  // still waiting is dropped.
  void request(Clock::time_point due, ebay::EbayEndpoints endpoints) {
    {
      std::lock_guard lock(mutex_);
      pending_.emplace(due, std::move(endpoints));
    }
    changed_.notify_all();
  }

  // Waits until the waiting binding is due and takes it; none when stop is
  // requested first.
  std::optional<ebay::EbayEndpoints> take_due(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
      if (!pending_) {
        changed_.wait(lock, stop, [this] { return pending_.has_value(); });
        continue;
      }
      const auto due = pending_->first;
      // Woken early by a newer request (which may move the time), or due.
      if (changed_.wait_until(lock, stop, due, [this, due] { return !pending_ || pending_->first != due; })) continue;
      if (stop.stop_requested()) break;
      auto endpoints = std::move(pending_->second);
      pending_.reset();
      return endpoints;
    }
    return std::nullopt;
  }

  bool waiting() const {
    std::lock_guard lock(mutex_);
    return pending_.has_value();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::optional<std::pair<Clock::time_point, ebay::EbayEndpoints>> pending_;
};

}  // namespace pw::sync
