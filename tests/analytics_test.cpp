// Session analytics against a real database file: the whole reply (figures
// and member order) for one session, all sessions and an empty database (as
// case files under tests/fixtures/replies/analytics), the
// ranking of the best customers, averages and ratios, loyalty over the whole
// database, and database errors.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "reply_cases.h"
#include "test_support.h"

namespace pw {
namespace {

using nlohmann::json;
using test::call;

// Session 1 has paid, pending, cancelled and total-less orders; session 3
// only cancelled ones. Buyer 2 buys in session 1 and without a session
// (returning), buyer 5 only without a session (one-time), buyer 6 in session
// 2 and cancelled in session 1 (one-time), buyers 3 and 4 only cancelled.
constexpr const char* kFixture = R"SQL(
INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref) VALUES (1, 'ebay', 'EBAY_DE', 'Shop', 'ref');
INSERT INTO sessions (id, title, started_at) VALUES
  (1, 'A', '2026-03-01 18:00:00'), (2, 'B', '2026-03-08 18:00:00'), (3, 'Storniert', '2026-03-09 18:00:00');
INSERT INTO buyers (id, account_id, external_id, full_name) VALUES
  (1, 1, 'anna_k', 'Anna Köhler'), (2, 1, 'bob', NULL), (3, 1, 'carl', 'Carl'), (4, 1, 'dora', 'Dora'),
  (5, 1, 'emil', 'Emil'), (6, 1, 'fritz', 'Fritz');
INSERT INTO orders (id, account_id, session_id, buyer_id, external_id, created_at_remote, payment_status, total_amount, raw_json) VALUES
  (1, 1, 1, 1, 'o1', 't', 'paid', '10.00', '{}'),
  (2, 1, 1, 1, 'o2', 't', 'pending', '5,50', '{}'),
  (3, 1, 1, 2, 'o3', 't', 'paid', NULL, '{}'),
  (4, 1, 1, 3, 'o4', 't', 'cancelled', '99.00', '{}'),
  (5, 1, 2, 1, 'o5', 't', 'paid', '20.00', '{}'),
  (6, 1, NULL, 2, 'o6', 't', 'paid', '1.00', '{}'),
  (7, 1, 3, 4, 'o7', 't', 'cancelled', '50.00', '{}'),
  (8, 1, NULL, 5, 'o8', 't', 'paid', '2.00', '{}'),
  (9, 1, NULL, 5, 'o9', 't', 'pending', '3.00', '{}'),
  (10, 1, 2, 6, 'o10', 't', 'paid', '0.10', '{}'),
  (11, 1, 1, 6, 'o11', 't', 'cancelled', '7.00', '{}');
INSERT INTO order_items (order_id, external_id, title, quantity, sold_format, printed_at, packed_at) VALUES
  (1, 'a', 'x', 3, 'AUCTION', '2026-03-01 18:10:00', '2026-03-02 09:00:00'),
  (1, 'b', 'x', 1, 'FIXED_PRICE', '2026-03-01 18:10:00', NULL),
  (2, 'a', 'x', 2, 'auction', NULL, '2026-03-02 09:00:00'),
  (3, 'a', 'x', 1, 'AUCTION', NULL, NULL),
  (4, 'a', 'x', 5, 'AUCTION', '2026-03-01 18:10:00', '2026-03-02 09:00:00'),
  (5, 'a', 'x', 4, 'FIXED_PRICE', NULL, NULL),
  (6, 'a', 'x', 1, 'AUCTION', '2026-03-01 18:10:00', NULL),
  (7, 'a', 'x', 1, 'AUCTION', NULL, NULL);
)SQL";

class SessionAnalytics : public ::testing::Test {
 protected:
  void load(const std::string& sql) {
    auto c = s.app->db().lock();
    ASSERT_TRUE(c->exec_batch(sql));
  }
  std::string ok(const json& args) {
    auto a = call(*s.app, "session_analytics", args);
    EXPECT_EQ(a.status, Answer::Status::Ok) << a.json;
    return a.json;
  }
  test::SetUpApp s;
};

// The whole reply, figures and member order, from the files of analytics/:
// "args" of the call, "fixture" whether the sessions above are loaded.
class SessionAnalyticsReplies : public SessionAnalytics, public ::testing::WithParamInterface<test::ReplyCase> {};

TEST_P(SessionAnalyticsReplies, WholeReply) {
  if (GetParam().member("fixture").get<bool>()) load(kFixture);
  EXPECT_EQ(ok(GetParam().member("args")), GetParam().expect_text());
}
PW_REPLY_CASES(SessionAnalyticsReplies, "analytics");

TEST_F(SessionAnalytics, BestTenByRevenueThenItemsThenBuyerId) {
  load("INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref) VALUES (1, 'ebay', 'EBAY_DE', 'S', 'r');"
       "INSERT INTO sessions (id, title, started_at) VALUES (1, 'A', '2026-03-01 18:00:00'), (2, 'B', 't');");
  struct Buyer {
    const char* total;
    int items;
  };
  // Buyers 2 and 4 tie on both keys; buyer 3 ties on revenue with more items.
  const std::vector<Buyer> buyers = {{"5.00", 1}, {"10.00", 1}, {"10.00", 3}, {"10.00", 1}, {"1.00", 1}, {"2.00", 1},
                                     {"3.00", 1}, {"4.00", 1},  {"0.50", 1},  {"0.40", 1},  {"0.30", 1}, {"20.00", 1}};
  std::string sql;
  for (size_t i = 0; i < buyers.size(); ++i) {
    const size_t id = i + 1;
    sql += fmt::format(
        "INSERT INTO buyers (id, account_id, external_id) VALUES ({0}, 1, 'b{0}');"
        "INSERT INTO orders (id, account_id, session_id, buyer_id, external_id, created_at_remote, payment_status,"
        " total_amount, raw_json) VALUES ({0}, 1, 1, {0}, 'o{0}', 't', 'paid', '{1}', '{{}}');"
        "INSERT INTO order_items (order_id, external_id, title, quantity) VALUES ({0}, 'l', 'x', {2});",
        id, buyers[i].total, buyers[i].items);
  }
  load(sql);
  const auto ranking = [&](int64_t session) {
    const auto reply = json::parse(ok({{"sessionId", session}}));
    EXPECT_EQ(reply["buyers"], 12);
    std::vector<int64_t> ids;
    for (const auto& c : reply["top_customers"]) ids.push_back(c["buyer_id"].get<int64_t>());
    return ids;
  };
  EXPECT_EQ(ranking(1), (std::vector<int64_t>{12, 3, 2, 4, 1, 8, 7, 6, 5, 9}));
  // Twelve buyers tied on both keys: the ten lowest ids, in order.
  load("UPDATE orders SET session_id = 2, total_amount = '1.00'; UPDATE order_items SET quantity = 1;");
  EXPECT_EQ(ranking(2), (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST_F(SessionAnalytics, AveragesTruncateTowardZeroAndRatiosAreUnrounded) {
  load("INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref) VALUES (1, 'ebay', 'EBAY_DE', 'S', 'r');"
       "INSERT INTO sessions (id, title, started_at) VALUES (1, 'A', 't'), (2, 'B', 't');"
       "INSERT INTO buyers (id, account_id, external_id) VALUES (1, 1, 'a'), (2, 1, 'b'), (3, 1, 'c');"
       "INSERT INTO orders (id, account_id, session_id, buyer_id, external_id, created_at_remote, payment_status,"
       " total_amount, raw_json) VALUES"
       " (1, 1, 1, 1, 'o1', 't', 'paid', '10.00', '{}'), (2, 1, 1, 1, 'o2', 't', 'paid', '0', '{}'),"
       " (3, 1, 1, 2, 'o3', 't', 'paid', '0', '{}'),"
       " (4, 1, 2, 1, 'o4', 't', 'paid', '-10.00', '{}'), (5, 1, 2, 3, 'o5', 't', 'paid', '0', '{}'),"
       " (6, 1, 2, 3, 'o6', 't', 'paid', '0', '{}');"
       "INSERT INTO order_items (order_id, external_id, title, quantity, sold_format) VALUES"
       " (1, 'a', 'x', 1, 'AUCTION'), (1, 'b', 'x', 2, NULL), (4, 'a', 'x', 1, 'AUCTION');");
  auto one = json::parse(ok({{"sessionId", 1}}));
  EXPECT_EQ(one["avg_order_value"], "3.33");
  EXPECT_EQ(one["auction_share_percent"].dump(), "33.333333333333336");
  EXPECT_EQ(one["avg_items_per_buyer"], 1.5);
  auto two = json::parse(ok({{"sessionId", 2}}));
  EXPECT_EQ(two["revenue"], "-10.00");
  EXPECT_EQ(two["avg_order_value"], "-3.33");
  EXPECT_EQ(two["auction_share_percent"], 100.0);
  // Buyer 1 in sessions 1 and 2; buyers 2 and 3 in one each.
  EXPECT_EQ(two["repeat_rate_percent"].dump(), "33.333333333333336");
}

TEST_F(SessionAnalytics, DatabaseErrorGivesNoFigures) {
  load(kFixture);
  load("UPDATE buyers SET external_id = X'00ff' WHERE id = 2");
  auto a = call(*s.app, "session_analytics", {{"sessionId", 1}});
  ASSERT_EQ(a.status, Answer::Status::Failed) << a.json;
  const std::string text = json::parse(a.json).get<std::string>();
  EXPECT_TRUE(text.starts_with("Datenbankfehler: Unerwarteter Spaltentyp")) << text;
  EXPECT_NE(text.find("Binärdaten in Spalte 2 (external_id)"), std::string::npos) << text;
  // The same damaged buyer is outside session 2 and does not disturb it.
  EXPECT_EQ(call(*s.app, "session_analytics", {{"sessionId", 2}}).status, Answer::Status::Ok);
  EXPECT_EQ(call(*s.app, "session_analytics", {{"sessionId", 1.5}}).status, Answer::Status::Failed);
}

}  // namespace
}  // namespace pw
