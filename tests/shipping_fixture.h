#pragma once
// The shipping tests' world: a set-up App that reaches the fake Sendcloud,
// stored keys and sender address, and a small show with two draft shipments.
//
//   shipment 1 (session 1): buyer erika_k in Köln, orders o-1 (item l-11,
//     12.50 × 2) and o-2 (item l-21, 3.00), 1.2 kg, 30 × 20 × 10 cm
//   shipment 2 (session 1): a demo buyer without street, one demo item
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "fakes/fake_sendcloud.h"
#include "shipping/sendcloud_client.h"
#include "system/credential_store.h"
#include "test_support.h"

namespace pw::test {

inline void seed_shipping_show(App& app) {
  exec_sql(app, R"SQL(
    INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref) VALUES
      (1, 'ebay', 'EBAY_DE', 'Laden', 'ebay_refresh_token'), (2, 'demo', 'EBAY_DE', 'Demo', 'demo');
    INSERT INTO sessions (id, title, started_at) VALUES (1, 'Sonntagsshow', '2026-05-03 18:00:00');
    INSERT INTO buyers (id, account_id, external_id, full_name, street, street_extra, postal_code, city, country_code,
                        email, phone) VALUES
      (1, 1, 'erika_k', 'Erika Käufer', 'Lindenstraße 12', '2. OG', '50674', 'Köln', 'DE', 'erika@beispiel.de',
       '0221 123456'),
      (2, 2, 'demo_max', '', NULL, NULL, '10115', 'Berlin', NULL, NULL, NULL);
    INSERT INTO orders (id, account_id, session_id, buyer_id, external_id, created_at_remote, payment_status, raw_json,
                        status, currency) VALUES
      (1, 1, 1, 1, 'o-1', '2026-05-03 18:05:00', 'paid', '{}', 'packed', 'EUR'),
      (2, 1, 1, 1, 'o-2', '2026-05-03 18:09:00', 'paid', '{}', 'packed', 'EUR'),
      (3, 2, 1, 2, 'd-1', '2026-05-03 18:12:00', 'paid', '{}', 'packed', 'EUR');
    INSERT INTO shipments (id, buyer_id, session_id, weight_kg, length_cm, width_cm, height_cm, created_at) VALUES
      (1, 1, 1, 1.2, 30, 20, 10, '2026-05-03 19:00:00'),
      (2, 2, 1, NULL, NULL, NULL, NULL, '2026-05-03 19:01:00');
    INSERT INTO order_items (id, order_id, shipment_id, sequence_no, external_id, title, quantity, unit_price,
                             packed_at) VALUES
      (11, 1, 1, 1, 'l-11', 'Glurak ex', 2, '12.50', '2026-05-03 18:50:00'),
      (21, 2, 1, 2, 'l-21', 'Toploader', 1, '3.00', '2026-05-03 18:51:00'),
      (31, 3, 2, 3, 'dl-1', 'Demo-Artikel', 1, '5.00', '2026-05-03 18:52:00');
  )SQL");
}

inline void store_sender_address(App& app) {
  exec_sql(app, R"SQL(
    INSERT OR REPLACE INTO settings (key, value) VALUES
      ('sender_name', 'Karten-Kiste Jana Roth'), ('sender_company', ''), ('sender_street', 'Marktplatz'),
      ('sender_house_number', '5'), ('sender_postal_code', '04109'), ('sender_city', 'Leipzig'),
      ('sender_country', 'DE'), ('sender_email', 'jana@karten-kiste.de'), ('sender_phone', '');
  )SQL");
}

// The fake's key pair, stored as the program keeps it.
inline void store_sendcloud_keys(App& app) {
  exec_sql(app, "INSERT OR REPLACE INTO settings (key, value) VALUES ('sendcloud_public_key', '" +
                    std::string(FakeSendcloud::kPublicKey) + "')");
  ASSERT_TRUE(system::secret_set("sendcloud_secret_key", FakeSendcloud::kSecretKey));
}

class ShippingTest : public ::testing::Test, public AppSteps {
 protected:
  ShippingTest() {
    s.app->endpoints().sendcloud = sendcloud.base_url();
    seed_shipping_show(*s.app);
    store_sender_address(*s.app);
    store_sendcloud_keys(*s.app);
  }
  App& app() override { return *s.app; }

  std::string status_of(int64_t shipment) {
    return sql_text("SELECT status FROM shipments WHERE id = " + std::to_string(shipment));
  }

  // What Sendcloud holds matches what the database knows: every label live
  // there belongs to a shipment whose label the database keeps (so no
  // shipment has two, and none is bought behind the database's back), and
  // every shipment with a label and no open cancellation has it live there.
  void expect_labels_match_database(const std::string& when = "") {
    const std::vector<std::string> live = sendcloud.live_labels();
    for (const std::string& id : live)
      EXPECT_EQ(sql_text("SELECT count(*) FROM shipments WHERE status != 'cancelled' AND provider_shipment_id = '" +
                         id + "'"),
                "1")
          << when << ": " << id << " is live at Sendcloud, unknown to the database or cancelled there";
    const std::string settled = sql_text(
        "SELECT coalesce(group_concat(provider_shipment_id, ' '), '') FROM shipments "
        "WHERE status IN ('purchased', 'printed', 'reported') AND cancel_requested = 0");
    for (size_t at = 0; at < settled.size();) {
      const size_t end = std::min(settled.find(' ', at), settled.size());
      const std::string id = settled.substr(at, end - at);
      EXPECT_NE(std::find(live.begin(), live.end(), id), live.end())
          << when << ": the database counts " << id << " as a valid label, Sendcloud does not";
      at = end + 1;
    }
  }

  SetUpApp s;
  FakeSendcloud sendcloud;
  // Slow answers in these tests are a matter of a second, not 90.
  shipping::ScopedSendcloudTimeout timeout{std::chrono::milliseconds(1500)};
};

}  // namespace pw::test
