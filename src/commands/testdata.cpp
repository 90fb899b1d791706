/*
 * Fills a demo account with made-up sales. make_test_orders turns a fixed number sequence into
 * orders without touching the database; generate_test_data limits the arguments, finds or creates
 * the account, imports the orders in one transaction and counts the buyers after the commit. When
 * the import reports no new orders, the message says that the data was already there.
 */
#include "commands/testdata.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "app/app.h"
#include "commands/demo_data.h"
#include "core/text.h"
#include "db/access.h"
#include "sync/order_import.h"

namespace pw::commands {
namespace {

// The sizes of these tables appear again as plain divisors in make_test_orders (8, 16, 12, 12, 8).
// Whoever shortens a table must change its divisor too, or the index runs past the end.
constexpr std::array<std::string_view, 8> kAdjectives = {"Vintage",   "Retro",     "Neuwertig", "Original",
                                                         "Limitiert", "Klassisch", "Seltene",   "Deadstock"};
constexpr std::array<std::string_view, 16> kProducts = {
    "Nike Air Max 90",      "Adidas Samba OG",       "New Balance 550",     "Nike Dunk Low",
    "Adidas Gazelle",       "Puma Suede Classic",    "Converse Chuck 70",   "Vans Old Skool",
    "Carhartt Detroit Jacket", "Stüssy Hoodie",      "The North Face Nuptse", "Patagonia Synchilla",
    "Levi's 501 Jeans",     "Ralph Lauren Polo",     "Arc'teryx Beta Jacket", "Salomon XT-6"};
constexpr std::array<std::string_view, 12> kGivenNames = {"Anna", "Lukas", "Marie", "Felix", "Sophie", "Jonas",
                                                          "Laura", "Paul", "Lena", "Max", "Julia", "Tim"};
constexpr std::array<std::string_view, 12> kSurnames = {"Mueller", "Schmidt", "Schneider", "Fischer",
                                                        "Weber",   "Meyer",   "Wagner",    "Becker",
                                                        "Schulz",  "Hoffmann", "Koch",     "Richter"};
constexpr std::array<std::string_view, 8> kCities = {"Rheinstadt", "München",   "Hamburg",   "Leipzig",
                                                     "Berlin",     "Frankfurt", "Stuttgart", "Dortmund"};

constexpr int64_t kWindowSeconds = 10800;

// The generator's own linear congruential sequence, restarted on every call
// so that the same arguments give the same sales.
class Draws {
 public:
  uint64_t next() {
    // Unsigned arithmetic wraps at 64 bits, which is the modulus of the sequence. The low bits of
    // such a sequence repeat after short periods, so the shift drops 33 of them and leaves a
    // number of 31 bits.
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return state_ >> 33;
  }

 private:
  uint64_t state_ = 20260826;
};


}  // namespace

std::vector<ebay::RemoteOrder> make_test_orders(int64_t customers, int64_t sales, ebay::TimePoint now) {
  const auto start = std::chrono::floor<std::chrono::seconds>(now) - std::chrono::seconds(kWindowSeconds);
  // Whole seconds only, and sales must not be 0. With 400 sales the step is 27 s and the last sale
  // lies 399 * 27 = 10773 s after start; with 10000 the step is 1 s, so the sales end at 9999 s,
  // still before now.
  const auto step = std::chrono::seconds(kWindowSeconds / sales);
  const auto c = static_cast<uint64_t>(customers);

  std::vector<ebay::RemoteOrder> orders;
  orders.reserve(static_cast<size_t>(sales));
  Draws draws;
  for (int64_t i = 0; i < sales; ++i) {
    // Each sale takes exactly ten draws, each with its fixed use below. Another number of draws
    // would shift the sequence and change every sale after the first.
    std::array<uint64_t, 10> r;
    for (auto& x : r) x = draws.next();
    // The smaller of two draws: early buyers buy often, late ones rarely.
    const uint64_t b = std::min(r[0] % c, r[1] % c);
    // From 8.00 to 147.50 in steps of a half. The same text serves as order total and unit price,
    // which agree because each order holds one item of quantity 1.
    const std::string price = fmt::format("{}.{}", r[2] % 140 + 8, r[3] % 2 == 1 ? "50" : "00");

    ebay::RemoteOrder o;
    // The id depends on the position alone, not on now or the number of customers, so a later run
    // produces the same ids again.
    o.external_id = fmt::format("GEN-{:05}", i);
    o.created_at = start + i * step;
    // Names repeat after 12 * 12 = 144 buyers, so the number at the end keeps the usernames apart:
    // buyer 13 is lukas_schmidt13, while buyers 0 and 144 are both Anna Mueller but anna_mueller00
    // and anna_mueller144.
    o.buyer_username =
        fmt::format("{}_{}{:02}", ascii_lower(kGivenNames[b % 12]), ascii_lower(kSurnames[(b / 12) % 12]), b);
    o.full_name = fmt::format("{} {}", kGivenNames[b % 12], kSurnames[(b / 12) % 12]);
    // Street number and postal code are drawn for each sale, so one buyer can have several
    // addresses; name and city follow from b and stay the same.
    o.street = fmt::format("Musterstraße {}", r[8] % 120 + 1);
    o.postal_code = fmt::format("{:05}", r[9] % 80000 + 10000);
    o.city = std::string(kCities[b % 8]);
    o.country_code = "DE";
    o.payment_status = "paid";
    o.total = price;
    o.currency = "EUR";
    o.raw_json = "{}";

    ebay::RemoteLineItem item;
    item.external_id = o.external_id + "-item";
    item.title = fmt::format("{} {}, Gr. {}", kAdjectives[r[4] % 8], kProducts[r[5] % 16], r[6] % 12 + 36);
    item.quantity = 1;
    item.unit_price = price;
    // The remainders 0 to 6 out of ten make an auction, about seven sales in ten.
    item.sold_format = r[7] % 10 < 7 ? "AUCTION" : "FIXED_PRICE";
    item.sold_at = o.created_at;
    o.items.push_back(std::move(item));
    orders.push_back(std::move(o));
  }
  return orders;
}

CommandResult generate_test_data(App& app, const Args& args) {
  // The lower bound of 1 keeps make_test_orders from dividing by zero, in the step as well as in
  // the choice of buyer. A missing argument gives 60 customers or 400 sales; 0 becomes 1.
  const int64_t customers = std::clamp<int64_t>(args.opt_i64("customers").value_or(60), 1, 1000);
  const int64_t sales = std::clamp<int64_t>(args.opt_i64("sales").value_or(400), 1, 10000);
  const auto now = app.clock().now();

  sync::ImportCounts counts;
  int64_t buyers = 0;
  {
    auto conn = app.db().lock();
    auto account = db::query_optional<int64_t>(*conn, "SELECT id FROM accounts WHERE platform = 'demo'", {},
                                               [](const db::Statement& s) { return s.get_i64(0); });
    if (!account) return fail(account.error());
    // The account is inserted before the transaction below begins and is not part of it. Its id is
    // read on the same locked connection, so no other insert can come between.
    if (!*account) {
      if (auto r = db::execute_sql(*conn, kInsertDemoAccount); !r) return fail(r.error());
      *account = conn->last_insert_id();
    }
    const int64_t account_id = **account;

    const auto orders = make_test_orders(customers, sales, now);
    // One transaction for the whole set: one commit instead of thousands.
    auto tx = db::Transaction::begin(*conn);
    if (!tx) return fail(tx.error());
    // An error from here on returns without reaching the commit.
    auto imported = sync::import_orders(*conn, account_id, false, orders);
    if (!imported) return fail(imported.error());
    if (auto s = tx->commit(); !s) return fail(s.error());
    counts = *imported;

    // Counts over all orders of the account, those of earlier runs included. The number can be
    // below customers, since not every buyer needs to be drawn.
    auto n = db::query_optional<int64_t>(*conn, "SELECT count(DISTINCT buyer_id) FROM orders WHERE account_id = ?1",
                                         {account_id}, [](const db::Statement& s) { return s.get_i64(0); });
    if (!n) return fail(n.error());
    buyers = n->value_or(0);
  }
  const std::string message =
      counts.new_orders == 0 ? std::string("Testdaten waren bereits vorhanden — nichts Neues angelegt.")
                             : fmt::format("{} Verkäufe von {} Kunden angelegt.", counts.new_orders, buyers);
  return Json{{"customers", buyers}, {"orders", counts.new_orders}, {"items", counts.new_items}, {"message", message}};
}

}  // namespace pw::commands
