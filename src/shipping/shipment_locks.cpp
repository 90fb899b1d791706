/*
 * Counts the users of each shipment's mutex in a shared registry, so an entry exists only while
 * someone holds or awaits it.
 */
#include "shipping/shipment_locks.h"

namespace pw::shipping {

struct ShippingLocks::Entry {
  std::mutex mutex;
  int users = 0;  // holders and waiters; guarded by the registry's mutex
};

ShippingLocks::ShipmentHold::ShipmentHold(ShippingLocks& owner, int64_t shipment_id, bool try_only)
    : owner_(owner), id_(shipment_id) {
  {
    std::lock_guard registry(owner_.registry_mutex_);
    auto& slot = owner_.registry_[id_];
    if (!slot) slot = std::make_shared<Entry>();
    entry_ = slot;
    ++entry_->users;
  }
  if (try_only) {
    owns_ = entry_->mutex.try_lock();
  } else {
    // Taken after the registry lock is released, so waiting for one shipment does not block holds
    // on others.
    entry_->mutex.lock();
    owns_ = true;
  }
}

ShippingLocks::ShipmentHold::~ShipmentHold() {
  if (owns_) entry_->mutex.unlock();
  std::lock_guard registry(owner_.registry_mutex_);
  if (--entry_->users == 0) owner_.registry_.erase(id_);
}

}  // namespace pw::shipping
