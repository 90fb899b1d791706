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
  std::optional<std::string> total_order_price;
  std::optional<std::string> total_order_currency;
};

// The e-mail of an address when it may go to Sendcloud: judged trimmed, and
// left out for the domains reserved for examples and tests.
bool email_passes(std::string_view email);
// Sendcloud's address object: the required lines always, the optional ones
// only when not empty, the e-mail (as stored) only when it passes.
nlohmann::json build_sendcloud_address(const Address& address);
nlohmann::json build_announce_body(const AnnounceRequest& request);
// Reads Sendcloud's answer; a refused announcement, a reply without parcel or
// without parcel id is an error.
Result<AnnouncedParcel> read_announce_reply(const nlohmann::json& reply);

// A failed announcement. When no readable answer came (time-out, broken
// connection, a success status with an unreadable body), Sendcloud may have
// bought the label all the same: the message then says so, and the seller
// must look in Sendcloud before buying again.
struct AnnounceFailure {
  AppError error;
  bool maybe_bought = false;
};
std::expected<AnnouncedParcel, AnnounceFailure> announce_sendcloud_shipment(const SendcloudClient& client,
                                                                            const AnnounceRequest& request);
// The hint that ends every message of a purchase that may have gone through.
inline constexpr std::string_view kLookInSendcloud =
    "Möglicherweise wurde das Label trotzdem gekauft — bitte zuerst in Sendcloud nachsehen, bevor du es erneut "
    "kaufst.";

}  // namespace pw::shipping
