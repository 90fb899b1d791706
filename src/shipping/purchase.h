#pragma once
// From a draft to a bought label: the shipping options for the parcel, then
// the purchase at Sendcloud with the label file stored and queued.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.h"
#include "core/json.h"
#include "shipping/shipping_options.h"

namespace pw {
class App;
}

namespace pw::shipping {

// Stores weight and measures on the shipment (also when a later check
// fails), then asks Sendcloud between the sender's and the buyer's postal
// codes. The options in their order.
Result<std::vector<ShippingOption>> shipment_options(App& app, int64_t shipment_id, const ParcelInput& parcel);

// The seller's answer when the last reference of a shipment holds another
// parcel's label: none yet, "belongs to another parcel" (buy anew) or "is
// this parcel's" (take it over).
enum class ForeignLabelAnswer { None, OtherParcel, ThisParcel };

struct BuyLabelRequest {
  int64_t shipment_id = 0;
  std::string shipping_option_code;
  std::optional<std::string> price;   // the cost when Sendcloud names none
  std::optional<std::string> option_name;  // the option as the seller saw it ("DHL Paket bis 2 kg")
  std::optional<std::string> format;  // "zpl" for ZPL; else as the shipping-label printer takes it
  ForeignLabelAnswer foreign_label = ForeignLabelAnswer::None;
};

// Buys the label of a draft or cancelled shipment, records it, stores the
// label file and queues it. Answers shipment_id, tracking_number, carrier,
// cost, label_path, print_job_id and print_problem: a label that cannot go
// to any printer is not queued (print_job_id null) and print_problem says
// why and how to fix it. A label taken over instead of bought (taken_over)
// is recorded with its own option and weight (label_option,
// label_weight_kg), and option_differs and weight_differs say where they
// are not what the seller asked for.
//
// One purchase per shipment at a time: a second call waits and then meets
// the bought state. Before the request goes out the shipment records the
// attempt's reference and that its outcome is open; a purchase cut short (the
// program ended, no answer came, any 5xx) keeps that mark, and so does every
// later refusal of the same reference: only a label bought or found under it,
// or Sendcloud listing it as refused or cancelled, clears it. While it is
// set, the next purchase first looks the reference up at Sendcloud and takes
// a label found there over instead of buying a second one. A reference
// Sendcloud refuses as taken (409) is looked up as well: a live label of this
// parcel is taken over, another parcel's is refused and remembered, and the
// next purchase asks the seller (foreign_label) before it buys anew or takes
// that label over. The cost recorded is the price of the chosen option.
Result<Json> buy_label(App& app, const BuyLabelRequest& request);

// Before a shipment with an open purchase (one that may have bought a label
// without a clear answer) is discarded, Sendcloud is asked under its
// reference. Only a refused or cancelled label, or nothing there once the
// request is long enough ago for Sendcloud to list what it bought: success,
// the discard may go on. Nothing there sooner: the German message says from
// when the discard can go. A live label: it is taken over (recorded, its
// file stored, not printed) and the answer is the German message that the
// shipment stays. A look-up that fails is an error too: nothing is discarded
// before Sendcloud has answered. A shipment without an open purchase passes.
Status settle_open_purchase(App& app, int64_t shipment_id);

// label_error while a purchase is under way, left behind when it never ends.
extern const std::string kPurchaseUnderWay;

// The external reference of one purchase attempt: "LS-", the installation's
// short id, the shipment id and the attempt ("LS-1a2b3c4d-42-2"). Sendcloud
// refuses a reference it already holds, so every attempt gets its own, and
// only a check of an attempt without a clear answer sends one again.
std::string purchase_reference(std::string_view installation, int64_t shipment_id, int64_t attempt);

}  // namespace pw::shipping
