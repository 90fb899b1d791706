// Documents: issuing an invoice of 5 and of 200 items (numbering, items,
// PDF, file and rows, all under Db's lock), a packing list of a show with 300
// buyers, and as the baselines in the same run the bare SQLite commits of a
// document's rows, a synced file of a PDF's size, and the bare one-page PDF
// with the built-in fonts.
// Each runs several times; the medians are reported.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "db/access.h"
#include "documents/issuing.h"
#include "documents/packing_list.h"
#include "app/app.h"
#include "main/startup.h"
#include "printing/pdfkit.h"
#include "system/atomic_file.h"

namespace {

namespace fs = std::filesystem;

// Buyer b (1 … buyers) bought `items` items in session 1, one order each.
struct Shop {
  fs::path dir;
  std::unique_ptr<pw::App> app;

  Shop(int buyers, int items_per_buyer) {
    dir = fs::temp_directory_path() / ("parcelwren-bench-documents-" + std::to_string(getpid()));
    fs::remove_all(dir);
    app = std::make_unique<pw::App>(dir);
    if (!pw::setup_app(*app)) std::abort();
    auto c = app->db().lock();
    const std::string b = std::to_string(buyers), n = std::to_string(items_per_buyer);
    const std::string fill = R"sql(
      BEGIN;
      INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref) VALUES (1, 'ebay', 'EBAY_DE', 'Laden', 'r');
      INSERT INTO sessions (id, title, started_at) VALUES (1, 'Sonntagsshow', '2026-03-01 18:00:00');
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < )sql" + b + R"sql()
        INSERT INTO buyers (id, account_id, external_id, full_name, street, postal_code, city)
        SELECT i, 1, 'kunde_' || i, 'Kundin Nummer ' || i, 'Lindenstraße ' || i, '10115', 'Berlin' FROM n;
      INSERT INTO orders (id, account_id, session_id, buyer_id, external_id, created_at_remote, payment_status,
                          total_amount, raw_json)
        SELECT id, 1, 1, id, '12-3456-' || id, '2026-03-01 18:00:00', 'paid', )sql" + n + R"sql( * 12.5 + 4.9, '{}'
        FROM buyers;
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < )sql" + n + R"sql()
        INSERT INTO order_items (order_id, sequence_no, external_id, title, quantity, unit_price, sold_at, storage_slot)
        SELECT o.id, (o.id - 1) * )sql" + n + R"sql( + n.i, 'L-' || o.id || '-' || n.i,
               'Meissener Porzellan Kaffeekanne Nr. ' || n.i, 1, '12.50', '2026-03-01 18:10:00', 'Regal ' || (n.i % 9)
        FROM orders o, n;
      INSERT INTO settings (key, value) VALUES ('sender_name', 'Jana Müller'), ('sender_street', 'Hauptstraße 5'),
        ('sender_postal_code', '12345'), ('sender_city', 'Berlin'), ('invoice_tax_mode', 'regular'),
        ('invoice_footer', 'Berliner Sparkasse · IBAN DE12 1005 0000 0123 4567 89');
      COMMIT;)sql";
    if (!c->exec_batch(fill)) std::abort();
    (void)c->exec_batch("ANALYZE");
  }
  ~Shop() {
    app.reset();
    fs::remove_all(dir);
  }
  // Takes the last document back, so that the next iteration issues anew.
  void forget_documents() {
    auto c = app->db().lock();
    (void)c->exec_batch("DELETE FROM documents");
    fs::remove_all(dir / "belege");
  }
};

void IssueInvoice(benchmark::State& state) {
  Shop shop(1, int(state.range(0)));
  for (auto _ : state) {
    {
      auto conn = shop.app->db().lock();
      auto r = pw::documents::issue_document(shop.app->data_dir(), *conn, shop.app->clock(),
                                             pw::documents::DocumentKind::Invoice, std::nullopt, 1, 1);
      if (!r || !r->created) state.SkipWithError("no invoice issued");
    }
    state.PauseTiming();
    shop.forget_documents();
    state.ResumeTiming();
  }
}
BENCHMARK(IssueInvoice)->Arg(5)->Arg(200)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The same rows committed by hand: one documents row and its item links in a
// transaction.
void BaselineDocumentRows(benchmark::State& state) {
  Shop shop(1, int(state.range(0)));
  for (auto _ : state) {
    {
      auto conn = shop.app->db().lock();
      auto tx = pw::db::Transaction::begin(*conn);
      (void)pw::db::execute_sql(*conn,
                                "INSERT INTO documents (kind, number, buyer_id, session_id, order_ids, issued_on, "
                                "total_cents, currency, path) VALUES ('invoice', 'RE-2026-00001', 1, 1, '[]', "
                                "'2026-06-15', 100, 'EUR', '/x.pdf')");
      const int64_t id = conn->last_insert_id();
      (void)pw::db::execute_sql(*conn,
                                "INSERT INTO document_items (document_id, order_item_id) SELECT ?1, id FROM order_items",
                                {id});
      (void)tx->commit();
    }
    state.PauseTiming();
    shop.forget_documents();
    state.ResumeTiming();
  }
}
BENCHMARK(BaselineDocumentRows)->Arg(5)->Arg(200)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The disk's share: a PDF-sized file written and synced to disk the way
// documents are (temporary name, fsync, then into place).
void BaselineSyncedFile(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("parcelwren-bench-file-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string bytes(60 * 1024, 'x');
  for (auto _ : state) {
    if (!pw::system::write_file_replacing(dir / "RE-2026-00001.pdf", bytes)) state.SkipWithError("not written");
  }
  fs::remove_all(dir);
}
BENCHMARK(BaselineSyncedFile)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A one-page A4 PDF with the four fonts and one line of text.
void BaselineOnePagePdf(benchmark::State& state) {
  for (auto _ : state) {
    auto doc = pw::printing::new_pdf_document("x", 210, 297, "x");
    auto fonts = pw::printing::add_pdf_fonts(doc);
    if (!fonts) state.SkipWithError("no fonts");
    pw::printing::pdf_use_text(doc.layer(), "Rechnung RE-2026-00001", 12, 20, 270, fonts->regular);
    auto bytes = pw::printing::finish_pdf(doc);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BaselineOnePagePdf)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void PackingListOfAShow(benchmark::State& state) {
  Shop shop(int(state.range(0)), 4);
  for (auto _ : state) {
    auto r =
        pw::documents::create_packing_list(shop.app->db(), shop.app->data_dir(), shop.app->clock(), 1, std::nullopt);
    if (!r || r->customers != size_t(state.range(0))) state.SkipWithError("no packing list");
    state.PauseTiming();
    fs::remove_all(shop.dir / "packlisten");
    state.ResumeTiming();
  }
}
BENCHMARK(PackingListOfAShow)->Arg(300)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
