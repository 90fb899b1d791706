// The eBay client against the fake eBay on loopback: order mapping, the
// paged fetch and its exact query, tracking upload, token requests, and
// the messages of every failure (which never carry a token or code).
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <functional>
#include <regex>
#include <set>

#include "ebay/access_context.h"
#include "ebay/auth.h"
#include "ebay/order_fetch.h"
#include "ebay/tracking_upload.h"
#include "ebay_test_support.h"
#include "fakes/fake_ebay.h"

namespace pw {
namespace {

using nlohmann::json;
using test::FakeEbay;
using test::fake_endpoints;
using namespace std::chrono;
using namespace std::chrono_literals;
using ebay::EbayEnv;
using Endpoint = FakeEbay::Endpoint;

// The context the mock server's account gets, without a token yet.
ebay::EbayContext mock_context(const FakeEbay& fake, std::chrono::milliseconds total = test::kAnswerLimit) {
  // The context holds no access token yet: a fetch or upload made with it as it stands is refused,
  // so use context_with_token() or fill the slot by hand. The refresh token and the credentials,
  // both "mock", come back in the literal form body and Basic header of
  // RefreshUsesTheContextRouteAndKeepsItsRefreshToken; change them together.
  ebay::EbayContext ctx;
  ctx.account_id = 1;
  ctx.marketplace = "EBAY_DE";
  ctx.refresh_token = "mock";
  ctx.token_auth = ebay::DirectAuth{"mock", "mock"};
  // The extra "/" behind the base URL is deliberate: the exact targets checked further down then
  // prove that base and path join with one slash. The total goes into the endpoints as the limit
  // for an answer, which the time-out cases shorten.
  ctx.env = EbayEnv::mock(fake.base_url() + "/", fake_endpoints(fake, total));
  return ctx;
}

// Gets its token through a real refresh request to the fake, so the fake's call log already holds
// one entry afterwards. Tests that count requests or look at the first one call clear_calls() in
// between.
ebay::EbayContext context_with_token(const FakeEbay& fake, std::chrono::milliseconds total = test::kAnswerLimit) {
  auto ctx = mock_context(fake, total);
  auto ok = ebay::refresh_access_token(ctx);
  // The text behind << is evaluated just when the expectation fails, so error() is not read on a
  // success, where there is none.
  EXPECT_TRUE(ok) << ok.error().text();
  return ctx;
}

// Takes any result with has_value() and an error that has text(). It uses EXPECT_ because ASSERT_
// returns without a value and so does not compile in a function that returns one. An unexpected
// success gives an empty string, so the caller's comparison with a message fails as well and
// error() is not touched.
std::string error_of(const auto& result) {
  EXPECT_FALSE(result.has_value());
  return result.has_value() ? std::string() : result.error().text();
}

// A sparse order that still maps: no buyer, address, payment or prices. The number goes into both
// ids, so small_order(3) is ORD-3 with the line L-3, and tests can tell from an id which position
// an order came from.
json small_order(int i, std::string modified = "2026-05-03T18:00:00.000Z") {
  return {{"orderId", "ORD-" + std::to_string(i)},
          {"creationDate", "2026-05-03T17:00:00.000Z"},
          {"lastModifiedDate", modified},
          {"lineItems", json::array({{{"lineItemId", "L-" + std::to_string(i)}, {"title", "Karte"}}})}};
}

std::vector<json> small_orders(int n) {
  std::vector<json> v;
  // Position and id number agree, which the paging tests use: element 449 of 450 must be ORD-449.
  for (int i = 0; i < n; ++i) v.push_back(small_order(i));
  return v;
}

// One text for three functions: require_access_token, fetch_orders and upload_tracking must all
// refuse an unusable token with exactly these words.
const std::string kNoToken =
    "Kein gültiges eBay-Zugriffstoken. Bitte erneut synchronisieren — die App holt dann automatisch ein neues.";

// ---------------------------------------------------------------- mapping

json full_order() {
  // The base that the mapping tests copy and then change in one place, so an edit here shifts the
  // expectations of several tests. The creation date has an offset and milliseconds on purpose,
  // the modification date is plain UTC, and the second line leaves out quantity, price and
  // legacyItemId to show the defaults.
  return json::parse(R"({
    "orderId": "27-11040-52817",
    "creationDate": "2026-05-03T20:04:05.120+02:00",
    "lastModifiedDate": "2026-05-03T18:10:00.000Z",
    "orderPaymentStatus": "PAID",
    "cancelStatus": {"cancelState": "NONE_REQUESTED"},
    "buyer": {"username": "kartenfuchs_84"},
    "pricingSummary": {"total": {"value": "50.79", "currency": "EUR"}},
    "fulfillmentStartInstructions": [{"shippingStep": {"shipTo": {
      "fullName": "Jonas Becker", "companyName": "Becker GbR", "email": "j@example.de",
      "primaryPhone": {"phoneNumber": "0221 4567890"},
      "contactAddress": {"addressLine1": "Lindenstraße 12", "addressLine2": "Hinterhaus",
        "postalCode": "50674", "city": "Köln", "stateOrProvince": "NRW", "countryCode": "DE"}}}}],
    "lineItems": [
      {"lineItemId": "10001", "legacyItemId": "1267001", "sku": "LIVE-1", "title": "Glurak ex",
       "quantity": 2, "lineItemCost": {"value": "24.00", "currency": "EUR"}, "soldFormat": "AUCTION"},
      {"lineItemId": "10002", "title": "Toploader", "soldFormat": "FIXED_PRICE"}
    ]
  })");
}

TEST(EbayOrderMapping, FullOrderMapsEveryField) {
  auto o = ebay::map_order(full_order());
  ASSERT_TRUE(o);
  EXPECT_EQ(o->external_id, "27-11040-52817");
  EXPECT_EQ(o->created_at, sys_days{2026y / 5 / 3} + 18h + 4min + 5s + 120ms);  // +02:00 → UTC, fraction kept
  EXPECT_EQ(o->modified_at, sys_days{2026y / 5 / 3} + 18h + 10min);
  EXPECT_EQ(o->buyer_username, "kartenfuchs_84");
  EXPECT_EQ(o->full_name, "Jonas Becker");
  EXPECT_EQ(o->company, "Becker GbR");
  EXPECT_EQ(o->street, "Lindenstraße 12");
  EXPECT_EQ(o->street_extra, "Hinterhaus");
  EXPECT_EQ(o->postal_code, "50674");
  EXPECT_EQ(o->city, "Köln");
  EXPECT_EQ(o->state_province, "NRW");
  EXPECT_EQ(o->country_code, "DE");
  EXPECT_EQ(o->email, "j@example.de");
  EXPECT_EQ(o->phone, "0221 4567890");
  EXPECT_EQ(o->payment_status, "paid");
  EXPECT_EQ(o->total, "50.79");
  EXPECT_EQ(o->currency, "EUR");
  ASSERT_EQ(o->items.size(), 2u);
  const auto& a = o->items[0];
  EXPECT_EQ(a.external_id, "10001");
  EXPECT_EQ(a.item_id, "1267001");
  EXPECT_EQ(a.sku, "LIVE-1");
  EXPECT_EQ(a.title, "Glurak ex");
  EXPECT_EQ(a.quantity, 2);
  EXPECT_EQ(a.unit_price, "12.00");  // eBay's lineItemCost is for the whole line of 2
  EXPECT_EQ(a.sold_format, "AUCTION");
  // A line has no date of its own in the JSON; it takes over the sale time of its order.
  EXPECT_EQ(a.sold_at, o->created_at);
  const auto& b = o->items[1];
  // The second line names no legacyItemId, quantity or lineItemCost. The quantity falls back to 1,
  // while item id and price stay absent and do not turn into an empty text or a zero.
  EXPECT_EQ(b.item_id, std::nullopt);
  EXPECT_EQ(b.quantity, 1);
  EXPECT_EQ(b.unit_price, std::nullopt);
  EXPECT_EQ(b.sold_format, "FIXED_PRICE");
  // The stored text: compact, members sorted by name at every level.
  EXPECT_TRUE(o->raw_json.starts_with(R"({"buyer":{"username":"kartenfuchs_84"},"cancelStatus":)")) << o->raw_json;
  // The source writes value before currency and the line's id first of all; the stored text has
  // them by name, so lineItemCost comes directly before lineItemId.
  EXPECT_NE(o->raw_json.find(R"("lineItemCost":{"currency":"EUR","value":"24.00"},"lineItemId":"10001")"),
            std::string::npos);
  // Parsed again, the stored text equals the input. Sorting the members may lose nothing, and that
  // includes members the mapping has no field for; arrays keep their order, since a comparison of
  // arrays depends on it.
  EXPECT_EQ(json::parse(o->raw_json), full_order());
}

// Each case damages a fresh copy of the full order in one respect. The line it draws: without a
// text as orderId or a storable creationDate the order is rejected with a reason, while anything
// else that is missing or odd leaves the order in place with that field absent or at its default.
TEST(EbayOrderMapping, RulesForSkippedAbsentAndOddValues) {
  using Mapped = std::expected<ebay::RemoteOrder, ebay::RejectedOrder>;
  using Check = std::function<void(const Mapped&)>;
  // A skipped order says why, and names itself where it can be asked for again.
  auto skipped = [](std::optional<std::string> id, std::string reason) -> Check {
    // Id and reason are captured by value because the returned check outlives the call that made
    // it. ASSERT_FALSE leaves just this lambda, so error() is not read from an order that mapped,
    // and the loop over the cases goes on.
    return [id, reason](const Mapped& o) {
      ASSERT_FALSE(o);
      EXPECT_EQ(o.error().external_id, id);
      EXPECT_EQ(o.error().reason, reason);
    };
  };
  // Must equal the orderId in full_order(): a rejected order that has a usable id must hand it
  // back.
  const std::string kId = "27-11040-52817";
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    Check check;
  };
  // The two dates out of range lie on both sides of what a 64-bit count of nanoseconds since 1970
  // can hold. Such a count ends in 2262 and starts at 1677-09-21 00:12:43.145, so 00:12:43 is a
  // fraction of a second too early. Both are readable dates, which is why their message differs
  // from the one for "gestern". The same excess in lastModifiedDate just leaves that field absent.
  const Case cases[] = {
      {"no orderId", [](json& j) { j.erase("orderId"); },
       skipped(std::nullopt, "eBay nennt keine Bestellnummer (orderId), Verkaufsdatum „2026-05-03T20:04:05.120+02:00“")},
      {"numeric orderId", [](json& j) { j["orderId"] = 12345; },
       skipped(std::nullopt, "eBay nennt keine Bestellnummer (orderId), Verkaufsdatum „2026-05-03T20:04:05.120+02:00“")},
      {"no orderId and no creationDate", [](json& j) { j.erase("orderId"); j.erase("creationDate"); },
       skipped(std::nullopt, "eBay nennt keine Bestellnummer (orderId)")},
      {"empty orderId stays", [](json& j) { j["orderId"] = ""; },
       [](auto& o) { ASSERT_TRUE(o); EXPECT_EQ(o->external_id, ""); }},
      {"no creationDate", [](json& j) { j.erase("creationDate"); },
       skipped(kId, "eBay nennt kein Verkaufsdatum (creationDate fehlt)")},
      {"creationDate without zone", [](json& j) { j["creationDate"] = "2026-05-03 18:04:05"; },
       skipped(kId, "eBay nennt kein lesbares Verkaufsdatum (creationDate „2026-05-03 18:04:05“)")},
      {"creationDate garbage", [](json& j) { j["creationDate"] = "gestern"; },
       skipped(kId, "eBay nennt kein lesbares Verkaufsdatum (creationDate „gestern“)")},
      {"creationDate a number", [](json& j) { j["creationDate"] = 20260503; },
       skipped(kId, "eBay nennt kein lesbares Verkaufsdatum (creationDate „20260503“)")},
      {"creationDate beyond the years the program holds", [](json& j) { j["creationDate"] = "2300-01-01T00:00:00Z"; },
       skipped(kId, "eBay nennt ein Verkaufsdatum, das die App nicht speichern kann (creationDate „2300-01-01T00:00:00Z“)")},
      {"creationDate before them", [](json& j) { j["creationDate"] = "1677-09-21T00:12:43Z"; },
       skipped(kId, "eBay nennt ein Verkaufsdatum, das die App nicht speichern kann (creationDate „1677-09-21T00:12:43Z“)")},
      {"lastModifiedDate beyond them is absent", [](json& j) { j["lastModifiedDate"] = "2300-01-01T00:00:00Z"; },
       [](auto& o) { ASSERT_TRUE(o); EXPECT_EQ(o->modified_at, std::nullopt); }},
      {"creationDate null", [](json& j) { j["creationDate"] = nullptr; },
       skipped(kId, "eBay nennt kein Verkaufsdatum (creationDate fehlt)")},
      {"not an object", [](json& j) { j = json::array({1, 2}); }, skipped(std::nullopt, "eBay nennt keine Bestellnummer (orderId)")},
      {"bad lastModifiedDate is absent", [](json& j) { j["lastModifiedDate"] = 17; },
       [](auto& o) { ASSERT_TRUE(o); EXPECT_EQ(o->modified_at, std::nullopt); }},
      {"no buyer", [](json& j) { j.erase("buyer"); },
       [](auto& o) { ASSERT_TRUE(o); EXPECT_EQ(o->buyer_username, "unbekannt"); }},
      {"numeric username", [](json& j) { j["buyer"]["username"] = 7; },
       [](auto& o) { ASSERT_TRUE(o); EXPECT_EQ(o->buyer_username, "unbekannt"); }},
      {"empty username stays", [](json& j) { j["buyer"]["username"] = ""; },
       [](auto& o) { ASSERT_TRUE(o); EXPECT_EQ(o->buyer_username, ""); }},
      {"no ship-to at all", [](json& j) { j.erase("fulfillmentStartInstructions"); },
       [](auto& o) {
         ASSERT_TRUE(o);
         // An order without any address is kept with its lines; each address field must be absent,
         // not an empty text.
         EXPECT_FALSE(o->full_name || o->company || o->street || o->street_extra || o->postal_code || o->city ||
                      o->state_province || o->country_code || o->email || o->phone);
         EXPECT_EQ(o->items.size(), 2u);
       }},
      {"empty instructions", [](json& j) { j["fulfillmentStartInstructions"] = json::array(); },
       [](auto& o) { ASSERT_TRUE(o); EXPECT_FALSE(o->full_name || o->street); }},
      {"null, number and empty text are absent",
       [](json& j) {
         // One wrong kind of value per field: null, number, empty text, object, and a missing
         // parent. The street is left alone to show that a bad neighbour does not take good fields
         // of the same address with it.
         auto& to = j["fulfillmentStartInstructions"][0]["shippingStep"]["shipTo"];
         to["fullName"] = nullptr;
         to["companyName"] = 5;
         to["email"] = "";
         to["contactAddress"]["city"] = json::object();
         to.erase("primaryPhone");
       },
       [](auto& o) {
         ASSERT_TRUE(o);
         EXPECT_FALSE(o->full_name || o->company || o->email || o->city || o->phone);
         EXPECT_EQ(o->street, "Lindenstraße 12");
       }},
      {"texts are not trimmed", [](json& j) { j["fulfillmentStartInstructions"][0]["shippingStep"]["shipTo"]["fullName"] = " Jonas "; },
       [](auto& o) { ASSERT_TRUE(o); EXPECT_EQ(o->full_name, " Jonas "); }},
      {"CANCELED beats PAID", [](json& j) { j["cancelStatus"]["cancelState"] = "CANCELED"; },
       [](auto& o) { ASSERT_TRUE(o); EXPECT_EQ(o->payment_status, "cancelled"); }},
      {"Canceled in any case", [](json& j) { j["cancelStatus"]["cancelState"] = "Canceled"; },
       [](auto& o) { ASSERT_TRUE(o); EXPECT_EQ(o->payment_status, "cancelled"); }},
      {"cancel requested is no cancel", [](json& j) { j["cancelStatus"]["cancelState"] = "CANCEL_REQUESTED"; },
       [](auto& o) { ASSERT_TRUE(o); EXPECT_EQ(o->payment_status, "paid"); }},
      {"paid in lower case is pending", [](json& j) { j["orderPaymentStatus"] = "paid"; },
       [](auto& o) { ASSERT_TRUE(o); EXPECT_EQ(o->payment_status, "pending"); }},
      {"no payment status", [](json& j) { j.erase("orderPaymentStatus"); j.erase("cancelStatus"); },
       [](auto& o) { ASSERT_TRUE(o); EXPECT_EQ(o->payment_status, "pending"); }},
      {"money texts as sent, numbers absent",
       [](json& j) { j["pricingSummary"]["total"] = {{"value", 50.79}, {"currency", "EUR"}}; },
       [](auto& o) { ASSERT_TRUE(o); EXPECT_EQ(o->total, std::nullopt); EXPECT_EQ(o->currency, "EUR"); }},
      {"lineItems not an array", [](json& j) { j["lineItems"] = json::object(); },
       [](auto& o) { ASSERT_TRUE(o); EXPECT_TRUE(o->items.empty()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, otherwise the changes of earlier cases would add up.
    json j = full_order();
    c.change(j);
    c.check(ebay::map_order(j));
  }
}

TEST(EbayOrderMapping, LineItemRules) {
  const auto sold = sys_days{2026y / 5 / 3} + 18h;
  struct Case {
    json line;
    // Also decides the rest of the check: without an id map_line_item must return nothing, and the
    // title and quantity of the row are not looked at.
    std::optional<std::string> id;  // none: skipped
    std::string title;
    int64_t quantity;
  };
  // The id must be a text, though an empty one counts. A missing or null title gets the
  // placeholder, an empty title stays empty. The quantity must be a whole JSON number that fits
  // int64_t: 2.0, "3" and 18446744073709551615 fall back to 1, while -2 and the largest int64_t
  // value, 9223372036854775807, are taken as they are. The two large ones are parsed from text, as
  // they would arrive from eBay.
  const Case cases[] = {
      {{{"title", "ohne Id"}}, std::nullopt, "", 0},
      {{{"lineItemId", 10001}}, std::nullopt, "", 0},
      {json::array(), std::nullopt, "", 0},
      {{{"lineItemId", ""}}, "", "(ohne Titel)", 1},
      {{{"lineItemId", "a"}, {"title", ""}}, "a", "", 1},
      {{{"lineItemId", "a"}, {"title", nullptr}}, "a", "(ohne Titel)", 1},
      {{{"lineItemId", "a"}, {"quantity", 2.0}}, "a", "(ohne Titel)", 1},
      {{{"lineItemId", "a"}, {"quantity", "3"}}, "a", "(ohne Titel)", 1},
      {{{"lineItemId", "a"}, {"quantity", -2}}, "a", "(ohne Titel)", -2},
      {{{"lineItemId", "a"}, {"quantity", json::parse("18446744073709551615")}}, "a", "(ohne Titel)", 1},
      {{{"lineItemId", "a"}, {"quantity", json::parse("9223372036854775807")}}, "a", "(ohne Titel)",
       9223372036854775807},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.dump());
    auto item = ebay::map_line_item(c.line, sold);
    // Comparing presence first covers both directions: a line that should have been skipped and
    // one that should not.
    ASSERT_EQ(item.has_value(), c.id.has_value());
    if (!item) continue;
    EXPECT_EQ(item->external_id, *c.id);
    EXPECT_EQ(item->title, c.title);
    EXPECT_EQ(item->quantity, c.quantity);
    EXPECT_EQ(item->sold_at, sold);
  }
  // Skipped lines leave no trace among the others.
  json order = full_order();
  // Two unusable elements, one without an id and one that is no object, stand before and between
  // the good ones. The result must hold b and c next to each other in their old order, with no gap
  // or empty item.
  order["lineItems"] = json::array({{{"title", "x"}}, {{"lineItemId", "b"}}, 5, {{"lineItemId", "c"}}});
  auto o = ebay::map_order(order);
  ASSERT_TRUE(o);
  ASSERT_EQ(o->items.size(), 2u);
  EXPECT_EQ(o->items[0].external_id, "b");
  EXPECT_EQ(o->items[1].external_id, "c");
}

// eBay's cancel state, its cancellation requests and the payment status, as
// getOrders and getOrder send them, into the one stored state.
TEST(EbayOrderMapping, PaymentStateFromCancelAndPayment) {
  // The two lists differ in the state alone: an open request changes the stored state, a rejected
  // one does not.
  const json requested = json::array({{{"cancelRequestState", "REQUESTED"}, {"cancelInitiator", "BUYER"}}});
  const json rejected = json::array({{{"cancelRequestState", "REJECTED"}, {"cancelInitiator", "BUYER"}}});
  struct Case {
    const char* cancel_state;  // nullptr: no cancelStatus at all
    json requests;             // null: no cancelRequests member
    const char* payment;       // nullptr: no orderPaymentStatus
    const char* expected;
  };
  // The rows add up to a ranking. CANCELED or FULLY_REFUNDED gives "cancelled" whatever else is
  // set, then a cancellation under way or an open request gives "cancel_requested", and after that
  // the payment decides: PAID and PARTIALLY_REFUNDED count as paid, the others here as pending.
  // For example, IN_PROGRESS with FULLY_REFUNDED is "cancelled", but IN_PROGRESS with PAID is
  // "cancel_requested". The cancel state is read in any case, the payment status in capitals.
  const Case cases[] = {
      {"NONE_REQUESTED", json::array(), "PAID", "paid"},
      {"NONE_REQUESTED", json::array(), "PENDING", "pending"},
      {"NONE_REQUESTED", json::array(), "FAILED", "pending"},
      {"NONE_REQUESTED", nullptr, nullptr, "pending"},
      {nullptr, nullptr, "PAID", "paid"},
      {"NONE_REQUESTED", json::array(), "PARTIALLY_REFUNDED", "paid"},
      {"NONE_REQUESTED", json::array(), "FULLY_REFUNDED", "cancelled"},
      {"CANCELED", json::array(), "PAID", "cancelled"},
      {"CANCELED", json::array(), "PENDING", "cancelled"},
      {"IN_PROGRESS", json::array(), "PAID", "cancel_requested"},   // getOrders: the list stays empty
      {"IN_PROGRESS", json::array(), "PENDING", "cancel_requested"},
      {"in_progress", nullptr, "PAID", "cancel_requested"},
      {"NONE_REQUESTED", requested, "PAID", "cancel_requested"},   // getOrder lists the open request
      {"NONE_REQUESTED", rejected, "PAID", "paid"},                // the seller said no
      {"IN_PROGRESS", json::array(), "FULLY_REFUNDED", "cancelled"},
      {"NONE_REQUESTED", json::array(), "paid", "pending"},         // eBay writes it in capitals only
  };
  for (const auto& c : cases) {
    // The "-" stands in for a null pointer, which cannot be formatted as text.
    SCOPED_TRACE(fmt::format("{} {} {}", c.cancel_state ? c.cancel_state : "-", c.requests.dump(),
                             c.payment ? c.payment : "-"));
    json order = full_order();
    // Both members go first, so a nullptr in the table really means a missing member and not the
    // NONE_REQUESTED and PAID that full_order() brings along.
    order.erase("cancelStatus");
    order.erase("orderPaymentStatus");
    if (c.cancel_state) {
      order["cancelStatus"] = {{"cancelState", c.cancel_state}};
      // A null in the table leaves the member out, which is a different input from an empty list;
      // both must work.
      if (!c.requests.is_null()) order["cancelStatus"]["cancelRequests"] = c.requests;
    }
    if (c.payment) order["orderPaymentStatus"] = c.payment;
    auto o = ebay::map_order(order);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->payment_status, c.expected);
  }
}

TEST(EbayOrderMapping, LiveShowOfTheFakeMapsCompletely) {
  const auto start = sys_days{2026y / 5 / 3} + 18h;
  auto orders = FakeEbay::live_show_orders(start);
  // The sets collect what occurs over the whole show and are compared at the end, so no single
  // order has to show everything.
  std::set<std::string> buyers, formats, payments;
  size_t multi = 0;
  for (const auto& j : orders) {
    auto o = ebay::map_order(j);
    ASSERT_TRUE(o) << j.dump();
    buyers.insert(o->buyer_username);
    payments.insert(o->payment_status);
    if (o->items.size() > 1) ++multi;
    // A line without a format puts "?" into the set and makes the exact comparison below fail,
    // where skipping it would hide the gap.
    for (const auto& i : o->items) formats.insert(i.sold_format.value_or("?"));
    EXPECT_TRUE(o->street && o->city && o->postal_code && o->total);
  }
  // Buyers and orders with several lines are lower bounds, so the fake's show may grow. Formats
  // and payment states are exact sets: the show must hold each of them at least once and nothing
  // beyond them.
  EXPECT_GE(buyers.size(), 5u);
  EXPECT_GE(multi, 2u);
  EXPECT_EQ(formats, (std::set<std::string>{"AUCTION", "FIXED_PRICE"}));
  EXPECT_EQ(payments, (std::set<std::string>{"paid", "pending", "cancel_requested", "cancelled"}));
}

// Every field of a full order replaced by every kind of hostile value: the
// mapping skips or keeps the order, it never throws.
TEST(EbayOrderMapping, HostileValuesInEveryFieldNeverThrow) {
  // Sixty arrays inside one another, for code that might walk down a value it did not expect.
  json deep = 1;
  for (int i = 0; i < 60; ++i) deep = json::array({deep});
  // The smallest int64_t is written as a subtraction because its digits alone do not fit a signed
  // literal before the minus applies. Next to it stands the largest unsigned value, so both ends
  // of the whole numbers are tried, followed by a huge float, long and empty texts, empty
  // containers and a date with the right shape but impossible parts.
  const std::vector<json> hostile = {nullptr, true, -1, 18446744073709551615ull, -9223372036854775807ll - 1, 1e308,
                                     "", std::string(100'000, 'x'), "\xef\xbf\xbd\u0000", json::array(),
                                     json::object(), deep, "=1+1", "2026-13-45T99:99:99Z"};
  const json base = full_order();
  std::vector<json::json_pointer> paths;
  // flatten() gives one object whose keys are the JSON pointers of the leaves, such as
  // /buyer/username. It needs a name of its own because items() refers to it for the whole loop.
  const json flat = base.flatten();
  for (const auto& [path, value] : flat.items()) {
    json::json_pointer p(path);
    // Climbs from the leaf to its parents, so containers are replaced too: /buyer/username adds
    // itself and then /buyer. The empty pointer, the whole document, is left out here and covered
    // by the last loop. Shared parents are added more than once, which costs time but changes no
    // result.
    for (; !p.empty(); p = p.parent_pointer()) paths.push_back(p);
  }
  size_t tried = 0;
  for (const auto& path : paths)
    for (const json& value : hostile) {
      json order = base;
      // Each path comes from the base order, so this replaces an existing value and does not
      // create a new member.
      order[path] = value;
      EXPECT_NO_THROW((void)ebay::map_order(order)) << path.to_string() << " = " << value.dump().substr(0, 40);
      ++tried;
    }
  // Guards the collection of paths itself, since an empty list would pass without trying anything.
  // The 29 leaves times 14 values make 406, so more than 500 is reached just when the parents are
  // tried as well.
  EXPECT_GT(tried, 500u);
  for (const json& value : hostile) EXPECT_NO_THROW((void)ebay::map_order(value));
}

// ---------------------------------------------------------------- fetch

TEST(EbayFetch, FirstRequestCarriesTheExactQueryAndHeaders) {
  FakeEbay fake;
  fake.set_orders(FakeEbay::live_show_orders(system_clock::now() - 50min));
  auto ctx = context_with_token(fake);
  const auto since = sys_days{2026y / 5 / 3} + 18h + 4min + 5s;
  // Drops the token request from the log, so the one call expected below is the fetch.
  fake.clear_calls();
  auto orders = ebay::fetch_orders(ctx, since);
  ASSERT_TRUE(orders) << orders.error().text();
  // Eleven orders fit on the first page of 200, so one request has to be enough.
  EXPECT_EQ(orders->orders.size(), 11u);
  auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "GET");
  // The mock base was given with a trailing "/": no doubled slash.
  EXPECT_EQ(calls[0].target,
            "/sell/fulfillment/v1/order?filter=lastmodifieddate%3A%5B2026-05-03T18%3A04%3A05.000Z..%5D"
            "&limit=200&offset=0");
  EXPECT_EQ(calls[0].header("Authorization"), "Bearer " + ctx.access_token->access_token);
  EXPECT_EQ(calls[0].header("X-EBAY-C-MARKETPLACE-ID"), "EBAY_DE");

  fake.clear_calls();
  ASSERT_TRUE(ebay::fetch_orders(ctx, since + 120ms));
  // A start with a fraction keeps its milliseconds, where the whole second above is written as
  // .000. param() gives the decoded value, which is why the colon and bracket are readable here
  // and escaped in the target.
  EXPECT_EQ(fake.calls()[0].param("filter"), "lastmodifieddate:[2026-05-03T18:04:05.120Z..]");
}

TEST(EbayFetch, PagesUntilTotalIsReached) {
  FakeEbay fake;
  // 450 orders make pages of 200, 200 and 50. After the third page the offset stands at 450, which
  // is the total, so no fourth request may follow.
  fake.set_orders(small_orders(450));
  auto ctx = context_with_token(fake);
  fake.clear_calls();
  auto orders = ebay::fetch_orders(ctx, sys_days{2026y / 1 / 1});
  ASSERT_TRUE(orders) << orders.error().text();
  ASSERT_EQ(orders->orders.size(), 450u);
  // First and last id together with the count show that the pages were joined in eBay's order.
  EXPECT_EQ(orders->orders.front().external_id, "ORD-0");
  EXPECT_EQ(orders->orders.back().external_id, "ORD-449");
  std::vector<std::string> offsets;
  for (const auto& c : fake.calls()) offsets.push_back(c.param("offset"));
  EXPECT_EQ(offsets, (std::vector<std::string>{"0", "200", "400"}));
}

TEST(EbayFetch, AFetchEndsWithoutAUsableTotalOrWithAnEmptyPage) {
  struct Case {
    const char* name;
    std::function<void(FakeEbay&)> setup;
    size_t requests, orders;
  };
  // Without a usable total, which means missing, text or negative, the fetch keeps its one page
  // and reports success. An empty page ends it even though a total of 900 promises more, since the
  // offset would not move and the loop would not end. With exactly 200 orders the offset meets the
  // total and no empty second page is requested.
  const Case cases[] = {
      {"no total", [](FakeEbay& f) { f.set_orders(small_orders(450)); f.discard_total(); }, 1, 200},
      {"total as text", [](FakeEbay& f) { f.set_orders(small_orders(450)); f.set_total(json("450")); }, 1, 200},
      {"negative total", [](FakeEbay& f) { f.set_orders(small_orders(450)); f.set_total(json(-1)); }, 1, 200},
      {"empty page, larger total", [](FakeEbay& f) { f.set_orders({}); f.set_total(json(900)); }, 1, 0},
      {"offset reaches total", [](FakeEbay& f) { f.set_orders(small_orders(200)); }, 1, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEbay fake;
    c.setup(fake);
    auto ctx = context_with_token(fake);
    fake.clear_calls();
    auto orders = ebay::fetch_orders(ctx, sys_days{2026y / 1 / 1});
    ASSERT_TRUE(orders) << orders.error().text();
    EXPECT_EQ(orders->orders.size(), c.orders);
    EXPECT_EQ(fake.calls().size(), c.requests);
  }
}

TEST(EbayFetch, UnusableElementsStillCountForTheNextOffset) {
  // eBay's offset counts its elements. Three of the first page are no usable
  // order; counting only the taken ones would ask for three elements again
  // and return those orders twice.
  auto orders = small_orders(250);
  // Positions 5, 17 and 199 all lie on the first page, which therefore gives 197 orders. The next
  // offset must still be 200 and not 197; in all 250 - 3 = 247 orders remain.
  orders[5].erase("orderId");
  orders[17]["creationDate"] = "kaputt";
  orders[199]["orderId"] = 199;
  FakeEbay fake;
  fake.set_orders(orders);
  auto ctx = context_with_token(fake);
  fake.clear_calls();
  auto got = ebay::fetch_orders(ctx, sys_days{2026y / 1 / 1});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->orders.size(), 247u);
  std::set<std::string> ids;
  for (const auto& o : got->orders) ids.insert(o.external_id);
  // A set drops repeated ids, so an equal size shows that each order came once.
  EXPECT_EQ(ids.size(), 247u) << "an order came twice";
  ASSERT_EQ(fake.calls().size(), 2u);
  EXPECT_EQ(fake.calls()[1].param("offset"), "200");

  // A whole page of unusable elements does not end the fetch early.
  std::vector<json> broken(200, json{{"creationDate", "2026-05-03T17:00:00Z"}});
  // The 200 broken elements fill the first page exactly and these three open the second. A fetch
  // that took "no usable order" for "no more orders" would return nothing.
  for (auto& o : small_orders(3)) broken.push_back(o);
  fake.set_orders(broken);
  auto rest = ebay::fetch_orders(ctx, sys_days{2026y / 1 / 1});
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->orders.size(), 3u);
}

TEST(EbayFetch, StopsAfterFiftyPages) {
  FakeEbay fake;
  std::vector<json> many;
  // 10'050 orders are fifty full pages of 200 plus 50 left over. The id is the bare index, so the
  // place where the next fetch goes on can be read from it.
  for (int i = 0; i < 10'050; ++i) many.push_back({{"orderId", std::to_string(i)}, {"creationDate", "2026-05-03T17:00:00Z"}});
  fake.set_orders(std::move(many));
  auto ctx = context_with_token(fake);
  fake.clear_calls();
  auto got = ebay::fetch_orders(ctx, sys_days{2026y / 1 / 1});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->orders.size(), 10'000u);
  EXPECT_EQ(fake.calls().size(), 50u);
  // The rest of the window is where the next fetch goes on.
  ASSERT_EQ(got->next_offset, 10'000);
  // The same start time with the returned offset continues the same window; a new start time would
  // make the offset count in a different list.
  auto rest = ebay::fetch_orders(ctx, sys_days{2026y / 1 / 1}, *got->next_offset);
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->orders.size(), 50u);
  EXPECT_EQ(rest->orders.front().external_id, "10000");
  // An absent next_offset tells the caller that the window was read to its end, while the capped
  // fetch above must set it.
  EXPECT_FALSE(rest->next_offset);
}

TEST(EbayFetch, FailuresGiveTheGermanMessagesAndDropEarlierPages) {
  // Long enough to exceed the 300 characters of a body that a message may quote.
  const std::string long_body = R"({"errors":[{"message":")" + std::string(400, 'x') + R"("}]})";
  struct Case {
    const char* name;
    FakeEbay::Fault fault;
    // The start and the end are checked apart, because the middle of some messages comes from the
    // JSON reader or the network layer and its wording is not fixed here.
    std::string expected_start;
    std::string expected_end;
  };
  const Case cases[] = {
      {"503", {.status = 503, .body = "Wartung"},
       "eBay-Bestellabruf fehlgeschlagen (HTTP 503 Service Unavailable). Bitte später erneut versuchen. Details: Wartung",
       "Wartung"},
      {"401 long body", {.status = 401, .body = long_body},
       "eBay-Bestellabruf fehlgeschlagen (HTTP 401 Unauthorized). Bitte später erneut versuchen. Details: " +
           long_body.substr(0, 300),
       long_body.substr(290, 10)},
      {"malformed JSON", {.malformed_json = true}, "Unerwartete Antwort von eBay (", ")."},
      {"time-out", {.delay = 1500ms}, "eBay ist nicht erreichbar (", "). Bitte Internetverbindung prüfen."},
      {"second page fails", {.status = 500, .body = "boom", .after = 1},
       "eBay-Bestellabruf fehlgeschlagen (HTTP 500 Internal Server Error)", "Details: boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEbay fake;
    // 300 orders need two pages. That is what gives the case with .after = 1 a first page that
    // succeeds and a second that fails.
    fake.set_orders(small_orders(300));
    // The short limit is for the delayed answer alone; the other cases keep the normal one, so
    // that a slow machine does not turn them into time-outs.
    auto ctx = context_with_token(fake, c.fault.delay > 0ms ? test::kTimeOutLimit : test::kAnswerLimit);
    // Set after the token was fetched and for the orders endpoint alone, so the failure cannot
    // come from the token request.
    fake.set_fault(Endpoint::Orders, c.fault);
    // The result is an error and nothing else: orders of a page that had already arrived are not
    // handed out as if they were the whole window.
    const std::string text = error_of(ebay::fetch_orders(ctx, sys_days{2026y / 1 / 1}));
    EXPECT_TRUE(text.starts_with(c.expected_start)) << text;
    EXPECT_TRUE(text.ends_with(c.expected_end)) << text;
  }

  // Nobody listens: a connection failure.
  auto ctx = mock_context(FakeEbay{});  // the fake is gone when the request is made
  // With no server left to issue a token, one is put in by hand. It must carry the environment of
  // the context and enough time, or the fetch would stop at the missing token and the connection
  // would not be tried.
  ctx.access_token = ebay::CachedToken{"tok-abcdef", std::nullopt, system_clock::now() + 1h, ctx.env};
  const std::string text = error_of(ebay::fetch_orders(ctx, sys_days{2026y / 1 / 1}));
  EXPECT_TRUE(text.starts_with("eBay ist nicht erreichbar (")) << text;
}

TEST(EbayFetch, TokenMustBeOfThisEnvironmentWithMoreThan120SecondsLeft) {
  FakeEbay fake;
  fake.set_orders(small_orders(2));
  auto ctx = context_with_token(fake);
  // A token the fake has really issued, so the usable case gets through to the server. The
  // variants change its time and environment and keep its text.
  const ebay::CachedToken good = *ctx.access_token;
  fake.clear_calls();

  struct Case {
    const char* name;
    std::optional<ebay::CachedToken> slot;
    bool usable;
  };
  auto with = [&](seconds left, EbayEnv env) {
    auto t = good;
    // The expiry is fixed while the table is being built, not when the case runs. The row with 121
    // s therefore has to finish its three calls within a second, and the row with 120 s can just
    // have less than that left.
    t.expires_at = system_clock::now() + left;
    t.env = std::move(env);
    return t;
  };
  // The limit is strict: exactly 120 s is already too little. A token from another environment is
  // refused however long it is valid, and two mocks with different base URLs count as different
  // environments.
  const Case cases[] = {
      {"no token", std::nullopt, false},
      {"121 s left", with(121s, ctx.env), true},
      {"120 s left", with(120s, ctx.env), false},
      {"119 s left", with(119s, ctx.env), false},
      {"expired", with(-5s, ctx.env), false},
      {"issued by the sandbox", with(3600s, EbayEnv::sandbox(fake_endpoints(fake))), false},
      {"issued by another mock", with(3600s, EbayEnv::mock("http://127.0.0.1:1", fake_endpoints(fake))), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ctx.access_token = c.slot;
    // Counted per case, because the usable row makes requests and leaves them in the same log.
    const size_t before = fake.calls().size();
    auto token = ebay::require_access_token(ctx);
    auto orders = ebay::fetch_orders(ctx, sys_days{2026y / 1 / 1});
    auto upload = ebay::upload_tracking(ctx, "ORD-0", {"L-0"}, "DHL", "00340434");
    if (c.usable) {
      EXPECT_TRUE(token && orders && upload);
    } else {
      EXPECT_EQ(error_of(token), kNoToken);
      EXPECT_EQ(error_of(orders), kNoToken);
      EXPECT_EQ(error_of(upload), kNoToken);
      EXPECT_EQ(fake.calls().size(), before) << "a request went out";
    }
  }
}

// ---------------------------------------------------------------- tracking

TEST(EbayTracking, UploadSendsTheBodyAndSucceedsOn201) {
  FakeEbay fake;
  auto orders = FakeEbay::live_show_orders(system_clock::now() - 1h);
  // Taken before the orders go to the fake, so the ids expected below are known without asking the
  // fake.
  const json order = orders[5];  // three lines
  fake.set_orders(orders);
  auto ctx = context_with_token(fake);
  const std::string id = order["orderId"];
  // The third line and then the first, the reverse of their order in eBay's answer, so the body
  // shows whether the caller's order is kept.
  const std::string l1 = order["lineItems"][2]["lineItemId"], l2 = order["lineItems"][0]["lineItemId"];
  fake.clear_calls();

  auto ok = ebay::upload_tracking(ctx, id, {l1, l2}, "DHL", "00340434161094042557");
  ASSERT_TRUE(ok) << ok.error().text();
  auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "POST");
  EXPECT_EQ(calls[0].target, "/sell/fulfillment/v1/order/" + id + "/shipping_fulfillment");
  EXPECT_EQ(calls[0].header("Authorization"), "Bearer " + ctx.access_token->access_token);
  EXPECT_EQ(calls[0].header("Content-Type"), "application/json");
  // The marketplace header belongs to the fetch; the upload goes without it.
  EXPECT_FALSE(calls[0].has_header("X-EBAY-C-MARKETPLACE-ID"));
  // The whole body must match, with its members in this order and no spaces. Just the line ids and
  // the shipping time are patterns: the ids are captured for the comparison below, the time is the
  // moment of the call. Each line is reported with quantity 1.
  const std::regex body_form(
      R"re(\{"lineItems":\[\{"lineItemId":"(\d+)","quantity":1\},\{"lineItemId":"(\d+)","quantity":1\}\],)re"
      R"re("shippedDate":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z","shippingCarrierCode":"DHL",)re"
      R"re("trackingNumber":"00340434161094042557"\})re");
  std::smatch m;
  // The match holds iterators into the body, so the calls must stay in their local variable until
  // m was read.
  ASSERT_TRUE(std::regex_match(calls[0].body, m, body_form)) << calls[0].body;
  EXPECT_EQ(m[1], l1);
  EXPECT_EQ(m[2], l2);
  EXPECT_EQ(fake.fulfillments(id).size(), 1u);
  const auto shipped = parse_timestamp(json::parse(calls[0].body)["shippedDate"].get<std::string>());
  ASSERT_TRUE(shipped);
  // The pattern checked the form of the time alone; this checks the value, with five seconds of
  // room in either direction.
  EXPECT_LT(abs(system_clock::now() - *shipped), 5s);
}

TEST(EbayTracking, OrderIdIsOnePercentEncodedPathSegment) {
  FakeEbay fake;
  auto ctx = context_with_token(fake);
  fake.clear_calls();
  // An id with characters that would otherwise change the URL: "/" would add segments, "?" start a
  // query and "#" cut the rest off. They must arrive as %2F, %3F and %23, the space as %20 and "="
  // as %3D, while dots and digits stay.
  auto r = ebay::upload_tracking(ctx, "../12/34?x=1 #", {"L"}, "DHL", "1");
  // No orders were given to the fake, so the upload is refused. The point is the target of the
  // request that went out.
  EXPECT_FALSE(r);
  ASSERT_EQ(fake.calls().size(), 1u);
  EXPECT_EQ(fake.calls()[0].target, "/sell/fulfillment/v1/order/..%2F12%2F34%3Fx%3D1%20%23/shipping_fulfillment");
}

TEST(EbayTracking, EverythingButCreatedIsARefusal) {
  // Puts letters of two bytes just before the cut to show that the limit counts characters: 250 +
  // 7 umlauts and ß + 43 make 300. Counted in bytes the seven would take 14, leaving room for just
  // 36 of the b's.
  const std::string long_body = std::string(250, 'a') + "ÄÖÜäöüß" + std::string(200, 'b');
  struct Case {
    const char* name;
    FakeEbay::Fault fault;
    // Empty marks the time-out, whose message holds a reason from the network layer and is checked
    // by its start and end.
    std::string expected;
  };
  const Case cases[] = {
      {"200", {.status = 200, .body = "{}"}, "eBay hat die Tracking-Übermittlung abgelehnt (HTTP 200 OK). Details: {}"},
      {"204", {.status = 204}, "eBay hat die Tracking-Übermittlung abgelehnt (HTTP 204 No Content). Details: "},
      {"400 long", {.status = 400, .body = long_body},
       "eBay hat die Tracking-Übermittlung abgelehnt (HTTP 400 Bad Request). Details: " + std::string(250, 'a') +
           "ÄÖÜäöüß" + std::string(43, 'b')},
      {"time-out", {.delay = 1500ms}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEbay fake;
    fake.set_orders(small_orders(1));
    auto ctx = context_with_token(fake, c.fault.delay > 0ms ? test::kTimeOutLimit : test::kAnswerLimit);
    fake.set_fault(Endpoint::Fulfillment, c.fault);
    const std::string text = error_of(ebay::upload_tracking(ctx, "ORD-0", {"L-0"}, "DHL", "1"));
    if (c.expected.empty()) {
      EXPECT_TRUE(text.starts_with("eBay ist nicht erreichbar (")) << text;
      EXPECT_TRUE(text.ends_with("). Tracking wurde NICHT übermittelt — später erneut versuchen.")) << text;
    } else {
      EXPECT_EQ(text, c.expected);
    }
  }
}

// ---------------------------------------------------------------- tokens

TEST(EbayToken, DirectRequestSendsBasicCredentialsAndTheFormInOrder) {
  FakeEbay fake;
  fake.set_app_credentials("Parcelwr-LiveShow-PRD-4b7e1c9a2-8d3f6a05", "PRD-cert:with+special");
  // The code holds "^" and "#", which must be escaped in a form body; the exact body below shows
  // them as %5E and %23.
  fake.add_auth_code("v^1.1#i^1#code");
  fake.set_ru_name("Parcelwren-RuName");
  // A sandbox environment whose endpoints lead to the fake, so the ordinary eBay route is tested
  // on loopback.
  const auto env = EbayEnv::sandbox(fake_endpoints(fake));
  auto token = ebay::request_token(
      env, ebay::DirectAuth{"Parcelwr-LiveShow-PRD-4b7e1c9a2-8d3f6a05", "PRD-cert:with+special"},
      {{"grant_type", "authorization_code"}, {"code", "v^1.1#i^1#code"}, {"redirect_uri", "Parcelwren-RuName"}});
  // Taken right after the answer, as the expiry is a point in time: the moment of the answer plus
  // its 7200 seconds. The three seconds of room cover the time between the two clock readings.
  const auto parsed_at = system_clock::now();
  ASSERT_TRUE(token) << token.error().text();
  EXPECT_EQ(token->access_token, fake.issued_access_tokens().back());
  ASSERT_TRUE(token->refresh_token);
  EXPECT_LT(abs(token->expires_at - (parsed_at + 7200s)), 3s);
  // The token must remember where it was issued, since a later use checks that against the
  // environment of the context.
  EXPECT_TRUE(token->env.same_service(env));

  auto call = fake.calls().back();
  EXPECT_EQ(call.path, "/identity/v1/oauth2/token");
  EXPECT_EQ(call.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(call.header("Authorization"),
            "Basic UGFyY2Vsd3ItTGl2ZVNob3ctUFJELTRiN2UxYzlhMi04ZDNmNmEwNTpQUkQtY2VydDp3aXRoK3NwZWNpYWw=");
  // The fields stand in the order they were passed in, not sorted by name.
  EXPECT_EQ(call.body, "grant_type=authorization_code&code=v%5E1.1%23i%5E1%23code&redirect_uri=Parcelwren-RuName");
}

TEST(EbayToken, RelayRouteSendsNoCredentialsAndNamesTheEnvironment) {
  FakeEbay fake;
  fake.add_auth_code("abc");
  auto token = ebay::request_token(EbayEnv::production(fake_endpoints(fake)),
                                   ebay::RelayAuth{fake.base_url() + "///"},
                                   {{"grant_type", "authorization_code"}, {"code", "abc"}, {"redirect_uri", "ru"}});
  ASSERT_TRUE(token) << token.error().text();
  auto call = fake.calls().back();
  // All three trailing slashes of the relay address are gone before the path is added.
  EXPECT_EQ(call.target, "/ebay/oauth/token");
  EXPECT_FALSE(call.has_header("Authorization"));
  // The relay gets the caller's fields unchanged, with env added as the last one. That is how it
  // learns the environment, since the request goes to the relay's own address.
  EXPECT_EQ(call.body, "grant_type=authorization_code&code=abc&redirect_uri=ru&env=production");

  fake.clear_calls();
  EXPECT_EQ(error_of(ebay::request_token(EbayEnv::mock(fake.base_url(), fake_endpoints(fake)),
                                         ebay::RelayAuth{fake.base_url()}, {{"grant_type", "refresh_token"}})),
            "Mock-Umgebung nutzt keinen Relay-Token-Tausch.");
  // Refused are plain http to another computer, another scheme even on loopback, and texts without
  // any scheme. The default endpoints will do here because the address is checked before a request
  // is made.
  for (std::string refused : {"http://relay.parcelwren.de", "ftp://127.0.0.1", "", "relay.parcelwren.de"})
    EXPECT_EQ(error_of(ebay::request_token(EbayEnv::sandbox(ebay::EbayEndpoints{}), ebay::RelayAuth{refused}, {})),
              "Die Relay-Adresse muss mit https:// beginnen (http:// nur für diesen Computer, etwa 127.0.0.1).")
        << refused;
  // Covers the mock refusal and the four addresses at once: none of them may have reached the
  // fake.
  EXPECT_TRUE(fake.calls().empty());
}

TEST(EbayToken, UnreadableAnswersAreRejected) {
  struct Case {
    std::string body;
    std::string reason;  // expected inside the parentheses
  };
  // The reader converts nothing: "7200" as text and 7200.5 are the wrong type, not a number to be
  // rounded. A repeated access_token is refused instead of letting one of the two win.
  // 99999999999999 seconds are a valid whole number, but more than three million years, so they
  // are out of range and not of the wrong type.
  const Case cases[] = {
      {R"({"expires_in": 7200})", "missing field `access_token`"},
      {R"({"access_token": "t"})", "missing field `expires_in`"},
      {R"({"access_token": "t", "expires_in": "7200"})", "invalid type for `expires_in`"},
      {R"({"access_token": "t", "expires_in": 7200.5})", "invalid type for `expires_in`"},
      {R"({"access_token": 5, "expires_in": 7200})", "invalid type for `access_token`"},
      {R"({"access_token": "t", "access_token": "u", "expires_in": 7200})", "duplicate field `access_token`"},
      {R"({"access_token": "t", "expires_in": 7200, "refresh_token": 1})", "invalid type for `refresh_token`"},
      {R"({"access_token": "t", "expires_in": 99999999999999})", "`expires_in` out of range"},
      {R"(["t", 7200])", "invalid type: expected a JSON object"},
  };
  FakeEbay fake;
  const auto env = EbayEnv::mock(fake.base_url(), fake_endpoints(fake));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Status 200 matters: any refusal status would lead to the message about the rejected sign-in,
    // and the body would be quoted and not read as a token.
    fake.set_fault(Endpoint::Token, {.status = 200, .body = c.body});
    EXPECT_EQ(error_of(ebay::request_token(env, ebay::DirectAuth{"mock", "mock"}, {})),
              "Unerwartete Antwort von eBay (" + c.reason + "). Bitte später erneut versuchen.");
  }
  // Accepted: a null refresh token means none, other members are ignored,
  // and a duplicate of an unknown member does not matter.
  fake.set_fault(Endpoint::Token, {.status = 200,
                                   .body = R"({"access_token":"t","expires_in":60,"refresh_token":null,"x":1,"x":2})"});
  auto t = ebay::request_token(env, ebay::DirectAuth{"mock", "mock"}, {});
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(t->refresh_token, std::nullopt);

  // A broken answer never quotes the token text that the reader had read.
  fake.set_fault(Endpoint::Token, {.status = 200, .body = R"({"access_token": "v^1.1#geheimerTeil)"});
  // The body breaks off inside the token text, the spot where a JSON reader's own message tends to
  // show what it read last. Just the start of our message is fixed, and the token's text must not
  // occur anywhere in it.
  const std::string text = error_of(ebay::request_token(env, ebay::DirectAuth{"mock", "mock"}, {}));
  EXPECT_TRUE(text.starts_with("Unerwartete Antwort von eBay (")) << text;
  EXPECT_EQ(text.find("geheim"), std::string::npos) << text;

  // A token answer is a few hundred bytes: one beyond a mebibyte is not read on.
  fake.set_fault(Endpoint::Token,
                 {.status = 200, .body = R"({"access_token":"t","expires_in":60,"x":")" + std::string(2 << 20, 'x') + "\"}"});
  // The x member is 2 MiB long in an otherwise acceptable answer, so its size is the one reason to
  // refuse it.
  EXPECT_EQ(error_of(ebay::request_token(env, ebay::DirectAuth{"mock", "mock"}, {})),
            "eBay ist nicht erreichbar (Antwort größer als 1 MiB). Bitte Internetverbindung prüfen und erneut versuchen.");
}

TEST(EbayToken, RefusalsQuoteAtMost300CharactersAndNoSecret) {
  FakeEbay fake;
  fake.set_echo_secrets(true);
  const auto env = EbayEnv::sandbox(fake_endpoints(fake));
  fake.set_app_credentials("cid", "geheimes-zertifikat");
  const ebay::DirectAuth auth{"cid", "geheimes-zertifikat"};

  // eBay refuses the refresh token and echoes it back.
  const std::string refresh = "v^1.1#i^1#p^3#r^1#f^0#t^Ul4xMF8yOkE3/abc+def=";
  std::string text = error_of(
      ebay::request_token(env, auth, {{"grant_type", "refresh_token"}, {"refresh_token", refresh}}));
  EXPECT_TRUE(text.starts_with("eBay hat die Anmeldung abgelehnt (HTTP 400 Bad Request). Bitte Code prüfen bzw. neu "
                               "anmelden. Details: {\"error\":\"invalid_grant\""))
      << text;
  EXPECT_EQ(text.find("Ul4xMF8yOkE3"), std::string::npos) << text;

  // A code, echoed too.
  text = error_of(ebay::request_token(env, auth, {{"grant_type", "authorization_code"}, {"code", "C0DE-4711-geheim"}}));
  EXPECT_EQ(text.find("C0DE-4711"), std::string::npos) << text;

  // A server that echoes the whole request (form and Basic credentials).
  fake.set_fault(Endpoint::Token, {.status = 401, .body = "got Basic Y2lkOmdlaGVpbWVzLXplcnRpZmlrYXQ= for "
                                                          "geheimes-zertifikat and code=C0DE-4711-geheim"});
  text = error_of(ebay::request_token(env, auth, {{"grant_type", "authorization_code"}, {"code", "C0DE-4711-geheim"}}));
  // The whole text is compared: the Basic value, the secret on its own and the code are each
  // replaced by ***, while the words between them stay readable for whoever has to find the cause.
  EXPECT_EQ(text,
            "eBay hat die Anmeldung abgelehnt (HTTP 401 Unauthorized). Bitte Code prüfen bzw. neu anmelden. Details: "
            "got Basic *** for *** and code=***");

  fake.set_fault(Endpoint::Token, {.status = 400, .body = std::string(1000, 'z')});
  text = error_of(ebay::request_token(env, auth, {}));
  EXPECT_TRUE(text.ends_with("Details: " + std::string(300, 'z'))) << text.size();

  fake.set_fault(Endpoint::Token, {.delay = 1500ms});
  // Needs an environment of its own, because the limit is part of the endpoints and the one above
  // waits longer.
  text = error_of(ebay::request_token(EbayEnv::sandbox(fake_endpoints(fake, test::kTimeOutLimit)), auth, {}));
  EXPECT_TRUE(text.starts_with("eBay ist nicht erreichbar (")) << text;
  EXPECT_TRUE(text.ends_with("). Bitte Internetverbindung prüfen und erneut versuchen.")) << text;
}

TEST(EbayToken, RefreshUsesTheContextRouteAndKeepsItsRefreshToken) {
  FakeEbay fake;
  fake.set_refresh_grant_refresh_token(true);  // eBay may hand out a new one
  auto ctx = mock_context(fake);
  ASSERT_TRUE(ebay::refresh_access_token(ctx));
  auto call = fake.calls().back();
  EXPECT_EQ(call.target, "/identity/v1/oauth2/token");  // below the mock base, one "/"
  EXPECT_EQ(call.body, "grant_type=refresh_token&refresh_token=mock");
  EXPECT_EQ(call.header("Authorization"), "Basic bW9jazptb2Nr");
  // The answer brought a refresh token, but the one the context was set up with stays. The new one
  // is found solely inside the access token's slot, as the next lines show.
  EXPECT_EQ(ctx.refresh_token, "mock");
  ASSERT_TRUE(ctx.access_token);
  EXPECT_TRUE(ctx.access_token->refresh_token.has_value());

  // A refused refresh leaves the slot as it was.
  const auto before = *ctx.access_token;
  fake.revoke_refresh_token("mock");
  const std::string text = error_of(ebay::refresh_access_token(ctx));
  EXPECT_TRUE(text.starts_with("eBay hat die Anmeldung abgelehnt (HTTP 400 Bad Request).")) << text;
  // A failed refresh must not empty the slot: the old token may still have time left and remains
  // usable until then.
  EXPECT_EQ(ctx.access_token->access_token, before.access_token);
}

TEST(EbayToken, EnsureRefreshesAt120SecondsOrLess) {
  FakeEbay fake;
  auto ctx = context_with_token(fake);
  // The same limit as in the fetch's token check: 121 s is enough, 120 s is not. If the two
  // drifted apart, a token could pass here and then be refused by the fetch. The first row has to
  // run within a second of setting the expiry.
  const std::pair<seconds, bool> cases[] = {{121s, false}, {120s, true}, {119s, true}, {-1s, true}};
  for (const auto& [left, refreshes] : cases) {
    SCOPED_TRACE(left.count());
    // Changes the expiry alone, so each row starts with a token the fake has issued, whether or
    // not the row before replaced it.
    ctx.access_token->expires_at = system_clock::now() + left;
    const std::string old = ctx.access_token->access_token;
    const size_t before = fake.calls().size();
    ASSERT_TRUE(ebay::ensure_access_token(ctx));
    EXPECT_EQ(fake.calls().size() - before, refreshes ? 1u : 0u);
    // The count above shows that a request went out, this that its token was really put into the
    // slot; without a refresh the text must stay the same.
    EXPECT_EQ(ctx.access_token->access_token != old, refreshes);
  }
}

}  // namespace
}  // namespace pw
