// The print queue: one tick that takes ten sale-label jobs (ZPL, raw queue)
// and prints them through CUPS. Baselines in the same run: the same ten raw
// jobs sent to CUPS without the queue, and the queue's database bookkeeping
// for ten jobs without any printing. Needs a scheduler with a raw capture
// queue "Zebra_ZPL" (run under tests/cups/with-private-cups.sh); skips without
// CUPS_SERVER.
//
//   tests/cups/with-private-cups.sh build/bench/printing_bench
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/app.h"
#include "db/access.h"
#include "main/startup.h"
#include "printing/queue.h"
#include "system/printers.h"

namespace {

namespace fs = std::filesystem;
using namespace pw;

constexpr int kJobs = 10;

// An App with ten sold items and the raw label queue chosen, on a data
// directory of its own that goes away with it.
class Fixture {
 public:
  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "parcelwren-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    dir_ = tmpl;
    app_ = std::make_unique<App>(dir_ / "de.parcelwren.app");
    if (!setup_app(*app_, {.background_tasks = false})) std::abort();
    auto conn = app_->db().lock();
    auto seeded = conn->exec_batch(R"SQL(
      INSERT INTO settings (key, value) VALUES ('printer_item_label', 'Zebra_ZPL'), ('label_mode', 'zpl');
      INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref) VALUES (1, 'ebay', 'EBAY_DE', 'Laden', 'ebay');
      INSERT INTO buyers (id, account_id, external_id, full_name) VALUES (1, 1, 'erika_k', 'Erika Käuferin');
      INSERT INTO sessions (id, title, started_at) VALUES (1, 'Sonntagsshow', '2024-05-01 18:00:00');
      INSERT INTO orders (id, account_id, session_id, buyer_id, external_id, created_at_remote, payment_status, raw_json)
        VALUES (1, 1, 1, 1, 'o-1', '2024-05-01 19:00:00', 'paid', '{}');
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10)
      INSERT INTO order_items (id, order_id, sequence_no, external_id, title, unit_price, sold_format, sold_at)
        SELECT i, 1, i, 'l-' || i, 'Original Steiff Teddybär Nr. ' || i, '87.50', 'AUCTION', '2024-05-01 19:00:00' FROM n;)SQL");
    if (!seeded) std::abort();
  }
  ~Fixture() {
    app_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  App& app() { return *app_; }
  void queue_ten_labels() {
    auto conn = app_->db().lock();
    if (!conn->exec_batch("UPDATE order_items SET printed_at = NULL; UPDATE orders SET status = 'new'; "
                          "INSERT INTO print_jobs (kind, ref_id) SELECT 'item_label', id FROM order_items"))
      std::abort();
  }

 private:
  fs::path dir_;
  std::unique_ptr<App> app_;
};

bool scheduler_present(benchmark::State& state) {
  if (std::getenv("CUPS_SERVER")) return true;
  state.SkipWithError("needs CUPS_SERVER (run under tests/cups/with-private-cups.sh)");
  return false;
}

void QueueTickTenZplLabels(benchmark::State& state) {
  if (!scheduler_present(state)) return;
  Fixture f;
  for (auto _ : state) {
    state.PauseTiming();
    f.queue_ten_labels();
    state.ResumeTiming();
    auto taken = printing::process_print_queue(f.app());
    if (!taken || *taken != kJobs) {
      state.SkipWithError(taken ? "tick took the wrong number of jobs" : taken.error().text().c_str());
      return;
    }
  }
}
BENCHMARK(QueueTickTenZplLabels)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The same ten programs straight to the queue: what CUPS itself costs.
void RawZplTenJobsWithoutQueue(benchmark::State& state) {
  if (!scheduler_present(state)) return;
  Fixture f;
  const fs::path file = f.app().data_dir() / "label.zpl";
  std::ofstream(file, std::ios::binary) << "^XA^FO50,50^A0N,40,40^FD#1 Original Steiff Teddybär^FS^XZ";
  for (auto _ : state) {
    for (int i = 0; i < kJobs; ++i) {
      auto job = system::print_zpl_raw(std::string("Zebra_ZPL"), file);
      if (!job) {
        state.SkipWithError(job.error().text().c_str());
        return;
      }
    }
  }
}
BENCHMARK(RawZplTenJobsWithoutQueue)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The queue's database work for ten jobs with no printing: the due-jobs
// query, ten done marks with their item and order updates, the counts.
void BookkeepingTenJobsWithoutPrinting(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    state.PauseTiming();
    f.queue_ten_labels();
    state.ResumeTiming();
    std::vector<std::pair<int64_t, int64_t>> jobs;
    {
      auto conn = f.app().db().lock();
      auto ok = db::for_each_row(*conn,
                                 "SELECT id, ref_id FROM print_jobs WHERE status = 'pending' "
                                 "AND (next_attempt_at IS NULL OR next_attempt_at <= ?1) ORDER BY id LIMIT ?2",
                                 {std::string("2099-01-01 00:00:00"), int64_t{kJobs}},
                                 [&](const db::Statement& s) { jobs.emplace_back(s.get_i64(0), s.get_i64(1)); });
      if (!ok) std::abort();
    }
    for (auto [id, item] : jobs) {
      auto conn = f.app().db().lock();
      const db::Params now = {std::string("2026-01-01 00:00:00")};
      if (!db::execute_sql(*conn, "UPDATE print_jobs SET status = 'done', completed_at = ?1, attempts = attempts + 1 "
                                  "WHERE id = ?2", {now[0], id}) ||
          !db::execute_sql(*conn, "UPDATE order_items SET printed_at = ?1 WHERE id = ?2 AND printed_at IS NULL",
                           {now[0], item}) ||
          !db::execute_sql(*conn, "UPDATE orders SET status = 'printed' WHERE status = 'new' AND id = "
                                  "(SELECT order_id FROM order_items WHERE id = ?1) AND NOT EXISTS (SELECT 1 FROM "
                                  "order_items x WHERE x.order_id = orders.id AND x.printed_at IS NULL)",
                           {item}))
        std::abort();
    }
    auto conn = f.app().db().lock();
    auto pending = db::query_optional<int64_t>(*conn, "SELECT count(*) FROM print_jobs WHERE status = 'pending'", {},
                                               [](const db::Statement& s) { return s.get_i64(0); });
    benchmark::DoNotOptimize(pending);
  }
}
BENCHMARK(BookkeepingTenJobsWithoutPrinting)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
