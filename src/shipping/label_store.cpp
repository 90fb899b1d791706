/*
 * Brings a bought label from Sendcloud onto disk and from there into the print queue. The shipment
 * row holds the file's path and format or the text of the last error, and a print job points at
 * the same file. Functions that take the App lock the database themselves, while those that take a
 * Connection work under the caller's lock.
 */
#include "shipping/label_store.h"

#include <fmt/format.h>

#include <filesystem>

#include "app/app.h"
#include "core/text.h"
#include "db/access.h"
#include "logging/log.h"
#include "printing/shipping_label_route.h"
#include "shipping/label_validity.h"
#include "system/atomic_file.h"

namespace pw::shipping {
namespace {

namespace fs = std::filesystem;
constexpr logging::Target kLog{"shipping::labels"};

}  // namespace

// An absent text compares unequal to "zpl" and so gives PDF.
LabelFormat label_format_from(const std::optional<std::string>& text) {
  return text == "zpl" ? LabelFormat::Zpl : LabelFormat::Pdf;
}

LabelFormat shipping_label_format(const std::optional<std::string>& asked, const printing::PrintSettings& settings) {
  // An explicit choice wins without a look at the printer: "pdf" stays PDF even where the printer
  // takes ZPL.
  if (asked) return label_format_from(asked);
  return printing::shipping_label_takes_zpl(settings) ? LabelFormat::Zpl : LabelFormat::Pdf;
}

Result<QueuedLabel> queue_stored_label(App& app, int64_t shipment_id, const std::string& path,
                                       const printing::PrintSettings& settings) {
  // Settled before the lock is taken. A problem is a successful result with an empty job, so
  // callers must look at print_problem as well as at the error.
  if (auto problem = printing::shipping_label_print_problem(settings, printing::is_zpl_label_file(path))) {
    logging::warn(kLog, "Label für Sendung {} nicht in die Druckqueue gestellt: {}", shipment_id, *problem);
    return QueuedLabel{.print_problem = std::move(problem)};
  }
  auto conn = app.db().lock();
  auto job = enqueue_shipping_label_job(*conn, shipment_id, path);
  if (!job) return fail(job.error());
  return QueuedLabel{.job = *job};
}

Result<int64_t> enqueue_shipping_label_job(db::Connection& conn, int64_t shipment_id, std::string_view path) {
  // In the same statement as the check: a cancellation that ended since the
  // caller looked cannot slip a void label into the queue.
  auto inserted = db::execute_sql(conn,
                                  "INSERT INTO print_jobs (kind, ref_id, payload_path) SELECT 'shipping_label', ?1, ?2 "
                                  "WHERE EXISTS (SELECT 1 FROM shipments WHERE id = ?1 AND status != 'cancelled' "
                                  "AND cancel_requested = 0)",
                                  {shipment_id, std::string(path)});
  if (!inserted) return fail(inserted.error());
  // One row means the EXISTS test held, and the id is read on the same connection before another
  // insert can change it. With zero rows the state is loaded only to explain the refusal.
  if (*inserted == 1) return conn.last_insert_id();
  auto state = load_label_state(conn, shipment_id);
  if (!state) return fail(state.error());
  // A missing row gives no refusal text, so the message below falls back to the shipment that no
  // longer exists.
  const auto refusal =
      *state ? void_label_refusal((*state)->status, (*state)->cancel_mark, LabelUse::Print) : std::nullopt;
  return fail(refusal.value_or(AppError::other("Sendung existiert nicht (mehr).")));
}

Status drop_waiting_label_jobs(db::Connection& conn, int64_t shipment_id) {
  auto dropped = db::execute_sql(
      conn, "DELETE FROM print_jobs WHERE kind = 'shipping_label' AND ref_id = ?1 AND status IN ('pending', 'failed')",
      {shipment_id});
  if (!dropped) return fail(dropped.error());
  return {};
}

Status record_label_error(App& app, int64_t shipment_id, const AppError& error) {
  auto conn = app.db().lock();
  auto r = db::execute_sql(*conn, "UPDATE shipments SET label_error = ?1 WHERE id = ?2",
                           {clip_text(error.text(), kStoredOutsideChars), shipment_id});
  if (!r) return fail(r.error());
  return {};
}

Result<std::string> fetch_and_store_label(App& app, const SendcloudClient& client, int64_t shipment_id,
                                          std::string_view parcel_id, LabelFormat format) {
  auto bytes = download_sendcloud_label(client, parcel_id, format);
  if (!bytes) {
    logging::warn(kLog, "Label für Sendung {} (Paket {}) nicht geladen: {}", shipment_id, parcel_id,
                  bytes.error().text());
    // Runs while this function holds no lock, because record_label_error takes it itself. If the
    // recording fails, that error is returned in place of the download's.
    if (auto recorded = record_label_error(app, shipment_id, bytes.error()); !recorded) return fail(recorded.error());
    return fail(bytes.error());
  }
  const fs::path dir = app.data_dir() / "labels";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(AppError::io(fmt::format("{}: {}", dir.string(), ec.message())));
  // The name depends only on id and format, so a repeated download replaces its file: shipment 7
  // has versand_7.pdf or versand_7.zpl.
  const fs::path file = dir / fmt::format("versand_{}.{}", shipment_id, label_format_text(format));
  // The file comes before the row: if the write fails, the row keeps its old path and format.
  if (auto written = system::write_file_replacing(file, *bytes); !written) return fail(written.error());
  const std::string path = repair_utf8(file.string());
  // Locked only now, so that neither the download nor the disk write keeps other database users
  // waiting.
  auto conn = app.db().lock();
  auto updated = db::execute_sql(
      *conn, "UPDATE shipments SET label_path = ?1, label_format = ?2, label_error = NULL WHERE id = ?3",
      {path, std::string(label_format_text(format)), shipment_id});
  if (!updated) return fail(updated.error());
  return path;
}

}  // namespace pw::shipping
