// Resident memory of the real program (serve mode) under mixed load, all at
// once: sales announced on the relay's stream every second (push-started
// syncs against the fake eBay), label purchases and cancellations in a loop
// against the fake Sendcloud, and the lists the page asks for. Beside it, in
// the same run, the same program idle: the baseline. Each is sampled every
// 5 s; after the warm-up (the first fifth, at least a minute) the growth is
// the slope of a straight line through the samples, in MB per minute.
//
// Needs a Secret Service, and stores the fake's keys only in the private one
// of tests/with_keyring.sh (as make bench runs it). It runs ten
// minutes; PARCELWREN_MEMORY_BENCH_SECONDS sets another length, and
// PARCELWREN_BIN another program (an older build, for a before-and-after).
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "bench/private_keyring.h"
#include "fakes/fake_ebay.h"
#include "fakes/fake_sendcloud.h"
#include "main/startup.h"
#include "tests/served_program.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono;

constexpr int kShipments = 40;

// A command call of the program; the answer's status (0: none).
int call(const pw::test::ServedProgram& program, const std::string& cmd, const json& args) {
  auto answer = program.ipc(cmd, args);
  return answer ? answer->status : 0;
}

double rss_mb(const pw::test::ServedProgram& program) { return program.status_figure("VmRSS") / 1024.0; }

// A show with draft shipments to buy labels for, written before the program starts.
void seed(const fs::path& data_dir) {
  pw::App app(data_dir);
  if (auto r = pw::setup_app(app, {.background_tasks = false}); !r) throw std::runtime_error(r.error());
  auto conn = app.db().lock();
  std::string sql = R"SQL(
    INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref) VALUES
      (1, 'ebay', 'EBAY_DE', 'Laden', 'ebay_refresh_token');
    INSERT INTO sessions (id, title, started_at) VALUES (1, 'Sonntagsshow', '2026-05-03 18:00:00');
    INSERT OR REPLACE INTO settings (key, value) VALUES
      ('sender_name', 'Karten-Kiste Jana Roth'), ('sender_street', 'Marktplatz'), ('sender_house_number', '5'),
      ('sender_postal_code', '04109'), ('sender_city', 'Leipzig'), ('sender_country', 'DE'),
      ('sender_email', 'jana@karten-kiste.de'), ('trigger_mode', 'push');
  )SQL";
  for (int i = 1; i <= kShipments; ++i) {
    const std::string n = std::to_string(i);
    sql += "INSERT INTO buyers (id, account_id, external_id, full_name, street, postal_code, city, country_code) "
           "VALUES (" + n + ", 1, 'kaeufer_" + n + "', 'Käufer " + n + "', 'Ring " + n + "', '50674', 'Köln', 'DE');"
           "INSERT INTO orders (id, account_id, session_id, buyer_id, external_id, created_at_remote, payment_status, "
           "raw_json, status) VALUES (" + n + ", 1, 1, " + n + ", 'o-" + n + "', '2026-05-03 18:05:00', 'paid', '{}', "
           "'packed');"
           "INSERT INTO shipments (id, buyer_id, session_id, weight_kg, length_cm, width_cm, height_cm, created_at) "
           "VALUES (" + n + ", " + n + ", 1, 1.2, 30, 20, 10, '2026-05-03 19:00:00');"
           "INSERT INTO order_items (order_id, shipment_id, sequence_no, external_id, title, quantity, unit_price, "
           "packed_at) VALUES (" + n + ", " + n + ", " + n + ", 'l-" + n + "', 'Karte " + n + "', 1, '12.50', "
           "'2026-05-03 18:50:00');";
  }
  if (auto r = conn->exec_batch(sql); !r) throw std::runtime_error(r.error().text());
}

struct Samples {
  std::vector<std::pair<double, double>> points;  // minutes since start, MB
  // MB per minute: least squares over the points from `from` minutes on.
  double slope_from(double from) const {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (auto [x, y] : points) {
      if (x < from) continue;
      n += 1, sx += x, sy += y, sxx += x * x, sxy += x * y;
    }
    const double d = n * sxx - sx * sx;
    return n < 2 || d == 0 ? 0 : (n * sxy - sx * sy) / d;
  }
  double at(double minute) const {
    for (auto [x, y] : points)
      if (x >= minute) return y;
    return points.empty() ? 0 : points.back().second;
  }
};

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  // The programs started here store the Sendcloud key and the relay tokens.
  if (!pw::bench::in_private_keyring()) {
    std::fprintf(stderr, "memory_bench %s\n", pw::bench::kOnlyInPrivateKeyring);
    return 2;
  }
  const char* seconds_text = std::getenv("PARCELWREN_MEMORY_BENCH_SECONDS");
  const seconds length(seconds_text ? std::atoi(seconds_text) : 600);
  const double warm_up_min = std::max(1.0, duration<double>(length).count() / 60 / 5);
  const char* bin_text = std::getenv("PARCELWREN_BIN");
  const std::string bin = bin_text ? bin_text : PARCELWREN_BIN;

  const fs::path root = fs::temp_directory_path() / ("parcelwren-bench-memory-" + std::to_string(getpid()));
  fs::remove_all(root);
  const fs::path loaded_home = root / "loaded", idle_home = root / "idle";
  pw::test::FakeEbay ebay;
  pw::test::FakeSendcloud sendcloud;
  seed(loaded_home / "data" / "de.parcelwren.app");
  // The programs reach no server but the fakes on this computer.
  setenv("PARCELWREN_SENDCLOUD_URL", sendcloud.base_url().c_str(), 1);
  for (const char* proxy : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    setenv(proxy, "http://127.0.0.1:9", 1);
  for (const char* direct : {"no_proxy", "NO_PROXY"}) setenv(direct, "localhost,127.0.0.1,::1", 1);
  fs::create_directories(idle_home);
  pw::test::ServedProgram loaded(loaded_home, bin);
  pw::test::ServedProgram idle(idle_home, bin);
  if (loaded.port_ == 0 || idle.port_ == 0) {
    std::fprintf(stderr, "the program did not start: %s\n", loaded.first_line_.c_str());
    return 2;
  }

  // Orders from the fake eBay, pushed by the fake relay; labels from the fake Sendcloud.
  const std::vector<std::pair<std::string, json>> set_up = {
      {"ebay_set_mock", {{"enabled", true}, {"base", ebay.base_url()}}},
      {"set_setting", {{"key", "relay_url"}, {"value", ebay.base_url()}}},
      {"save_sync_settings",
       {{"settings",
         {{"trigger_mode", "push"}, {"interval_active_secs", 15}, {"interval_idle_secs", 300},
          {"relay_token", "relay-test-token"}}}}},
      {"set_setting", {{"key", "sendcloud_public_key"}, {"value", pw::test::FakeSendcloud::kPublicKey}}},
      {"save_secret", {{"key", "sendcloud_secret_key"}, {"value", pw::test::FakeSendcloud::kSecretKey}}},
  };
  for (const auto& [command, args] : set_up)
    if (const int status = call(loaded, command, args); status != 200) {
      std::fprintf(stderr, "%s failed (HTTP %d)\n", command.c_str(), status);
      return 2;
    }
  if (!ebay.wait_for_streams(1, 30s)) {
    std::fprintf(stderr, "the push client did not connect\n");
    return 2;
  }

  std::atomic<bool> done = false;
  std::atomic<long> sales = 0, purchases = 0, failed_purchases = 0, lists = 0;
  std::vector<std::thread> load;
  // Push: a sale every second, announced on the stream.
  load.emplace_back([&] {
    while (!done) {
      ebay.announce_sale("Live-Verkauf", "9.90");
      ++sales;
      std::this_thread::sleep_for(1s);
    }
  });
  // Purchases: buy and cancel, shipment after shipment, two at a time.
  for (int worker = 0; worker < 2; ++worker)
    load.emplace_back([&, worker] {
      for (int i = worker; !done; i += 2) {
        const int shipment = 1 + i % kShipments;
        const json parcel = {{"weight_kg", 1.2}, {"length_cm", 30}, {"width_cm", 20}, {"height_cm", 10}};
        (void)call(loaded, "shipment_options", {{"shipmentId", shipment}, {"parcel", parcel}});
        if (call(loaded, "buy_label", {{"shipmentId", shipment}, {"shippingOptionCode", "dhl:paket/2kg"}}) == 200)
          ++purchases;
        else
          ++failed_purchases;
        (void)call(loaded, "cancel_shipment", {{"shipmentId", shipment}});
        std::this_thread::sleep_for(100ms);
      }
    });
  // The page's lists.
  load.emplace_back([&] {
    const std::vector<std::pair<std::string, json>> calls = {
        {"list_orders", {{"sessionId", nullptr}}}, {"list_shipments", json::object()},
        {"list_sessions", json::object()},          {"get_sync_settings", json::object()},
        {"list_customer_groups", {{"sessionId", 1}}}};
    for (size_t i = 0; !done; ++i) {
      (void)call(loaded, calls[i % calls.size()].first, calls[i % calls.size()].second);
      ++lists;
      std::this_thread::sleep_for(50ms);
    }
  });

  Samples loaded_rss, idle_rss;
  const auto start = steady_clock::now();
  while (steady_clock::now() - start < length) {
    const double minute = duration<double>(steady_clock::now() - start).count() / 60;
    loaded_rss.points.emplace_back(minute, rss_mb(loaded));
    idle_rss.points.emplace_back(minute, rss_mb(idle));
    std::this_thread::sleep_for(5s);
  }
  done = true;
  for (auto& t : load) t.join();
  const double minutes = duration<double>(steady_clock::now() - start).count() / 60;
  const size_t fetches = ebay.calls_to("/sell/fulfillment/v1/order").size();

  std::printf("program: %s\n", bin.c_str());
  std::printf("mixed load for %.1f min: %ld sales pushed (%zu eBay fetches), %ld label purchases (%ld failed), %ld "
              "list calls\n",
              minutes, sales.load(), fetches, purchases.load(), failed_purchases.load(), lists.load());
  std::printf("under load: %.1f MB after the warm-up of %.1f min, %.1f MB at the end, growth %+.2f MB/min\n",
              loaded_rss.at(warm_up_min), warm_up_min, loaded_rss.points.back().second,
              loaded_rss.slope_from(warm_up_min));
  std::printf("idle:       %.1f MB after the warm-up, %.1f MB at the end, growth %+.2f MB/min (baseline)\n",
              idle_rss.at(warm_up_min), idle_rss.points.back().second, idle_rss.slope_from(warm_up_min));
  // The programs end before their folders go: a label still being written
  // would make the removal fail, and the figures above with it.
  for (auto* program : {&loaded, &idle}) {
    program->signal(SIGTERM);
    (void)program->wait_exit();
  }
  fs::remove_all(root);
  return 0;
}
