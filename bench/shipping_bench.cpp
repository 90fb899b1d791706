// The shipping view's list on 10,000 shipments (one per sale of 10,000
// generated sales in 25 shows of 400, a third bought with tracking, every
// other one with a delivery note, the others with an invoice made on the
// buyer's card): the command for one show and for all,
// beside a bare SQLite loop over the same shipments. And buy_label against
// the fake Sendcloud on loopback, beside the same two requests (announce and
// label download) sent bare, and beside what a purchase must wait for on
// this machine (its durable commits, the label file reaching the disk, the
// credential store): what is left is the program's own work per purchase.
// The purchase needs the credential store: the program stores the fake's key
// only under tests/with_keyring.sh (as make bench runs it), never in the
// keyring of the session it was started from.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <future>

#include "app/app.h"
#include "bench/private_keyring.h"
#include "fakes/fake_sendcloud.h"
#include "main/dispatcher.h"
#include "main/startup.h"
#include "system/atomic_file.h"
#include "system/credential_store.h"
#include "system/http_client.h"
#include "tests/show_season.h"

namespace {

namespace http = pw::system::http;

struct Season {
  std::filesystem::path dir;
  std::unique_ptr<pw::App> app;
  pw::test::FakeSendcloud sendcloud;
  bool keyring = false;

  Season() {
    dir = std::filesystem::temp_directory_path() / ("parcelwren-bench-shipping-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    setenv("PARCELWREN_SENDCLOUD_URL", sendcloud.base_url().c_str(), 1);
    app = std::make_unique<pw::App>(dir / "data");
    if (auto r = pw::setup_app(*app, {.background_tasks = false}); !r) throw std::runtime_error(r.error());
    call("generate_test_data", {{"customers", 1000}, {"sales", 10000}});
    auto conn = app->db().lock();
    (void)conn->exec_batch(pw::test::kSeasonOf25Shows);
    (void)conn->exec_batch(R"sql(
      INSERT INTO shipments (id, buyer_id, session_id, weight_kg, created_at)
        SELECT id, buyer_id, session_id, 0.5 + (id % 7) * 0.25, datetime('now', '-' || (10000 - id) || ' minutes')
          FROM orders;
      UPDATE order_items SET shipment_id = order_id;
      UPDATE shipments SET status = 'purchased', provider = 'sendcloud', carrier = 'dhl',
             shipping_option_code = 'dhl:paket/2kg', tracking_number = 'JJD' || (4711000 + id),
             tracking_url = 'https://tracking.sendcloud.sc/forward?carrier=dhl&code=JJD' || (4711000 + id),
             cost = '4.99', label_path = '/daten/labels/versand_' || id || '.pdf', label_format = 'pdf'
       WHERE id % 3 = 0;
      INSERT INTO documents (kind, number, buyer_id, session_id, shipment_id, order_ids, issued_on, total_cents, path)
        SELECT 'delivery_note', 'LS-2026-' || printf('%05d', id), buyer_id, session_id, id, '[]', '2026-05-03', 0,
               '/daten/belege/LS-' || id || '.pdf' FROM shipments WHERE id % 2 = 0;
      -- The other half invoiced on the buyer's card: found through their items.
      INSERT INTO documents (id, kind, number, buyer_id, session_id, order_ids, issued_on, total_cents, path)
        SELECT 100000 + id, 'invoice', 'RE-2026-' || printf('%05d', id), buyer_id, session_id, '[]', '2026-05-03', 100,
               '/daten/belege/RE-' || id || '.pdf' FROM shipments WHERE id % 2 = 1;
      INSERT INTO document_items (document_id, order_item_id)
        SELECT 100000 + shipment_id, id FROM order_items WHERE shipment_id % 2 = 1;
      INSERT OR REPLACE INTO settings (key, value) VALUES
        ('sender_name', 'Karten-Kiste'), ('sender_street', 'Marktplatz 5'), ('sender_postal_code', '04109'),
        ('sender_city', 'Leipzig'), ('sendcloud_public_key', 'pk-test-4f1c2a9e');
      UPDATE buyers SET street = coalesce(street, 'Ring 1'), postal_code = coalesce(postal_code, '50674'),
             city = coalesce(city, 'Köln');
    )sql");
    keyring = pw::bench::in_private_keyring() &&
              pw::system::secret_set("sendcloud_secret_key", pw::test::FakeSendcloud::kSecretKey).has_value();
  }
  ~Season() {
    app.reset();
    std::filesystem::remove_all(dir);
  }
  pw::Answer call(std::string_view name, const nlohmann::json& args) {
    pw::Answer answer{pw::Answer::Status::Failed, ""};
    std::promise<pw::Answer> done;
    pw::route_call(*app, name, args, [&](pw::Answer a) { done.set_value(std::move(a)); });
    return done.get_future().get();
  }
};

Season& season() {
  static Season s;
  return s;
}

void ListShipments(benchmark::State& state, bool one_show) {
  auto& s = season();
  const nlohmann::json args = one_show ? nlohmann::json{{"sessionId", 25}} : nlohmann::json::object();
  for (auto _ : state) {
    auto a = s.call("list_shipments", args);
    if (a.status != pw::Answer::Status::Ok) state.SkipWithError(a.json.c_str());
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK_CAPTURE(ListShipments, one_show_400, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ListShipments, all_10000, false)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the show's shipments stepped through with their buyer, every
// column touched.
void BareSqliteShipments(benchmark::State& state) {
  auto& s = season();
  for (auto _ : state) {
    auto conn = s.app->db().lock();
    int64_t sum = 0;
    auto st = conn->cached(
        "SELECT s.*, b.external_id, b.full_name, b.city, b.country_code FROM shipments s "
        "LEFT JOIN buyers b ON b.id = s.buyer_id WHERE s.session_id = ?1 ORDER BY s.created_at DESC, s.id DESC");
    (void)st->bind_all({int64_t(25)});
    while (*st->step())
      for (int c = 0; c < st->column_count(); ++c) sum += sqlite3_column_bytes(st->raw(), c);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BareSqliteShipments)->Unit(benchmark::kMillisecond)->UseRealTime();

// One purchase per iteration, the shipment set back to a draft in between
// (not timed).
void BuyLabel(benchmark::State& state) {
  auto& s = season();
  if (!s.keyring) {
    state.SkipWithError(pw::bench::kOnlyInPrivateKeyring);
    return;
  }
  const nlohmann::json args = {{"shipmentId", 9998}, {"shippingOptionCode", "dhl:paket/2kg"}};
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto conn = s.app->db().lock();
      (void)conn->exec_batch("UPDATE shipments SET status = 'draft' WHERE id = 9998; DELETE FROM print_jobs");
    }
    state.ResumeTiming();
    auto a = s.call("buy_label", args);
    if (a.status != pw::Answer::Status::Ok) state.SkipWithError(a.json.c_str());
  }
}
BENCHMARK(BuyLabel)->Unit(benchmark::kMillisecond)->UseRealTime();

// The fake's share: the same announce and label requests, sent bare.
void FakeSendcloudAlone(benchmark::State& state) {
  auto& s = season();
  http::Request announce;
  announce.method = "POST";
  announce.url = s.sendcloud.base_url() + "/shipments/announce";
  announce.headers = {{"Authorization", http::basic_authorization(pw::test::FakeSendcloud::kPublicKey,
                                                                  pw::test::FakeSendcloud::kSecretKey)},
                      {"Content-Type", "application/json"}};
  const nlohmann::json address = {
      {"name", "A"}, {"address_line_1", "Ring 1"}, {"postal_code", "50674"}, {"city", "Köln"}, {"country_code", "DE"}};
  announce.body = nlohmann::json{{"from_address", address},
                                 {"to_address", address},
                                 {"ship_with", {{"properties", {{"shipping_option_code", "dhl:paket/2kg"}}}}},
                                 {"parcels", {{{"weight", {{"value", "1.000"}, {"unit", "kg"}}}}}}}
                      .dump();
  for (auto _ : state) {
    auto bought = http::send(announce);
    // Sendcloud answers a purchase with 201 Created.
    if (!bought || bought->status / 100 != 2) {
      state.SkipWithError("announce failed");
      break;
    }
    const auto parcel = nlohmann::json::parse(bought->body)["data"]["parcels"][0]["id"].dump();
    http::Request label;
    label.url = s.sendcloud.base_url() + "/parcels/" + parcel + "/documents/label?paper_size=A6&dpi=72";
    label.headers = {announce.headers[0], {"Accept", "application/pdf"}};
    auto file = http::send(label);
    if (!file || file->status != 200) state.SkipWithError("label failed");
    benchmark::DoNotOptimize(file);
  }
}
BENCHMARK(FakeSendcloudAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a purchase must wait for besides Sendcloud, each bare: its four
// durable commits (purchase under way, purchase, label file, print job), the
// label file written to disk, and one look into the credential store.
void BareCommits(benchmark::State& state) {
  auto& s = season();
  for (auto _ : state) {
    auto conn = s.app->db().lock();
    for (const char* sql :
         {"UPDATE shipments SET label_error = 'x' WHERE id = 9997",
          "UPDATE shipments SET provider = 'sendcloud', parcel_id = '1', carrier = 'dhl', status = 'purchased', "
          "label_error = NULL WHERE id = 9997",
          "UPDATE shipments SET label_path = '/x', label_format = 'pdf', label_error = NULL WHERE id = 9997",
          "INSERT OR REPLACE INTO print_jobs (id, kind, ref_id, payload_path) VALUES (99999, 'shipping_label', 9997, "
          "'/x')"})
      (void)conn->exec_batch(sql);
  }
}
BENCHMARK(BareCommits)->Unit(benchmark::kMillisecond)->UseRealTime();

void LabelFileToDisk(benchmark::State& state) {
  auto& s = season();
  const std::string pdf(2048, 'x');
  for (auto _ : state) (void)pw::system::write_file_replacing(s.dir / "label.pdf", pdf);
}
BENCHMARK(LabelFileToDisk)->Unit(benchmark::kMillisecond)->UseRealTime();

void CredentialStoreRead(benchmark::State& state) {
  if (!season().keyring) {
    state.SkipWithError(pw::bench::kOnlyInPrivateKeyring);
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(pw::system::secret_get("sendcloud_secret_key"));
}
BENCHMARK(CredentialStoreRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
