// The pack station's scan on a database of 10,000 sales: a scan that packs
// (lookup, one UPDATE, progress), a repeated scan (reads only), and as the
// baseline a bare SQLite loop doing the same single-row UPDATE.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/app.h"
#include "commands/packing.h"
#include "db/access.h"
#include "main/startup.h"

namespace {

constexpr int kSales = 10000;
constexpr int kSessions = 20;
constexpr int kBuyers = 2000;
// The fill and session_of both divide by this, so kSales must split evenly: 10000 / 20 gives 500.
// With 3 sessions it would be 3333, and sale 9999 would land in session 4, which has no row.
constexpr int kPerSession = kSales / kSessions;

struct Station {
  std::filesystem::path dir;
  std::unique_ptr<pw::App> app;

  Station() {
    dir = std::filesystem::temp_directory_path() / ("parcelwren-bench-packing-" + std::to_string(getpid()));
    // The path depends on the process id alone, so every Station in one run uses the same folder.
    // Two must not live at once, because the second would delete the first one's database here.
    std::filesystem::remove_all(dir);
    app = std::make_unique<pw::App>(dir);
    if (!pw::setup_app(*app)) std::abort();
    auto c = app->db().lock();
    // One order per sale, items numbered 1..500 within each of 20 sessions.
    const std::string fill = R"sql(
      BEGIN;
      INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref) VALUES (1, 'ebay', 'EBAY_DE', 'Laden', 'r');
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < )sql" +
                             std::to_string(kSessions) + R"sql()
        INSERT INTO sessions (id, title, started_at, sequence_counter) SELECT i, 'Stream ' || i, '2025-01-01 18:00:00', )sql" +
                             std::to_string(kPerSession) + R"sql( FROM n;
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < )sql" +
                             std::to_string(kBuyers) + R"sql()
        INSERT INTO buyers (id, account_id, external_id) SELECT i, 1, 'kunde_' || i FROM n;
      WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < )sql" +
                             std::to_string(kSales - 1) + R"sql()
        INSERT INTO orders (id, account_id, session_id, buyer_id, external_id, created_at_remote, payment_status, raw_json)
        SELECT i + 1, 1, i / )sql" + std::to_string(kPerSession) + R"sql( + 1, i % )sql" + std::to_string(kBuyers) +
                             R"sql( + 1, 'O-' || i, '2025-01-01 18:00:00', 'paid', '{}' FROM n;
      INSERT INTO order_items (id, order_id, sequence_no, external_id, title)
        SELECT id, id, (id - 1) % )sql" + std::to_string(kPerSession) + R"sql( + 1, 'L-' || id, 'Artikel ' || id FROM orders;
      COMMIT;)sql";
    if (!c->exec_batch(fill)) std::abort();
    (void)c->exec_batch("ANALYZE");
  }
  ~Station() {
    // The App has to go before its folder, so that nothing still works on the database files while
    // they are removed.
    app.reset();
    std::filesystem::remove_all(dir);
  }
  // Session, buyer and code of sale i (0-based).
  static int64_t session_of(int i) { return i / kPerSession + 1; }
  static int64_t buyer_of(int i) { return i % kBuyers + 1; }
  // These three helpers repeat the arithmetic of the fill's SQL and must change together with it.
  // Sale 1234 is order and item 1235, in session 3, of buyer 1235, with code "#235".
  static std::string code_of(int i) { return "#" + std::to_string(i % kPerSession + 1); }
};

void PackScanThatPacks(benchmark::State& state) {
  Station st;
  int i = 0;
  for (auto _ : state) {
    // After 10000 scans every item is packed and a further scan would not return ok, so the marks
    // are cleared with the clock stopped and the round starts over.
    if (i == kSales) {
      state.PauseTiming();
      auto c = st.app->db().lock();
      (void)c->exec_batch("UPDATE order_items SET packed_at = NULL");
      i = 0;
      state.ResumeTiming();
    }
    auto r = pw::commands::pack_scan_body(st.app->db(), Station::session_of(i), Station::buyer_of(i), Station::code_of(i));
    if (!r || r->status != pw::commands::PackScanStatus::ok) state.SkipWithError("scan did not pack");
    ++i;
  }
}
BENCHMARK(PackScanThatPacks)->Unit(benchmark::kMicrosecond);

void PackScanRepeated(benchmark::State& state) {
  Station st;
  {
    auto c = st.app->db().lock();
    (void)c->exec_batch("UPDATE order_items SET packed_at = '2025-01-01 19:00:00'");
  }
  int i = 0;
  for (auto _ : state) {
    auto r = pw::commands::pack_scan_body(st.app->db(), Station::session_of(i), Station::buyer_of(i), Station::code_of(i));
    if (!r || r->status != pw::commands::PackScanStatus::already_packed) state.SkipWithError("not already packed");
    // 7919 shares no factor with 10000, so the walk reaches each sale once before it repeats,
    // while jumping between sessions: sales 0, 7919, 5838 lie in sessions 1, 16, 12.
    i = (i + 7919) % kSales;
  }
}
BENCHMARK(PackScanRepeated)->Unit(benchmark::kMicrosecond);

// Baseline: the same single-row UPDATE in autocommit, nothing else.
void BareUpdateBaseline(benchmark::State& state) {
  Station st;
  int i = 0;
  for (auto _ : state) {
    auto c = st.app->db().lock();
    // The id wraps without a reset: i = 10000 writes item 1 again. The WHERE does not ask for an
    // unpacked item, so later rounds still update one row each.
    auto r = pw::db::execute_sql(*c, "UPDATE order_items SET packed_at = ?1, deferred_at = NULL WHERE id = ?2",
                                 {std::string("2025-01-01 19:00:00"), int64_t{i % kSales + 1}});
    if (!r) state.SkipWithError("update failed");
    ++i;
  }
}
BENCHMARK(BareUpdateBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
