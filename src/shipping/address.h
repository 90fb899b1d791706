#pragma once
// A postal address: the seller's sender address (kept in nine settings) and
// a buyer's delivery address (read from the buyer row). Sendcloud requests,
// the sender settings and the pickup address are all built from it.
#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/args.h"
#include "core/app_error.h"
#include "core/json.h"
#include "db/sqlite.h"

namespace pw::shipping {

struct Address {
  std::string name;
  std::optional<std::string> company;
  std::string street;
  std::optional<std::string> house_number;  // sender only
  std::optional<std::string> street_extra;  // buyers only
  std::string postal_code;
  std::string city;
  std::string country_code;
  std::optional<std::string> email;
  std::optional<std::string> phone;
};

// The record as the page sends it: name, street, postal_code, city and
// country_code are required texts, the rest optional texts.
inline constexpr FieldSpec kAddressFields[] = {{"name", FieldType::Text},
                                               {"company", FieldType::OptText},
                                               {"street", FieldType::Text},
                                               {"house_number", FieldType::OptText},
                                               {"street_extra", FieldType::OptText},
                                               {"postal_code", FieldType::Text},
                                               {"city", FieldType::Text},
                                               {"country_code", FieldType::Text},
                                               {"email", FieldType::OptText},
                                               {"phone", FieldType::OptText}};
inline constexpr std::string_view kAddressFieldNames[] = {"name",         "company",     "street", "house_number",
                                                          "street_extra", "postal_code", "city",   "country_code",
                                                          "email",        "phone"};

// The ten members in field order, absent optional texts as null.
Json address_to_json(const Address& address);
// The complaint names the first member that is missing or of the wrong type.
std::expected<Address, std::string> address_from_json(const nlohmann::json& record);

// The sender address from the sender_ settings; never fails (an unreadable
// value counts as missing). Runs under a Db lock the caller holds.
Address load_sender_address(db::Connection& conn);
// Checks the four required fields first and then writes the nine keys one by
// one (no transaction: a failing write keeps the ones before it).
Result<Address> save_sender_address(db::Connection& conn, const Address& address);

// Name, street, postal code and city must not be empty (blanks count as text).
Status sender_address_complete(const Address& sender);
// Street, postal code and city of a delivery address must not be empty.
Status check_recipient_address(const Address& recipient);

}  // namespace pw::shipping
