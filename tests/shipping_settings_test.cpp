// The shipping settings: the sender address, the Sendcloud keys with their
// connection check, and the cartons with the carton suggestion.
#include <gtest/gtest.h>

#include "core/time_text.h"
#include "shipping_fixture.h"

namespace pw {
namespace {

using test::FakeSendcloud;

// Builds on AppTest rather than ShippingTest, which would store a sender address in its
// constructor. The first read below therefore sees the defaults.
class SenderAddress : public test::AppTest {};

TEST_F(SenderAddress, DefaultsSavingAndReadingBack) {
  // With nothing stored, the required fields come back as empty text, the optional ones as null,
  // and the country as DE.
  EXPECT_EQ(to_compact(call_ok("get_sender_address")),
            R"({"name":"","company":null,"street":"","house_number":null,"street_extra":null,"postal_code":"",)"
            R"("city":"","country_code":"DE","email":null,"phone":null})");
  // The blanks around the values are deliberate, as they show which fields are trimmed. The
  // unknown field "note" must not make the call fail.
  const json saved = call_ok("save_sender_address", {{"address",
                                                      {{"name", "  Jana Roth "},
                                                       {"company", "Karten-Kiste"},
                                                       {"street", " Marktplatz"},
                                                       {"house_number", " 5 "},
                                                       {"street_extra", "Hinterhaus"},
                                                       {"postal_code", "04109 "},
                                                       {"city", "Leipzig"},
                                                       {"country_code", " at "},
                                                       {"email", " jana@karten-kiste.de"},
                                                       {"phone", nullptr},
                                                       {"note", "wird ignoriert"}}}});
  // Name, street and postal code are trimmed, and the country is trimmed and upper-cased (" at "
  // becomes "AT"). House number and email keep their blanks exactly as typed.
  EXPECT_EQ(to_compact(saved),
            R"({"name":"Jana Roth","company":"Karten-Kiste","street":"Marktplatz","house_number":" 5 ",)"
            R"("street_extra":null,"postal_code":"04109","city":"Leipzig","country_code":"AT",)"
            R"("email":" jana@karten-kiste.de","phone":null})");
  EXPECT_EQ(call_ok("get_sender_address"), saved);
  // A phone given as null reads as empty text in the settings table, yet the command above answers
  // null for it. Code that reads the table directly has to treat both as "no phone".
  EXPECT_EQ(sql_text("SELECT value FROM settings WHERE key = 'sender_phone'"), "");

  // Country codes are upper-cased beyond ASCII; a null company clears it, one
  // of blanks is kept as typed; the array form is the record too.
  const json again =
      call_ok("save_sender_address",
              {{"address", {"Jana", "   ", "Markt", nullptr, nullptr, "04109", "Leipzig", "ßx", nullptr, nullptr}}});
  EXPECT_EQ(again["company"], "   ");
  // Upper-casing may lengthen the text: "ßx" has two characters, "SSX" three. The code is stored
  // as it comes out, with no check for two letters.
  EXPECT_EQ(again["country_code"], "SSX");
  // An empty country falls back to DE instead of being refused, and the optional fields may be
  // left out of the record altogether.
  EXPECT_EQ(call_ok("save_sender_address", {{"address",
                                             {{"name", "J"},
                                              {"street", "M"},
                                              {"postal_code", "1"},
                                              {"city", "L"},
                                              {"country_code", ""}}}})["country_code"],
            "DE");
}

TEST_F(SenderAddress, RequiredFieldsCheckedBeforeAnythingIsStored) {
  // A complete address is stored first, so the comparison at the end of the test can notice even
  // one field overwritten by a refused save.
  const json before = call_ok(
      "save_sender_address",
      {{"address",
        {{"name", "Jana"}, {"street", "Markt"}, {"postal_code", "1"}, {"city", "Leipzig"}, {"country_code", "DE"}}}});
  // Blanks one required field per round while the others hold new, valid values. A save that wrote
  // fields before checking them all would leave "Neu" or "AT" behind.
  for (const char* blank : {"name", "street", "postal_code", "city"}) {
    nlohmann::json a = {
        {"name", "Neu"}, {"street", "Neu"}, {"postal_code", "2"}, {"city", "Neu"}, {"country_code", "AT"}};
    a[blank] = " \t";
    EXPECT_EQ(call_error("save_sender_address", {{"address", a}}),
              "Name, Straße, PLZ und Ort der Absenderadresse sind Pflicht.");
  }
  // Both postal_code and country_code are missing here, and the message names postal_code. Only
  // that part of the text is compared.
  EXPECT_NE(call_error("save_sender_address", {{"address", {{"name", "x"}, {"street", "y"}, {"city", "z"}}}})
                .find("Feld „postal_code“ fehlt"),
            std::string::npos);
  // A number is not converted to text: postal code 4 is refused although "4" would be a non-blank
  // value.
  EXPECT_NE(call_error("save_sender_address",
                       {{"address",
                         {{"name", "x"}, {"street", "y"}, {"postal_code", 4}, {"city", "z"}, {"country_code", "DE"}}}})
                .find("Feld „postal_code“: Text erwartet"),
            std::string::npos);
  EXPECT_EQ(call_ok("get_sender_address"), before);
}

class SendcloudKeys : public test::ShippingTest {
 protected:
  // The base constructor has already stored the fake's key pair, so the settings rows are removed
  // again here. The secret is not among them, because it lives in the credential store.
  SendcloudKeys() { exec_sql("DELETE FROM settings WHERE key LIKE 'sendcloud_%'"); }
};

TEST_F(SendcloudKeys, StatusSaveAndCheck) {
  // Completes the empty starting state, since the DELETE in the constructor does not reach the
  // credential store.
  ASSERT_TRUE(system::secret_delete("sendcloud_secret_key"));
  EXPECT_EQ(to_compact(call_ok("sendcloud_get_status")),
            R"({"public_key":null,"secret_stored":false,"validated_at":null})");
  EXPECT_EQ(call_error("sendcloud_validate"),
            "Sendcloud ist nicht eingerichtet. Public Key und Secret Key in den Einstellungen hinterlegen.");
  // The public key is checked before the secret is written; otherwise "x" would be found in the
  // store below.
  EXPECT_EQ(call_error("sendcloud_save_keys", {{"publicKey", " \n "}, {"secretKey", "x"}}),
            "Der Public Key darf nicht leer sein.");
  // The single dereference unwraps the result of the call and leaves an optional, which is empty
  // when no secret is stored. The later checks use a second one to reach the text.
  EXPECT_FALSE(*system::secret_get("sendcloud_secret_key"));  // nothing stored

  // The secret may be omitted when saving. The next check then complains about the missing secret,
  // not about a missing setup as it did before.
  call_ok("sendcloud_save_keys", {{"publicKey", std::string("  ") + std::string(FakeSendcloud::kPublicKey) + " "}});
  EXPECT_EQ(call_error("sendcloud_validate"),
            "Sendcloud-Secret-Key fehlt im Schlüsselbund. In den Einstellungen hinterlegen.");
  const json saved = call_ok(
      "sendcloud_save_keys",
      {{"publicKey", FakeSendcloud::kPublicKey}, {"secretKey", " " + std::string(FakeSendcloud::kSecretKey) + "\n"}});
  EXPECT_EQ(saved,
            (json{{"public_key", FakeSendcloud::kPublicKey}, {"secret_stored", true}, {"validated_at", nullptr}}));
  EXPECT_EQ(**system::secret_get("sendcloud_secret_key"), FakeSendcloud::kSecretKey);

  const json checked = call_ok("sendcloud_validate");
  const std::string at = checked["validated_at"];
  EXPECT_TRUE(parse_timestamp(at).has_value()) << at;
  // 19 characters is the length of a timestamp like "2026-05-03 18:00:00", with neither fractions
  // of a second nor a time zone.
  EXPECT_EQ(at.size(), 19u);
  // One request in total: the two checks refused earlier for missing keys never reached Sendcloud.
  EXPECT_EQ(sendcloud.calls_to("/shipping-options").size(), 1u);

  // A refused check keeps the time of the last good one.
  sendcloud.set_credentials(std::string(FakeSendcloud::kPublicKey), "anderer");
  EXPECT_EQ(call_error("sendcloud_validate"),
            "Sendcloud lehnt die Zugangsdaten ab. Public Key und Secret Key in den Einstellungen prüfen.");
  EXPECT_EQ(call_ok("sendcloud_get_status")["validated_at"], at);
  // New keys count as unchecked; a blank secret keeps the stored one.
  const json resaved = call_ok("sendcloud_save_keys", {{"publicKey", "pk-neu"}, {"secretKey", "  "}});
  EXPECT_EQ(resaved["validated_at"], nullptr);
  EXPECT_EQ(resaved["secret_stored"], true);
  EXPECT_EQ(**system::secret_get("sendcloud_secret_key"), FakeSendcloud::kSecretKey);
}

class PackageSizes : public test::ShippingTest {
 protected:
  // Joins the names in list order, so one comparison covers both the content and the sorting.
  std::string names(const json& list) {
    std::string out;
    for (const auto& p : list) out += p["name"].get<std::string>() + "|";
    return out;
  }
  // Without a weight the argument is left out entirely, and the program uses the weight stored
  // with the shipment. The text "null" stands for an answer without a carton.
  std::string suggestion(int64_t shipment, std::optional<double> weight = std::nullopt) {
    nlohmann::json args = {{"shipmentId", shipment}};
    if (weight) args["weightKg"] = *weight;
    const json answer = call_ok("suggest_package", args);
    return answer["package"].is_null() ? "null" : answer["package"]["name"].get<std::string>();
  }
  void set_liters(const std::string& value) {
    exec_sql("INSERT OR REPLACE INTO settings (key, value) VALUES ('packaging_liters_per_item', '" + value + "')");
  }
  // Puts `count` items into shipment 1 (one row with that quantity).
  void items(int64_t count) {
    // Item 21 is detached so that `count` is the whole content of the shipment. The seeded 1.2 kg
    // are cleared too, as they would otherwise rule out cartons by weight.
    exec_sql(
        "UPDATE order_items SET quantity = " + std::to_string(count) +
        " WHERE id = 11; "
        "UPDATE order_items SET shipment_id = NULL WHERE id = 21; UPDATE shipments SET weight_kg = NULL WHERE id = 1");
  }
};

TEST_F(PackageSizes, SeedListSaveAndDelete) {
  EXPECT_EQ(call_ok("list_package_sizes"), json::array());
  const json seeded = call_ok("seed_package_sizes");
  EXPECT_EQ(names(seeded), "Luftpolsterumschlag|Kleinpaket-Box|Paket S|Paket M|Paket L|");
  EXPECT_EQ(to_compact(seeded[0]),
            R"({"id":1,"name":"Luftpolsterumschlag","length_cm":25.0,"width_cm":18.0,"height_cm":3.0,)"
            R"("max_weight_kg":1.0,"carrier":null,"service":null,"active":true})");
  EXPECT_EQ(call_ok("seed_package_sizes"), seeded);  // a table with cartons is left alone

  const json added = call_ok("save_package_size", {{"size",
                                                    {{"name", " Riesenkarton "},
                                                     {"length_cm", 80},
                                                     {"width_cm", 60},
                                                     {"height_cm", 50.5},
                                                     {"max_weight_kg", 31.5},
                                                     {"carrier", " dhl"},
                                                     {"active", false}}}});
  // Saving answers with the whole list, inactive cartons included: five seeded ones plus the new
  // one.
  EXPECT_EQ(added.size(), 6u);
  EXPECT_EQ(added[5]["name"], "Riesenkarton");
  EXPECT_EQ(added[5]["carrier"], " dhl");
  EXPECT_EQ(added[5]["active"], false);
  const int64_t id = added[5]["id"];
  // The array form starts with the id, which makes this an update. The carton moves from last to
  // first as its volume drops from 80 × 60 × 50.5 = 242,400 cm³ to 100 cm³, below the envelope's
  // 1,350 cm³.
  const json updated = call_ok("save_package_size", {{"size", {id, "Mini", 10, 10, 1, 0.5, nullptr, nullptr, true}}});
  EXPECT_EQ(names(updated), "Mini|Luftpolsterumschlag|Kleinpaket-Box|Paket S|Paket M|Paket L|");
  // An unknown id is neither an error nor an insert; the list stays as it was.
  EXPECT_EQ(call_ok("save_package_size", {{"size", {999, "Weg", 1, 1, 1, 1, nullptr, nullptr, true}}}), updated);

  // The length of 0 is invalid as well, but the name is checked first and decides the message.
  EXPECT_EQ(call_error("save_package_size", {{"size",
                                              {{"name", "  "},
                                               {"length_cm", 0},
                                               {"width_cm", 1},
                                               {"height_cm", 1},
                                               {"max_weight_kg", 1},
                                               {"active", true}}}}),
            "Der Karton braucht einen Namen.");
  for (const char* measure : {"length_cm", "width_cm", "height_cm", "max_weight_kg"}) {
    nlohmann::json size = {{"name", "X"},    {"length_cm", 1},     {"width_cm", 1},
                           {"height_cm", 1}, {"max_weight_kg", 1}, {"active", true}};
    size[measure] = -0.5;
    EXPECT_EQ(call_error("save_package_size", {{"size", size}}), "Maße und Maximalgewicht müssen größer als 0 sein.");
  }
  // "active" has no default and must be sent, whereas carrier and service may be missing.
  EXPECT_NE(
      call_error("save_package_size",
                 {{"size", {{"name", "X"}, {"length_cm", 1}, {"width_cm", 1}, {"height_cm", 1}, {"max_weight_kg", 1}}}})
          .find("Feld „active“ fehlt"),
      std::string::npos);
  EXPECT_EQ(call_ok("list_package_sizes"), updated);

  EXPECT_EQ(names(call_ok("delete_package_size", {{"id", id}})),
            "Luftpolsterumschlag|Kleinpaket-Box|Paket S|Paket M|Paket L|");
  // Deleting the same id twice is harmless: the second call answers with the unchanged five
  // cartons.
  EXPECT_EQ(call_ok("delete_package_size", {{"id", id}}).size(), 5u);
  // Only inactive cartons: seeding inserts nothing either.
  exec_sql("UPDATE package_sizes SET active = 0");
  EXPECT_EQ(call_ok("seed_package_sizes").size(), 5u);
}

TEST_F(PackageSizes, SuggestionBySpaceAndWeight) {
  call_ok("seed_package_sizes");
  // Each item counts 1.5 l unless the setting says otherwise, so 20 items need 30 l. The smallest
  // carton that offers the space and carries the weight is expected, and the largest when none
  // does.
  struct Case {
    int64_t items;
    std::optional<double> weight;
    const char* carton;
  } cases[] = {
      {1, std::nullopt, "Kleinpaket-Box"},  // 1.5 l: the envelope's 1.35 l are too small
      {0, std::nullopt, "Kleinpaket-Box"},  // an empty parcel needs as much as one item
      {5, std::nullopt, "Paket S"},         // 7.5 l
      {20, std::nullopt, "Paket L"},
      {60, std::nullopt, "Paket L"},  // 90 l: nothing fits, the largest carton
      {1, 3.0, "Paket S"},            // the box carries only 2 kg
      {1, 25.0, "Paket L"},           // too heavy for every carton
  };
  for (const auto& c : cases) {
    items(c.items);
    EXPECT_EQ(suggestion(1, c.weight), c.carton) << c.items << " items";
  }
  items(0);
  // The count is reported as it is, although the space is reckoned for at least one item.
  EXPECT_EQ(to_compact(call_ok("suggest_package", {{"shipmentId", 1}})["item_count"]), "0");
  exec_sql("UPDATE shipments SET weight_kg = 1.5 WHERE id = 1");
  EXPECT_EQ(call_ok("suggest_package", {{"shipmentId", 1}})["weight_kg"], 1.5);

  // Also clears the 1.5 kg set just above. They would exceed the envelope's limit of 1 kg and
  // spoil the next expectation.
  items(1);
  set_liters("1,2");  // a decimal comma is read
  // 20 × 20 × 3 cm is 1,200 cm³, exactly the 1.2 l needed, so this tests that an equal volume
  // still fits.
  exec_sql("UPDATE package_sizes SET length_cm = 20, width_cm = 20, height_cm = 3 WHERE name = 'Luftpolsterumschlag'");
  EXPECT_EQ(suggestion(1), "Luftpolsterumschlag");  // 1.2 l fit into 1.2 l
  // Text that is not read as a number, even one with just a leading blank, falls back to 1.5 l.
  // Were " 1.2" accepted, the envelope would be suggested.
  for (const char* bad : {"viel", " 1.2"}) {
    set_liters(bad);
    EXPECT_EQ(suggestion(1), "Kleinpaket-Box") << bad;  // 1.5 l
  }
  // Inactive cartons are not even used as the largest-carton fallback, so the answer holds null
  // but still reports the item count and weight.
  exec_sql("UPDATE package_sizes SET active = 0");
  const json none = call_ok("suggest_package", {{"shipmentId", 1}, {"weightKg", 2}});
  EXPECT_EQ(to_compact(none), R"({"package":null,"item_count":1,"weight_kg":2.0})");
  EXPECT_NE(call_error("suggest_package", {{"shipmentId", 404}}).find("Datenbankfehler"), std::string::npos);
  EXPECT_NE(call_error("suggest_package", {{"shipmentId", 1}, {"weightKg", "2"}}).find("„weightKg“"),
            std::string::npos);
}

}  // namespace
}  // namespace pw
