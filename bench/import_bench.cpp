// The order import: 1,000 orders of three lines each, one transaction per
// order, with sale labels queued, against a bare SQLite loop that makes the
// same rows with the same commits on a database with the same schema and
// pragmas. Both run alternately in the same process; the medians of several
// rounds and their ratio are printed.
//
// Then one long show: 10,000 orders imported one by one into one session,
// the time per order of the first and of the last 1,000 compared (with and
// without the index on the show's sales). The disk's wait per commit is left
// out there (synchronous OFF on that file), so that what grows with the show
// is seen and not hidden behind the fsync.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "db/db.h"
#include "ebay/order_fetch.h"
#include "sync/order_import.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using pw::ebay::RemoteLineItem;
using pw::ebay::RemoteOrder;

constexpr int kOrders = 1000;
constexpr int kLines = 3;
// Fewer buyers than orders, so buyers come back: orders 0, 300, 600 and 900 name the same one, and
// later orders meet an existing row.
constexpr int kBuyers = 300;
// An odd number, so that the median is one measured round and not a choice between two.
constexpr int kRounds = 5;

std::vector<RemoteOrder> show_orders(int count = kOrders) {
  // Orders lie one second apart from three hours ago. The 10,000 of the long show span 9,999 of
  // these 10,800 seconds, so none is dated in the future; a count above 10,801 would be.
  const auto start = floor<seconds>(system_clock::now()) - hours(3);
  std::vector<RemoteOrder> orders;
  for (int i = 0; i < count; ++i) {
    RemoteOrder o;
    o.external_id = "27-" + std::to_string(100000 + i);
    o.created_at = start + milliseconds(i * 1000);
    o.buyer_username = "kaeufer_" + std::to_string(i % kBuyers);
    o.full_name = "Käufer " + std::to_string(i % kBuyers);
    o.street = "Hauptstraße " + std::to_string(i % 90 + 1);
    o.postal_code = "50674";
    o.city = "Köln";
    o.country_code = "DE";
    o.payment_status = "paid";
    o.total = "29.97";
    o.currency = "EUR";
    o.raw_json = R"({"orderId":")" + o.external_id + R"(","orderPaymentStatus":"PAID"})";
    for (int l = 0; l < kLines; ++l) {
      RemoteLineItem item;
      item.external_id = std::to_string(500000 + i * kLines + l);
      item.title = "Sammelkarte Nr. " + std::to_string(i * kLines + l);
      item.unit_price = "9.99";
      item.sold_format = "AUCTION";
      item.sold_at = o.created_at;
      o.items.push_back(std::move(item));
    }
    orders.push_back(std::move(o));
  }
  return orders;
}

// Gives a path in the folder shared by this process's databases, with no file there yet. The
// folder is created if it's missing, so this also works after main has removed it.
fs::path fresh_db(const char* name) {
  const fs::path dir = fs::temp_directory_path() / ("parcelwren-bench-import-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / name;
  // The write-ahead log and shared-memory file go too, since SQLite would otherwise find an old
  // log beside a new database. Removing a file that doesn't exist is no error.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
  return file;
}

pw::db::Connection open_or_die(const fs::path& file) {
  auto conn = pw::db::open_database(file);
  if (!conn) {
    std::fprintf(stderr, "%s\n", conn.error().text().c_str());
    std::exit(1);
  }
  // Both loops write their buyers and orders under account 1, so this row has to be there before
  // the first order.
  if (!conn->exec_batch("INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref) "
                        "VALUES (1, 'ebay', 'EBAY_DE', 'Laden', 'r')"))
    std::exit(1);
  return std::move(*conn);
}

double import_seconds(const std::vector<RemoteOrder>& orders) {
  auto conn = open_or_die(fresh_db("import.db"));
  const auto t0 = steady_clock::now();
  auto counts = pw::sync::import_orders(conn, 1, true, orders);
  const auto t1 = steady_clock::now();
  // A round counts only if all 3,000 lines were new; otherwise skipped work would show up as a
  // better time.
  if (!counts || counts->new_items != kOrders * kLines) std::exit(2);
  return duration<double>(t1 - t0).count();
}

// The same rows by hand: per order a buyer upsert, the order, per line a
// counter step, the line and its print job, in one transaction.
double bare_seconds(const std::vector<RemoteOrder>& orders) {
  auto conn = open_or_die(fresh_db("bare.db"));
  sqlite3* db = conn.raw();
  // The orders below name session 1 and the counter is stepped on that row, so it must exist
  // first. It's made before the clock starts.
  if (sqlite3_exec(db, "INSERT INTO sessions (id, title, started_at) VALUES (1, 'Live', datetime('now'))", nullptr,
                   nullptr, nullptr) != SQLITE_OK)
    std::exit(3);
  // Each statement is compiled once, before the clock starts, and reused for every order.
  auto prep = [db](const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) std::exit(3);
    return st;
  };
  // RETURNING gives the id whether the row was inserted or updated, so a returning buyer needs no
  // second look-up.
  sqlite3_stmt* buyer = prep(
      "INSERT INTO buyers (account_id, external_id, full_name, street, postal_code, city, country_code) "
      "VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(account_id, external_id) DO UPDATE SET "
      "full_name = excluded.full_name RETURNING id");
  sqlite3_stmt* order = prep(
      "INSERT INTO orders (account_id, external_id, buyer_id, session_id, created_at_remote, payment_status, "
      "total_amount, currency, raw_json) VALUES (1, ?1, ?2, 1, ?3, 'paid', ?4, 'EUR', ?5)");
  sqlite3_stmt* counter = prep("UPDATE sessions SET sequence_counter = sequence_counter + 1 WHERE id = 1 "
                               "RETURNING sequence_counter");
  sqlite3_stmt* item = prep(
      "INSERT INTO order_items (order_id, sequence_no, external_id, title, quantity, unit_price, sold_format, "
      "sold_at) VALUES (?1, ?2, ?3, ?4, 1, ?5, 'AUCTION', ?6)");
  sqlite3_stmt* job = prep("INSERT INTO print_jobs (kind, ref_id) VALUES ('item_label', ?1)");
  // SQLITE_TRANSIENT makes SQLite copy the bytes at once. That is needed for the dates below,
  // which are passed as literals and live only as temporary strings during this call.
  auto text = [](sqlite3_stmt* st, int i, const std::string& v) {
    sqlite3_bind_text(st, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
  };
  // Steps to the end and resets, so that the statement can be bound again. A column of a returned
  // row must be read before this call, as with buyer_id and number below.
  auto run = [](sqlite3_stmt* st) {
    while (sqlite3_step(st) == SQLITE_ROW) {
    }
    sqlite3_reset(st);
  };

  const auto t0 = steady_clock::now();
  for (const RemoteOrder& o : orders) {
    // One transaction per order, as in the import. A single one around the loop would save 999
    // commits and make the ratio meaningless.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    text(buyer, 1, o.buyer_username);
    // The optional fields are read without a check, which holds because show_orders fills each one
    // used here.
    text(buyer, 2, *o.full_name);
    text(buyer, 3, *o.street);
    text(buyer, 4, *o.postal_code);
    text(buyer, 5, *o.city);
    text(buyer, 6, *o.country_code);
    if (sqlite3_step(buyer) != SQLITE_ROW) std::exit(4);
    const int64_t buyer_id = sqlite3_column_int64(buyer, 0);
    run(buyer);
    text(order, 1, o.external_id);
    sqlite3_bind_int64(order, 2, buyer_id);
    text(order, 3, "2026-12-17 18:00:00");
    text(order, 4, *o.total);
    text(order, 5, o.raw_json);
    if (sqlite3_step(order) != SQLITE_DONE) std::exit(4);
    sqlite3_reset(order);
    // Has to be read before the lines are inserted, because each insert replaces the last row id.
    const int64_t order_id = sqlite3_last_insert_rowid(db);
    for (const RemoteLineItem& line : o.items) {
      if (sqlite3_step(counter) != SQLITE_ROW) std::exit(4);
      const int64_t number = sqlite3_column_int64(counter, 0);
      run(counter);
      sqlite3_bind_int64(item, 1, order_id);
      sqlite3_bind_int64(item, 2, number);
      text(item, 3, line.external_id);
      text(item, 4, line.title);
      text(item, 5, *line.unit_price);
      text(item, 6, "2026-12-17 18:00:00");
      if (sqlite3_step(item) != SQLITE_DONE) std::exit(4);
      sqlite3_reset(item);
      // Here the last row id is the line just inserted. It's bound before the job runs, whose own
      // insert replaces it.
      sqlite3_bind_int64(job, 1, sqlite3_last_insert_rowid(db));
      run(job);
    }
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) std::exit(4);
  }
  const auto t1 = steady_clock::now();
  // Statements are finalized before conn closes the database at the end of the function, and after
  // t1, so this isn't timed.
  for (sqlite3_stmt* st : {buyer, order, counter, item, job}) sqlite3_finalize(st);
  return duration<double>(t1 - t0).count();
}

struct LongShow {
  double first_ms, last_ms;  // per order
};

// 10,000 orders of one show, each imported alone as the sync does.
LongShow long_show(bool with_index) {
  constexpr int kShow = 10'000, kSlice = 1'000;
  const auto orders = show_orders(kShow);
  auto conn = open_or_die(fresh_db(with_index ? "show.db" : "show-noindex.db"));
  if (!conn.exec_batch("PRAGMA synchronous = OFF")) std::exit(5);
  // Dropped before the first order is imported, so the whole show runs without the index.
  if (!with_index && !conn.exec_batch("DROP INDEX idx_orders_session_created")) std::exit(5);
  std::vector<double> per_order;
  per_order.reserve(kShow);
  for (const RemoteOrder& o : orders) {
    const auto t0 = steady_clock::now();
    // The braces build a list of one order, so a copy of the order is part of the measured time.
    auto counts = pw::sync::import_orders(conn, 1, true, {o});
    per_order.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
    if (!counts || counts->new_orders != 1) std::exit(6);
  }
  double first = 0, last = 0;
  // Sums orders 0 to 999 and 9,000 to 9,999 in one pass; the division below turns both into means
  // per order.
  for (int i = 0; i < kSlice; ++i) first += per_order[i], last += per_order[kShow - kSlice + i];
  return {first / kSlice, last / kSlice};
}

// Takes a copy, so sorting leaves the caller's order alone. With five rounds it returns index 2 of
// the sorted values. The list must not be empty.
double median(std::vector<double> v) {
  std::ranges::sort(v);
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const auto orders = show_orders();
  std::vector<double> imported, bare;
  for (int round = 0; round < kRounds; ++round) {
    // Taking turns spreads slow changes in the machine's load over both series instead of onto
    // one.
    imported.push_back(import_seconds(orders));
    bare.push_back(bare_seconds(orders));
  }
  // Only the parent of the path counts here: it's the folder all the databases share. Their
  // connections were closed when the measuring functions returned.
  fs::remove_all(fresh_db("x").parent_path());
  const double a = median(imported), b = median(bare);
  // Medians are in seconds: 0.5 prints as 500.0 ms and, over 1,000 orders, 0.500 ms per order.
  std::printf("import_orders: %d orders x %d lines, one transaction per order: median %.1f ms (%.3f ms per order)\n",
              kOrders, kLines, a * 1e3, a * 1e3 / kOrders);
  std::printf("bare SQLite loop, same rows and commits:              median %.1f ms (%.3f ms per order)\n", b * 1e3,
              b * 1e3 / kOrders);
  std::printf("ratio import / bare: %.2f (%d rounds)\n", a / b, kRounds);

  // Each pass uses its own database file and starts from an empty show, so the first run's rows
  // don't weigh on the second.
  for (bool with_index : {true, false}) {
    const LongShow show = long_show(with_index);
    std::printf("one show of 10,000 orders, %s the index on the show's sales: first 1,000 %.3f ms per order, "
                "last 1,000 %.3f ms per order, last / first %.2f\n",
                with_index ? "with" : "without", show.first_ms, show.last_ms, show.last_ms / show.first_ms);
  }
  fs::remove_all(fresh_db("x").parent_path());
  return 0;
}
