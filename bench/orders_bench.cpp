// The live view's lists on a database of 10,000 generated sales (1,000
// buyers) split into 25 shows of 400, every other sale on an invoice: the
// loader alone under the lock, the
// JSON, the whole command round trip for one show and for all orders (also
// the session figures and the CSV export), and
// as a baseline a bare SQLite loop that steps through the same rows.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>

#include "app/app.h"
#include "commands/orders.h"
#include "main/dispatcher.h"
#include "main/startup.h"
#include "tests/show_season.h"

namespace {

struct Show {
  std::filesystem::path dir;
  std::unique_ptr<pw::App> app;
  int64_t session_id = 0;

  Show() {
    dir = std::filesystem::temp_directory_path() / ("parcelwren-bench-orders-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    // The CSV export writes into ~/Downloads and asks the file manager to show
    // the file: keep both inside the bench folder and away from the desktop.
    std::filesystem::create_directories(dir / "home" / "Downloads");
    setenv("HOME", (dir / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "home" / ".config").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    app = std::make_unique<pw::App>(dir / "data");
    if (auto r = pw::setup_app(*app); !r) throw std::runtime_error(r.error());
    call("generate_test_data", {{"customers", 1000}, {"sales", 10000}});
    auto conn = app->db().lock();
    (void)conn->exec_batch(R"sql(
      INSERT INTO print_jobs (kind, ref_id, status) SELECT 'item_label', id, 'done' FROM order_items;
    )sql");
    (void)conn->exec_batch(pw::test::kSeasonOf25Shows);
    // Every other sale stands on an invoice: the lists look each item's up.
    (void)conn->exec_batch(R"sql(
      INSERT INTO documents (id, kind, number, buyer_id, session_id, order_ids, issued_on, total_cents, path)
        SELECT id, 'invoice', 'RE-2026-' || printf('%05d', id), buyer_id, session_id, '[]', '2026-05-03', 100,
               '/daten/belege/RE-' || id || '.pdf' FROM orders WHERE id % 2 = 0;
      INSERT INTO document_items (document_id, order_item_id)
        SELECT order_id, id FROM order_items WHERE order_id % 2 = 0;
    )sql");
    session_id = 25;
  }
  ~Show() {
    app.reset();
    std::filesystem::remove_all(dir);
  }
  pw::Answer call(std::string_view name, const nlohmann::json& args) {
    pw::Answer answer{pw::Answer::Status::Failed, ""};
    pw::route_call(*app, name, args, [&](pw::Answer a) { answer = std::move(a); });
    return answer;
  }
};

Show& show() {
  static Show s;
  return s;
}

void RoundTrip(benchmark::State& state, const char* cmd, bool one_session) {
  auto& s = show();
  const nlohmann::json args = one_session ? nlohmann::json{{"sessionId", s.session_id}} : nlohmann::json::object();
  for (auto _ : state) {
    auto a = s.call(cmd, args);
    if (a.status != pw::Answer::Status::Ok) state.SkipWithError(a.json.c_str());
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK_CAPTURE(RoundTrip, list_sessions, "list_sessions", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RoundTrip, list_orders_session, "list_orders", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RoundTrip, list_orders_all, "list_orders", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RoundTrip, list_customer_groups, "list_customer_groups", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RoundTrip, session_analytics_session, "session_analytics", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RoundTrip, session_analytics_all, "session_analytics", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RoundTrip, export_session_csv_session, "export_session_csv", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RoundTrip, export_session_csv_all, "export_session_csv", false)->Unit(benchmark::kMillisecond);

void LoaderOnly(benchmark::State& state) {
  auto& s = show();
  for (auto _ : state) {
    auto conn = s.app->db().lock();
    auto orders = pw::commands::load_orders_with_items(*conn, s.session_id);
    if (!orders) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(orders);
  }
}
BENCHMARK(LoaderOnly)->Unit(benchmark::kMillisecond);


void BuildJson(benchmark::State& state) {
  auto& s = show();
  std::vector<pw::commands::OrderRow> orders;
  {
    auto conn = s.app->db().lock();
    orders = *pw::commands::load_orders_with_items(*conn, s.session_id);
  }
  for (auto _ : state) {
    pw::Json out = pw::Json::array();
    for (const auto& o : orders) out.push_back(pw::commands::to_json(o));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BuildJson)->Unit(benchmark::kMillisecond);

void DumpJson(benchmark::State& state) {
  auto& s = show();
  pw::Json out = pw::Json::array();
  {
    auto conn = s.app->db().lock();
    auto orders = pw::commands::load_orders_with_items(*conn, s.session_id);
    for (const auto& o : *orders) out.push_back(pw::commands::to_json(o));
  }
  for (auto _ : state) {
    auto text = pw::to_compact(out);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(DumpJson)->Unit(benchmark::kMillisecond);

// The floor: stepping through the same rows and touching every column.
void BareSqliteRows(benchmark::State& state) {
  auto& s = show();
  for (auto _ : state) {
    auto conn = s.app->db().lock();
    int64_t sum = 0;
    for (const char* sql :
         {"SELECT o.*, b.external_id, b.full_name, b.city, b.country_code FROM orders o JOIN buyers b ON b.id = "
          "o.buyer_id WHERE o.session_id = ?1",
          "SELECT i.*, (SELECT p.status FROM print_jobs p WHERE p.kind = 'item_label' AND p.ref_id = i.id ORDER BY "
          "p.id DESC LIMIT 1) FROM orders o JOIN order_items i ON i.order_id = o.id WHERE o.session_id = ?1"}) {
      auto st = conn->cached(sql);
      (void)st->bind_all({s.session_id});
      while (*st->step())
        for (int c = 0; c < st->column_count(); ++c) sum += sqlite3_column_bytes(st->raw(), c);
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BareSqliteRows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
