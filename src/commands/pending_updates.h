#pragma once
// The update offers that checks found, by resource id, kept in memory until
// the program ends: the page installs "that very update" by naming its id.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "system/updater.h"

namespace pw::commands {

struct PendingUpdates {
  int64_t keep(system::UpdateOffer offer) {
    std::lock_guard lock(mutex);
    offers[next_rid] = std::move(offer);
    return next_rid++;
  }
  std::optional<system::UpdateOffer> find(int64_t rid) {
    std::lock_guard lock(mutex);
    auto it = offers.find(rid);
    if (it == offers.end()) return std::nullopt;
    return it->second;
  }

  std::mutex mutex;
  int64_t next_rid = 1;
  std::map<int64_t, system::UpdateOffer> offers;
};

}  // namespace pw::commands
