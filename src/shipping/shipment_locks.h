#pragma once
// What keeps a double click or a retry from buying or booking twice: the
// purchase, cancellation and label fetch of one shipment run one at a time
// (a second call waits, then finds the state the first one left), and only
// one pickup booking runs in the whole program.
//
// These locks are held across the Sendcloud call on purpose; Db's lock never
// is, so the rest of the program keeps working while a call waits here.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace pw::shipping {

// The program's one set is shared state of the App (registered by the setup
// step): app.state<ShippingLocks>().

class ShippingLocks {
  struct Entry;

 public:
  // Held for the life of the object; releases the shipment's entry when the
  // last holder or waiter is gone.
  class ShipmentHold {
   public:
    // Waits for the shipment, or with try_only takes it only when free.
    ShipmentHold(ShippingLocks& owner, int64_t shipment_id, bool try_only = false);
    ~ShipmentHold();
    // False when try_only found the shipment busy.
    bool owns() const { return owns_; }
    ShipmentHold(const ShipmentHold&) = delete;
    ShipmentHold& operator=(const ShipmentHold&) = delete;

   private:
    ShippingLocks& owner_;
    int64_t id_;
    std::shared_ptr<Entry> entry_;
    bool owns_ = false;
  };

  ShipmentHold hold_shipment(int64_t shipment_id) { return ShipmentHold(*this, shipment_id); }
  // For the synchronous commands, which must not wait on a Sendcloud call.
  ShipmentHold try_hold_shipment(int64_t shipment_id) { return ShipmentHold(*this, shipment_id, true); }
  std::unique_lock<std::mutex> hold_pickup_booking() { return std::unique_lock(pickup_booking_); }

 private:
  std::mutex registry_mutex_;
  std::map<int64_t, std::shared_ptr<Entry>> registry_;
  std::mutex pickup_booking_;
};

}  // namespace pw::shipping
