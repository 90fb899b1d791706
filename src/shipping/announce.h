#pragma once
// Buying a label: the shipment is announced at Sendcloud with the chosen
// shipping option, and Sendcloud answers with the ids under which parcel,
// label and tracking live.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "core/app_error.h"
#include "shipping/address.h"
#include "shipping/sendcloud_client.h"
#include "shipping/shipping_options.h"

namespace pw::shipping {

struct AnnounceRequest {
  ParcelInput parcel;
  Address sender;
  Address recipient;
  std::string shipping_option_code;
  std::string reference;  // sent as order number and external reference
  std::string currency;
  std::optional<std::string> total_order_value;  // decimal text, two places
};

struct AnnouncedParcel {
  std::string provider = "sendcloud";
  std::string provider_shipment_id;  // may be empty
  std::string parcel_id;             // never absent: the label is fetched by it
  std::string carrier;               // may be empty
  std::optional<std::string> tracking_number;
  std::optional<std::string> tracking_url;
  // Sendcloud's echo of the order value sent with the purchase: not what the
  // label cost.
  std::optional<std::string> total_order_price;
  std::optional<std::string> total_order_currency;
  std::optional<std::string> shipping_option_code;  // when the reply names it
  std::optional<int64_t> weight_grams;              // the first parcel's, when the reply names it
};

// The e-mail of an address when it may go to Sendcloud: judged trimmed, and
// left out for the domains reserved for examples and tests.
bool email_passes(std::string_view email);
// Sendcloud's address object: the required lines always, the optional ones
// only when not empty, the e-mail (as stored) only when it passes.
nlohmann::json build_sendcloud_address(const Address& address);
nlohmann::json build_announce_body(const AnnounceRequest& request);
// Reads Sendcloud's answer ({"data": shipment}); a refused announcement, a
// reply without parcel or without parcel id is an error. The carrier is the
// shipment's, else its first parcel's.
Result<AnnouncedParcel> read_announce_reply(const nlohmann::json& reply);
// The refusal of an announcement (its first parcel's status
// ANNOUNCEMENT_FAILED) as the German message; none for any other reply.
std::optional<AppError> announcement_refusal(const nlohmann::json& reply);
// The status code of a shipment object's first parcel ("READY_TO_SEND",
// "CANCELLED", …), or none.
std::optional<std::string> parcel_status_code(const nlohmann::json& shipment);
// A shipment Sendcloud holds counts as a bought, valid label unless its
// parcel was refused or is cancelled (or being cancelled).
bool label_is_live(const nlohmann::json& shipment);
// Sendcloud's id of a shipment object (a text, or a whole number as
// Sendcloud also gives it), or none.
std::optional<std::string> sendcloud_shipment_id(const nlohmann::json& shipment);
// The weight of a shipment's first parcel in whole grams, or none.
std::optional<int64_t> label_weight_grams(const nlohmann::json& shipment);
// Whether a shipment Sendcloud holds is this parcel: the same recipient
// (name, street line, postal code and country, compared without case and
// outer blanks) and the same weight in whole grams (weight_grams of the
// weight sent). Anything missing is no match.
bool shipment_is_this_parcel(const nlohmann::json& shipment, const Address& recipient, int64_t grams);

// A failed announcement. When no readable answer came (time-out, broken
// connection, any 5xx, a success status whose body names no parcel),
// Sendcloud may have bought the label all the same: the message then says
// so, and the next purchase asks Sendcloud first.
struct AnnounceFailure {
  AppError error;
  bool maybe_bought = false;
  bool reference_taken = false;  // refused with 409: the reference is in use
};
std::expected<AnnouncedParcel, AnnounceFailure> announce_sendcloud_shipment(const SendcloudClient& client,
                                                                            const AnnounceRequest& request);
// The hint that ends every message of a purchase that may have gone through.
inline constexpr std::string_view kLookInSendcloud =
    "Sendcloud hat das Label möglicherweise trotzdem gekauft. „Label kaufen“ fragt vor einem neuen Kauf zuerst bei "
    "Sendcloud nach und übernimmt ein dort gekauftes Label, statt ein zweites zu kaufen.";

// The shipment Sendcloud holds under an external reference (GET
// /shipments?external_reference_id=…): its object, or none when Sendcloud
// knows none. Only a shipment whose external_reference_id is exactly the
// reference counts (an answer that ignored the filter must not hand over
// another buyer's label); every page the answer announces is read, up to
// kLookupPages, beyond which the look-up fails rather than guess. A live
// label is preferred over a cancelled one of the same reference.
inline constexpr int kLookupPages = 10;
struct LookupFailure {
  AppError error;
  // Sendcloud could not be asked (no answer, a refusal): asking again may
  // help. An answer paged beyond what is read will be the same next time;
  // its text says what to check instead.
  bool retry_helps = true;
};
std::expected<std::optional<nlohmann::json>, LookupFailure> find_sendcloud_shipment(const SendcloudClient& client,
                                                                                   std::string_view reference);

}  // namespace pw::shipping
