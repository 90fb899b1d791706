/*
 * Carries a postal address between the JSON record the page sends, the Address struct and the
 * sender_ settings. An incoming record is checked as a whole before its members are read. Saving
 * the sender tests the required texts, writes the settings and loads them again, so the load and
 * save functions must agree on their keys. The two checks at the end return an error text for the
 * user when a needed line is empty.
 */
#include "shipping/address.h"

#include "core/json.h"
#include "core/text.h"
#include "db/settings_store.h"
#include "system/text_case.h"

namespace pw::shipping {
namespace {

std::string trimmed(std::string_view text) { return std::string(trim_unicode(text)); }

}  // namespace

Json address_to_json(const Address& a) {
  return JsonObject(10)
      .add("name", a.name)
      .add("company", a.company)
      .add("street", a.street)
      .add("house_number", a.house_number)
      .add("street_extra", a.street_extra)
      .add("postal_code", a.postal_code)
      .add("city", a.city)
      .add("country_code", a.country_code)
      .add("email", a.email)
      .add("phone", a.phone)
      .take();
}

std::expected<Address, std::string> address_from_json(const nlohmann::json& record) {
  // Has to come first: on a const record operator[] with a missing key is undefined behaviour, and
  // get<std::string> throws on a value that is not text. The required members below are read
  // without further tests.
  if (auto complaint = check_record(record, kAddressFields)) return std::unexpected(*complaint);
  Address a;
  a.name = record["name"].get<std::string>();
  a.company = string_member(record, "company");
  a.street = record["street"].get<std::string>();
  a.house_number = string_member(record, "house_number");
  a.street_extra = string_member(record, "street_extra");
  a.postal_code = record["postal_code"].get<std::string>();
  a.city = record["city"].get<std::string>();
  a.country_code = record["country_code"].get<std::string>();
  a.email = string_member(record, "email");
  a.phone = string_member(record, "phone");
  return a;
}

// Required texts fall back to empty, which sender_address_complete later reports, and a missing
// country becomes DE. Optional fields stay absent when their setting is missing. street_extra is
// not loaded, as the sender has no setting for it.
Address load_sender_address(db::Connection& conn) {
  const auto text = [&](std::string_view key) { return read_setting(conn, key).value_or(""); };
  Address a;
  a.name = text("sender_name");
  a.company = read_setting(conn, "sender_company");
  a.street = text("sender_street");
  a.house_number = read_setting(conn, "sender_house_number");
  a.postal_code = text("sender_postal_code");
  a.city = text("sender_city");
  a.country_code = read_setting(conn, "sender_country").value_or("DE");
  a.email = read_setting(conn, "sender_email");
  a.phone = read_setting(conn, "sender_phone");
  return a;
}

Result<Address> save_sender_address(db::Connection& conn, const Address& a) {
  if (trim_unicode(a.name).empty() || trim_unicode(a.street).empty() || trim_unicode(a.postal_code).empty() ||
      trim_unicode(a.city).empty())
    return fail(AppError::other("Name, Straße, PLZ und Ort der Absenderadresse sind Pflicht."));
  // Required texts are stored trimmed, optional ones as typed; an absent
  // optional field is cleared with the empty text.
  const std::pair<std::string_view, std::string> rows[] = {
      {"sender_name", trimmed(a.name)},
      {"sender_company", a.company.value_or("")},
      {"sender_street", trimmed(a.street)},
      {"sender_house_number", a.house_number.value_or("")},
      {"sender_postal_code", trimmed(a.postal_code)},
      {"sender_city", trimmed(a.city)},
      {"sender_country", system::unicode_upper(trim_unicode(a.country_code))},
      {"sender_email", a.email.value_or("")},
      {"sender_phone", a.phone.value_or("")},
  };
  // Stops at the first failing write. If sender_city fails, the five rows before it already hold
  // the new values and the three after it keep the old ones.
  for (const auto& [key, value] : rows)
    if (auto w = write_setting(conn, key, value); !w) return fail(w.error());
  // Reading back gives the caller the stored form, with outer blanks removed and the country code
  // in upper case, instead of the text as typed.
  return load_sender_address(conn);
}

Status sender_address_complete(const Address& s) {
  if (s.name.empty() || s.street.empty() || s.postal_code.empty() || s.city.empty())
    return fail(
        AppError::other("Absenderadresse fehlt. Bitte zuerst in den Einstellungen unter „Absender“ eintragen."));
  return {};
}

// Unlike the sender's check, this one does not ask for a name.
Status check_recipient_address(const Address& r) {
  if (r.street.empty() || r.postal_code.empty() || r.city.empty())
    return fail(AppError::other(
        "Die Lieferadresse des Käufers ist unvollständig (Straße/PLZ/Ort). Bitte in eBay prüfen oder in „Nach Kunde“ "
        "ergänzen."));
  return {};
}

}  // namespace pw::shipping
