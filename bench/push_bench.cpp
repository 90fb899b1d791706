// The push road of the program.
//
// The relay's event stream as the push client reads it: cutting 1,000
// typical events, arriving in pieces of 1,460 bytes (one TCP segment), into
// events, beside a baseline that only finds the blank lines between them in
// the same text.
//
// The syncs that eBay notifications start, against the tests' fake eBay (as
// the mock server) on loopback, with the program's own pacing and the real
// clock; a notification is handed to the event handling as the push client
// hands it:
//   - a single pushed sale after a quiet spell: from the notification until
//     its fetch reaches eBay (it must start within 100 ms), beside a sync
//     started directly (the same run without the push road);
//   - a burst of 1,000 notifications, the last announcing a new sale, with
//     eBay answering at once and after 0.3 s: the fetches it costs (at most
//     3) and when the last sale is stored.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "db/access.h"
#include "fakes/fake_ebay.h"
#include "main/startup.h"
#include "relay/push_handling.h"
#include "relay/push_sync_runs.h"
#include "relay/relay_events.h"

namespace {

std::string stream_text() {
  std::string text;
  for (int i = 0; i < 1000; ++i) {
    if (i % 3 == 0)
      text += "event: scan\ndata: {\"code\":\"" + std::to_string(i) + "\"}\n\n";
    else
      text += "event: ebay-notification\ndata: {\"topic\":\"ORDER_CONFIRMATION\",\"kennung\":\"27-" +
              std::to_string(11040 + i) + "-52817\",\"empfangen\":\"2026-05-01T10:00:00.250Z\"}\n\n";
    if (i % 50 == 0) text += ": ping\n\n";
  }
  return text;
}

std::vector<std::string> pieces(const std::string& text, size_t size) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size(); at += size) out.push_back(text.substr(at, size));
  return out;
}

void BaselineFindBlankLines(benchmark::State& state) {
  const auto parts = pieces(stream_text(), 1460);
  for (auto _ : state) {
    std::string buffer;
    size_t blocks = 0;
    for (const auto& p : parts) {
      buffer += p;
      size_t start = 0;
      for (size_t end = buffer.find("\n\n"); end != std::string::npos; end = buffer.find("\n\n", start)) {
        ++blocks;
        start = end + 2;
      }
      buffer.erase(0, start);
    }
    benchmark::DoNotOptimize(blocks);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BaselineFindBlankLines)->Unit(benchmark::kMicrosecond);

void RelayEventReaderThousandEvents(benchmark::State& state) {
  const auto parts = pieces(stream_text(), 1460);
  for (auto _ : state) {
    pw::relay::RelayEventReader reader;
    size_t events = 0;
    for (const auto& p : parts) {
      reader.feed(p);
      while (auto e = reader.next()) {
        benchmark::DoNotOptimize(e->data.data());
        ++events;
      }
    }
    if (events != 1000) state.SkipWithError("events lost");
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(RelayEventReaderThousandEvents)->Unit(benchmark::kMicrosecond);

using namespace std::chrono;
using pw::test::FakeEbay;

// A program in push mode whose orders come from the fake eBay.
struct PushShop {
  std::filesystem::path dir;
  FakeEbay ebay;
  std::unique_ptr<pw::App> app;

  PushShop() {
    dir = std::filesystem::temp_directory_path() / ("parcelwren-bench-push-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    // Nothing but the fake on this computer is asked.
    for (const char* direct : {"no_proxy", "NO_PROXY"}) setenv(direct, "localhost,127.0.0.1,::1", 1);
    app = std::make_unique<pw::App>(dir / "data");
    if (auto r = pw::setup_app(*app, {.background_tasks = false}); !r) throw std::runtime_error(r.error());
    auto conn = app->db().lock();
    auto set = conn->exec_batch(
        "INSERT OR REPLACE INTO settings (key, value) VALUES ('ebay_use_mock', '1'), "
        "('ebay_mock_base', '" +
        ebay.base_url() + "'), ('trigger_mode', 'push')");
    if (!set) throw std::runtime_error(set.error().text());
  }
  ~PushShop() {
    (void)app->shutdown(seconds(30));
    app.reset();
    std::filesystem::remove_all(dir);
  }

  size_t fetches() const { return ebay.calls_to("/sell/fulfillment/v1/order").size(); }
  void notify(const std::string& kennung) {
    pw::relay::handle_relay_event(*app, {"ebay-notification", R"({"topic":"ORDER_CONFIRMATION","kennung":")" + kennung +
                                                                  R"(","empfangen":"2026-05-01T10:00:00.000Z"})"});
  }
  // Until the fetch after `before` reaches eBay; false after `limit`.
  bool fetch_after(size_t before, milliseconds limit) const {
    const auto end = steady_clock::now() + limit;
    while (fetches() <= before) {
      if (steady_clock::now() > end) return false;
      std::this_thread::sleep_for(microseconds(200));
    }
    return true;
  }
  bool idle() { return app->state<pw::relay::PushSyncRuns>().idle_within(seconds(60)); }
  // Longer than the pacing's quiet spell since the last notification.
  static void quiet_spell() { std::this_thread::sleep_for(pw::relay::PushSyncPacing{}.quiet + milliseconds(200)); }
  bool stored(const std::string& order) {
    auto conn = app->db().lock();
    auto found = pw::db::query_optional<int64_t>(*conn, "SELECT count(*) FROM orders WHERE external_id = ?1", {order},
                                                 [](const auto& row) { return row.get_i64(0); });
    return found && *found == 1;
  }
};

PushShop& push_shop() {
  static PushShop s;
  return s;
}

// Median and largest of the iterations' times, in ms, as counters.
void report_times(benchmark::State& state, std::vector<double> ms) {
  if (ms.empty()) return;
  std::ranges::sort(ms);
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["max_ms"] = ms.back();
}

// The baseline: a sync started directly, until its fetch reaches eBay (its
// context, the access token, the request).
void BaselineDirectSyncUntilFetch(benchmark::State& state) {
  auto& s = push_shop();
  std::vector<double> ms;
  for (auto _ : state) {
    const size_t before = s.fetches();
    const auto start = steady_clock::now();
    std::thread run([&] { pw::relay::run_push_sync(*s.app); });
    const bool fetched = s.fetch_after(before, seconds(10));
    const double took = duration<double, std::milli>(steady_clock::now() - start).count();
    run.join();
    if (!fetched) state.SkipWithError("no fetch");
    state.SetIterationTime(took / 1000);
    ms.push_back(took);
  }
  report_times(state, ms);
}
BENCHMARK(BaselineDirectSyncUntilFetch)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// A single pushed sale after a quiet spell, until its fetch reaches eBay.
void PushedSaleUntilFetch(benchmark::State& state) {
  auto& s = push_shop();
  std::vector<double> ms;
  for (auto _ : state) {
    state.PauseTiming();
    PushShop::quiet_spell();
    const size_t before = s.fetches();
    const std::string sale = s.ebay.announce_sale("Einzelner Zuschlag", "9.90");
    state.ResumeTiming();
    const auto start = steady_clock::now();
    s.notify(sale);
    const bool fetched = s.fetch_after(before, seconds(10));
    const double took = duration<double, std::milli>(steady_clock::now() - start).count();
    if (!fetched || !s.idle() || !s.stored(sale)) state.SkipWithError("the sale was not fetched");
    state.SetIterationTime(took / 1000);
    ms.push_back(took);
  }
  report_times(state, ms);
  state.counters["within_100ms"] = double(std::ranges::count_if(ms, [](double m) { return m <= 100; }));
}
BENCHMARK(PushedSaleUntilFetch)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// A burst of 1,000 notifications, as fast as the handling takes them; the
// last announces a sale that eBay has only from then on. Argument: eBay's
// answer delay in ms.
void BurstOfThousandNotifications(benchmark::State& state) {
  auto& s = push_shop();
  const milliseconds ebay_delay(state.range(0));
  if (ebay_delay > 0ms) s.ebay.set_fault(FakeEbay::Endpoint::Orders, {.delay = ebay_delay});
  for (auto _ : state) {
    state.PauseTiming();
    PushShop::quiet_spell();
    const size_t before = s.fetches();
    state.ResumeTiming();
    const auto start = steady_clock::now();
    for (int i = 0; i < 999; ++i) s.notify("27-" + std::to_string(10000 + i) + "-52817");
    const std::string last_sale = s.ebay.announce_sale("Letzter Zuschlag", "12.50");
    s.notify(last_sale);
    const double burst_ms = duration<double, std::milli>(steady_clock::now() - start).count();
    const bool idle = s.idle();
    const double until_idle_ms = duration<double, std::milli>(steady_clock::now() - start).count();
    if (!idle || !s.stored(last_sale)) state.SkipWithError("the last sale was not fetched");
    state.SetIterationTime(until_idle_ms / 1000);
    state.counters["fetches"] = double(s.fetches() - before);
    state.counters["burst_ms"] = burst_ms;
  }
  s.ebay.clear_faults();
}
BENCHMARK(BurstOfThousandNotifications)
    ->Arg(0)
    ->Arg(300)
    ->ArgName("ebay_delay_ms")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
