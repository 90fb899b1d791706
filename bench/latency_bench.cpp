// The latency report's own figures on a large database: 100,000 orders of
// two accounts and 10,000 push events, each naming an order. The program
// reads them under Db's lock, so every pack scan waits for it. Beside it:
// the form that looked every order up by its eBay id alone (no index
// serves it), and as a baseline a bare SQLite loop that looks the same 200
// orders up by (account, eBay id) on the same file.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app.h"
#include "main/startup.h"
#include "relay/latency_report.h"

namespace {

constexpr int kOrders = 100000;
constexpr int kPushEvents = 10000;

struct Shop {
  std::filesystem::path dir;
  std::unique_ptr<pw::App> app;

  Shop() {
    dir = std::filesystem::temp_directory_path() / ("parcelwren-bench-latency-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "home");
    setenv("HOME", (dir / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "home" / ".config").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    app = std::make_unique<pw::App>(dir / "data");
    if (auto r = pw::setup_app(*app, {.background_tasks = false}); !r) throw std::runtime_error(r.error());
    auto conn = app->db().lock();
    const std::string fill = R"sql(
      BEGIN;
      INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref) VALUES
        (1, 'ebay', 'EBAY_DE', 'laden_eins', 'k1'), (2, 'ebay', 'EBAY_DE', 'laden_zwei', 'k2');
      INSERT INTO buyers (id, account_id, external_id) VALUES (1, 1, 'kunde'), (2, 2, 'kunde');
      INSERT INTO sessions (id, title, started_at) VALUES (1, 'Show', '2026-05-01 10:00:00');
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < )sql" +
                             std::to_string(kOrders) + R"sql()
      INSERT INTO orders (account_id, session_id, buyer_id, external_id, created_at_remote, payment_status,
                          raw_json, first_seen_at)
        SELECT 1 + i % 2, 1, 1 + i % 2, '27-' || (10000 + i) || '-52817', '2026-05-01 10:00:00', 'paid', '{}',
               '2026-05-01 10:00:05' FROM n;
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < )sql" +
                             std::to_string(kPushEvents) + R"sql()
      INSERT INTO push_events (topic, kennung, relay_received_at, app_received_at)
        SELECT 'ORDER_CONFIRMATION', '27-' || (10000 + i * 7) || '-52817', '2026-05-01T10:00:01.000Z',
               datetime('now') FROM n;
      COMMIT;
    )sql";
    if (auto s = conn->exec_batch(fill); !s) throw std::runtime_error(s.error().text());
  }
  ~Shop() {
    app.reset();
    std::filesystem::remove_all(dir);
  }
};

Shop& shop() {
  static Shop s;
  return s;
}

// The program's own part of the report: poll and push samples with their
// figures, read under Db's lock as the command does.
void ReadOwnLatencies(benchmark::State& state) {
  auto& s = shop();
  for (auto _ : state) {
    auto conn = s.app->db().lock();
    auto own = pw::relay::read_own_latencies(*conn);
    if (!own) state.SkipWithError(own.error().text().c_str());
    benchmark::DoNotOptimize(own);
  }
}
BENCHMARK(ReadOwnLatencies)->Unit(benchmark::kMillisecond);

// Steps through a statement on a bare connection to the same file.
void StepAll(benchmark::State& state, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((shop().dir / "data" / "parcelwren.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    state.SkipWithError("open");
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) state.SkipWithError(sqlite3_errmsg(db));
  for (auto _ : state) {
    int rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) ++rows;
    sqlite3_reset(stmt);
    benchmark::DoNotOptimize(rows);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

// The push samples' statement as the program runs it.
void PushSamplesQuery(benchmark::State& state) { StepAll(state, std::string(pw::relay::push_samples_query())); }
BENCHMARK(PushSamplesQuery)->Unit(benchmark::kMillisecond);

// The former form: the order by its eBay id alone, which reads every order
// for each of the 200 events.
void FormerPushSamplesQuery(benchmark::State& state) {
  StepAll(state,
          "SELECT p.topic, p.kennung, p.relay_received_at, p.app_received_at,\n"
          "(SELECT o.created_at_remote FROM orders o WHERE o.external_id = p.kennung LIMIT 1)\n"
          "FROM push_events p ORDER BY p.id DESC LIMIT 200");
}
BENCHMARK(FormerPushSamplesQuery)->Unit(benchmark::kMillisecond);

// Baseline: the 200 newest events and, for each, one look-up by
// (account, eBay id) through the index, as two plain statements.
void BaselineBareIndexLookups(benchmark::State& state) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((shop().dir / "data" / "parcelwren.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    state.SkipWithError("open");
  sqlite3_stmt* events = nullptr;
  sqlite3_stmt* order = nullptr;
  sqlite3_prepare_v2(db, "SELECT kennung FROM push_events ORDER BY id DESC LIMIT 200", -1, &events, nullptr);
  sqlite3_prepare_v2(db, "SELECT created_at_remote FROM orders WHERE account_id = ?1 AND external_id = ?2", -1, &order,
                     nullptr);
  for (auto _ : state) {
    int found = 0;
    while (sqlite3_step(events) == SQLITE_ROW) {
      for (int account = 1; account <= 2; ++account) {
        sqlite3_bind_int(order, 1, account);
        sqlite3_bind_text(order, 2, reinterpret_cast<const char*>(sqlite3_column_text(events, 0)), -1,
                          SQLITE_TRANSIENT);
        const bool hit = sqlite3_step(order) == SQLITE_ROW;
        sqlite3_reset(order);
        if (hit) {
          ++found;
          break;
        }
      }
    }
    sqlite3_reset(events);
    benchmark::DoNotOptimize(found);
  }
  sqlite3_finalize(order);
  sqlite3_finalize(events);
  sqlite3_close(db);
}
BENCHMARK(BaselineBareIndexLookups)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
