/*
 * Creates a fixed set of demo rows and deletes test data again, each as one transaction under the
 * database lock. Seeding goes from parent to child, account, session, buyers, then an order and
 * its item per sale, because each step needs the row ids of the ones before. Removal runs a fixed
 * list of statements from child to parent. Both commands answer with the same small object:
 * whether data was created, and a German message for the user.
 */
#include "commands/demo_data.h"

#include <fmt/format.h>

#include <array>
#include <string>
#include <vector>

#include "app/app.h"
#include "core/json.h"
#include "db/access.h"

namespace pw::commands {
namespace {

// The username is stored as the buyer's external_id; street, postal code and country are the same
// for the four and stand in the INSERT.
struct DemoBuyer {
  std::string_view username, full_name, city;
};
// Sales refer to these entries by position, so inserting or reordering buyers hands sales to
// someone else.
constexpr std::array<DemoBuyer, 4> kDemoBuyers = {{
    {"stammkunde_rhein", "Testkundin Eins", "Rheinstadt"},
    {"sneaker_fan_muc", "Testkunde Zwei", "München"},
    {"vintage_sammler", "Testkundin Drei", "Hamburg"},
    {"schnaeppchen_fan", "Testkunde Vier", "Leipzig"},
}};

// buyer is a 0-based index into kDemoBuyers. As every order has a single item, price serves as
// both the order total and the unit price.
struct DemoSale {
  size_t buyer;
  std::string_view title, price, format;
};
// Sale n (1-based) is item number n of the session, sold 96 − 8·(n − 1)
// minutes before the seeding.
constexpr std::array<DemoSale, 12> kDemoSales = {{
    {0, "Sneaker Modell 90, Gr. 43", "87.50", "AUCTION"},
    {1, "Jeans Vintage, W32/L34", "45.00", "AUCTION"},
    {0, "Sneaker Klassik, Gr. 42", "65.00", "FIXED_PRICE"},
    {2, "Arbeitsjacke, L", "120.00", "AUCTION"},
    {0, "Sneaker Retro 550, Gr. 43", "95.00", "AUCTION"},
    {3, "Poloshirt, M", "25.00", "FIXED_PRICE"},
    {1, "Lederstiefel, Gr. 39", "78.00", "AUCTION"},
    {0, "Basketballschuh Mid, Gr. 44", "110.00", "AUCTION"},
    {2, "Sweatshirt, XL", "89.00", "AUCTION"},
    {0, "Skateschuh, Gr. 42", "38.00", "FIXED_PRICE"},
    {1, "Jeansjacke, S", "42.50", "AUCTION"},
    {3, "Daunenjacke, L", "150.00", "AUCTION"},
}};

Json demo_data_result(bool created, std::string message) {
  return Json{{"created", created}, {"message", std::move(message)}};
}

// Must run inside the caller's transaction: it returns at the first failing statement, and the
// rows inserted until then are only kept out of the database if the caller does not commit.
Status insert_demo_data(db::Connection& conn) {
  if (auto r = db::execute_sql(conn, kInsertDemoAccount); !r) return fail(r.error());
  // last_insert_id belongs to the latest insert on this connection, so it has to be read before
  // the next INSERT replaces it. The same holds for the session, buyer and order ids below.
  const int64_t account_id = conn.last_insert_id();
  if (auto r = db::execute_sql(
          conn, "INSERT INTO sessions (title, started_at) VALUES ('Demo-Session', datetime('now', '-2 hours'))");
      !r)
    return fail(r.error());
  const int64_t session_id = conn.last_insert_id();

  // Filled in the order of kDemoBuyers, so that buyer_ids[sale.buyer] finds the row of the buyer a
  // sale names.
  std::vector<int64_t> buyer_ids;
  for (const auto& b : kDemoBuyers) {
    if (auto r = db::execute_sql(conn,
                                 "INSERT INTO buyers (account_id, external_id, full_name, street, postal_code, city, "
                                 "country_code)\n"
                                 "             VALUES (?1, ?2, ?3, 'Musterstraße 1', '50667', ?4, 'DE')",
                                 {account_id, std::string(b.username), std::string(b.full_name), std::string(b.city)});
        !r)
      return fail(r.error());
    buyer_ids.push_back(conn.last_insert_id());
  }

  for (size_t i = 0; i < kDemoSales.size(); ++i) {
    const auto& sale = kDemoSales[i];
    const int64_t n = static_cast<int64_t>(i) + 1;
    // Sale 1 gets "-96 minutes" and sale 12 "-8 minutes". The session starts two hours back, so
    // every sale falls after its start; with more than 15 sales the offset would no longer be
    // negative.
    const std::string offset = fmt::format("-{} minutes", 96 - 8 * (n - 1));
    if (auto r = db::execute_sql(conn,
                                 "INSERT INTO orders (account_id, session_id, buyer_id, external_id,\n"
                                 "                                 created_at_remote, payment_status, total_amount, "
                                 "raw_json)\n"
                                 "             VALUES (?1, ?2, ?3, ?4, datetime('now', ?5), 'paid', ?6, '{}')",
                                 {account_id, session_id, buyer_ids[sale.buyer], fmt::format("DEMO-{:04}", n), offset,
                                  std::string(sale.price)});
        !r)
      return fail(r.error());
    const int64_t order_id = conn.last_insert_id();
    // n serves as the item's number in the session and, padded to four digits, in the external
    // ids: sale 7 is DEMO-0007 with item DEMO-ITEM-0007. The order and its item share one offset.
    if (auto r = db::execute_sql(conn,
                                 "INSERT INTO order_items (order_id, sequence_no, external_id, title,\n"
                                 "                                      unit_price, sold_format, sold_at)\n"
                                 "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, datetime('now', ?7))",
                                 {order_id, n, fmt::format("DEMO-ITEM-{:04}", n), std::string(sale.title),
                                  std::string(sale.price), std::string(sale.format), offset});
        !r)
      return fail(r.error());
  }
  // The next imported item of this session continues after the demo items.
  if (auto r = db::execute_sql(conn, "UPDATE sessions SET sequence_counter = ?1 WHERE id = ?2",
                               {static_cast<int64_t>(kDemoSales.size()), session_id});
      !r)
    return fail(r.error());
  return {};
}

// Macros rather than constants, because adjacent string literals are joined at compile time, which
// a string_view would not allow. The buyers text builds on the accounts text, so both select the
// same accounts.
#define PW_TEST_ACCOUNTS "SELECT id FROM accounts WHERE platform = 'demo' OR display_name = 'Mock-Server'"
#define PW_TEST_BUYERS "SELECT id FROM buyers WHERE account_id IN (" PW_TEST_ACCOUNTS ")"

// Order matters: foreign keys are enforced, so whatever points at a row goes
// before it. Documents and orders (their items cascade) before shipments,
// shipments before buyers and sessions, buyers before their account.
constexpr std::array<std::string_view, 9> kRemoveDemoData = {
    // A print job has no foreign key; a delivery note's job would otherwise
    // stay queued for a document that no longer exists.
    "DELETE FROM print_jobs WHERE kind = 'delivery_note'\n"
    "  AND ref_id IN (SELECT id FROM documents WHERE buyer_id IN (" PW_TEST_BUYERS "))",
    "DELETE FROM documents WHERE buyer_id IN (" PW_TEST_BUYERS ")",
    "DELETE FROM orders WHERE account_id IN (" PW_TEST_ACCOUNTS ")",
    "DELETE FROM print_jobs WHERE kind = 'shipping_label'\n"
    "  AND ref_id IN (SELECT id FROM shipments WHERE buyer_id IN (" PW_TEST_BUYERS "))",
    "DELETE FROM shipments WHERE buyer_id IN (" PW_TEST_BUYERS ")",
    "DELETE FROM buyers WHERE account_id IN (" PW_TEST_ACCOUNTS ")",
    "DELETE FROM sessions\n"
    "  WHERE id NOT IN (SELECT DISTINCT session_id FROM orders WHERE session_id IS NOT NULL)",
    "DELETE FROM print_jobs\n"
    "  WHERE kind = 'item_label' AND ref_id NOT IN (SELECT id FROM order_items)",
    "DELETE FROM accounts WHERE platform = 'demo' OR display_name = 'Mock-Server'",
};

#undef PW_TEST_BUYERS
#undef PW_TEST_ACCOUNTS

}  // namespace

// The check for an existing demo account and the inserts happen under one lock, so two calls
// cannot both find none and seed twice. A second call is no error; it answers with created =
// false.
CommandResult seed_demo_data(App& app, const Args&) {
  {
    auto conn = app.db().lock();
    auto existing = db::query_optional<int64_t>(*conn, "SELECT count(*) FROM accounts WHERE platform = 'demo'", {},
                                                [](const db::Statement& s) { return s.get_i64(0); });
    if (!existing) return fail(existing.error());
    if (existing->value_or(0) >= 1) return demo_data_result(false, "Testdaten sind bereits angelegt.");

    auto tx = db::Transaction::begin(*conn);
    if (!tx) return fail(tx.error());
    if (auto s = insert_demo_data(*conn); !s) return fail(s.error());
    // Reached only when every insert went through; an earlier return leaves the transaction
    // uncommitted.
    if (auto s = tx->commit(); !s) return fail(s.error());
  }
  // The counts come from the arrays, so the message follows when demo rows are added.
  return demo_data_result(true, fmt::format("Testdaten angelegt: 1 Session, {} Käufer, {} Verkäufe.",
                                            kDemoBuyers.size(), kDemoSales.size()));
}

// Running it without test data is no error: deletes that match nothing succeed, and the answer is
// the same.
CommandResult remove_demo_data(App& app, const Args&) {
  {
    auto conn = app.db().lock();
    auto tx = db::Transaction::begin(*conn);
    if (!tx) return fail(tx.error());
    // The order also serves the subqueries: print jobs are found through documents and shipments,
    // and those through buyers and accounts, so a row may only go once no later statement needs it
    // for its search.
    for (std::string_view sql : kRemoveDemoData) {
      if (auto r = db::execute_sql(*conn, sql); !r) return fail(r.error());
    }
    if (auto s = tx->commit(); !s) return fail(s.error());
  }
  return demo_data_result(false, "Testdaten entfernt (Demo und Mock-Server).");
}

}  // namespace pw::commands
