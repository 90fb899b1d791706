#include "printing/queue.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <vector>

#include "app/app.h"
#include "core/text.h"
#include "db/access.h"
#include "db/columns.h"
#include "db/settings_store.h"
#include "logging/log.h"
#include "printing/label.h"
#include "printing/print_jobs.h"
#include "printing/print_settings.h"
#include "printing/shipping_label_route.h"
#include "printing/zpl.h"
#include "system/atomic_file.h"
#include "system/pdf_page_box.h"

namespace pw::printing {
namespace {

namespace fs = std::filesystem;
constexpr logging::Target kLog{"printing::queue"};
constexpr int64_t kDefaultBatchIntervalS = 300;
constexpr system::PaperSize kA4{210.0f, 297.0f};
constexpr system::PaperSize kDefaultShippingLabel{105.0f, 148.0f};

// What a tick needs of the print settings, read once under the first lock.
struct TickSettings {
  std::optional<std::string> item_printer, shipping_printer, packing_printer;
  bool zpl = false;
  float width_mm = 0, height_mm = 0;

  // A configured printer counts only when its trimmed name is not empty; the
  // trimmed name is what is printed on and recorded.
  explicit TickSettings(const PrintSettings& s)
      : item_printer(configured_printer(s.printer_item_label)),
        shipping_printer(configured_printer(s.printer_shipping_label)),
        packing_printer(configured_printer(s.printer_packing_list)),
        zpl(s.label_mode == "zpl"),
        width_mm(s.label_width_mm),
        height_mm(s.label_height_mm) {}

  // The printer a job of this kind records when it is done.
  const std::optional<std::string>& recorded_printer(std::string_view kind) const {
    if (kind == "delivery_note") return packing_printer;
    if (kind == "shipping_label") return shipping_printer;
    return item_printer;
  }
};

// ---- batch gate --------------------------------------------------------------

// A signed decimal integer: an optional "+" or "-", then digits only.
std::optional<int64_t> parse_whole_number(std::string_view s) {
  std::string_view digits = s;
  if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  if (s.starts_with('+')) s.remove_prefix(1);  // from_chars takes only the minus
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// batch_interval_min in seconds; an interval beyond the range of seconds
// stops at its bounds, so no setting can stop the queue.
int64_t batch_interval_seconds(db::Connection& conn) {
  const auto minutes = read_setting(conn, "batch_interval_min").and_then([](const std::string& t) {
    return parse_whole_number(t);
  });
  if (!minutes) return kDefaultBatchIntervalS;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
  if (*minutes > kMax / 60) return kMax;
  if (*minutes < kMin / 60) return kMin;
  return *minutes * 60;
}

// In batch mode the queue works once per interval. True when this tick may go on.
bool batch_gate_open(db::Connection& conn, UtcTime now) {
  if (read_setting(conn, "trigger_mode") != "batch") return true;
  const int64_t interval = batch_interval_seconds(conn);
  const auto last = read_setting(conn, "print_last_batch_flush").and_then([](const std::string& t) {
    return parse_timestamp(t);
  });
  if (last && (now - *last).count() < interval) return false;
  // Written before any job is chosen, also when none turns out to be due; a
  // failure here must not hold up printing.
  (void)write_setting(conn, "print_last_batch_flush", format_timestamp(now));
  return true;
}

Result<std::vector<PendingJob>> due_jobs(db::Connection& conn, UtcTime now) {
  auto stmt = conn.cached(
      "SELECT id, kind, ref_id, attempts, payload_path FROM print_jobs "
      "WHERE status = 'pending' AND (next_attempt_at IS NULL OR next_attempt_at <= ?1) "
      "ORDER BY id LIMIT ?2");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all({format_timestamp(now), kPrintBatchSize}); !b) return fail(b.error());
  std::vector<PendingJob> jobs;
  while (true) {
    auto more = stmt->step();
    if (!more) return fail(more.error());
    if (!*more) return jobs;
    db::RowReader r(*stmt);
    jobs.push_back({r.i64(0), r.text(1), r.i64(2), r.i64(3), r.opt_text(4)});
    if (r.error()) return fail(*r.error());
  }
}

// ---- printing one job ----------------------------------------------------------

// What a successful print leaves: the file that was printed and the CUPS job.
struct Printed {
  std::string path;
  int cups_job = 0;
};

// Why an attempt failed, and whether another could do better: a file the
// queue refuses stays refused, so its job fails at once.
struct Failure {
  // Not explicit: any other error of an attempt is one a later attempt may mend.
  Failure(AppError e, bool final_failure = false) : error(std::move(e)), final(final_failure) {}
  AppError error;
  bool final = false;
};
using Attempt = std::expected<Printed, Failure>;

// The file of a job whose file another part wrote; its metadata must be readable.
bool file_present(const fs::path& path) {
  std::error_code ec;
  const auto st = fs::status(path, ec);
  return !ec && fs::exists(st);
}

Result<Printed> print_delivery_note(const PendingJob& job, const TickSettings& settings) {
  if (!job.payload_path)
    return fail(AppError::other("Lieferschein-Auftrag ohne Datei — Beleg bitte erneut erzeugen."));
  const std::string& path = *job.payload_path;
  if (!file_present(path))
    return fail(AppError::other(
        fmt::format("Lieferschein-Datei fehlt: {} — Beleg in Versand/Nach Kunde erneut erzeugen.", path)));
  if (auto ready = check_printer_ready(settings.packing_printer); !ready) return fail(ready.error());
  auto printed = system::print_pdf(settings.packing_printer, path, kA4.width_mm, kA4.height_mm);
  if (!printed) return fail(printed.error());
  return Printed{path, *printed};
}

Attempt print_shipping_label(const PendingJob& job, const TickSettings& settings) {
  if (!job.payload_path)
    return fail(AppError::other("Versandlabel-Auftrag ohne Datei — Label bitte erneut kaufen."));
  const std::string& path = *job.payload_path;
  if (!file_present(path))
    return fail(AppError::other(fmt::format("Label-Datei fehlt: {} — Label bitte erneut laden.", path)));
  const auto& label_printer = settings.shipping_printer;
  // The printer may have changed since the label was queued (a Zebra
  // stopped, a Dymo chosen instead): ZPL sent raw to a printer that prints no
  // ZPL comes out as lines of text or not at all, and the job would count as
  // done.
  if (is_zpl_label_file(path))
    if (auto problem = zpl_label_printer_problem(label_printer)) return fail(AppError::other(*problem));
  if (auto ready = check_printer_ready(label_printer ? label_printer : settings.packing_printer); !ready)
    return fail(ready.error());

  Result<int> printed = 0;
  if (is_zpl_label_file(path)) {
    printed = system::print_zpl_raw(label_printer, path);
  } else if (label_printer) {
    const auto page = shipping_label_page_size(path);
    if (!page) return std::unexpected(Failure(page.error(), true));
    printed = system::print_pdf_cups(*label_printer, path, "Verkaufsetikett", *page, true);
  } else if (settings.packing_printer) {
    printed = system::print_pdf_cups(*settings.packing_printer, path, "Versandlabel", std::nullopt, false);
  } else {
    auto fallback = system::default_printer_name();
    if (!fallback) return fail(fallback.error());
    printed = system::print_pdf_cups(*fallback, path, "Versandlabel", std::nullopt, false);
  }
  if (!printed) return fail(printed.error());
  return Printed{path, *printed};
}

// The fixed record of the test label.
LabelRecord test_label_record(UtcTime now) {
  LabelRecord r;
  r.id = 47;
  r.sequence_no = 47;
  r.sold_at = now;
  r.buyer_username = "testkaeufer_47";
  r.full_name = "Erika Mustermann";
  r.title = "Testetikett – Vintage Teekanne aus Porzellan";
  r.quantity = 1;
  r.unit_price = "87.50";
  r.currency = "EUR";
  r.sold_format = "AUCTION";
  r.session_title = "Testdruck";
  return r;
}

Result<LabelRecord> item_label_record(db::Connection& conn, int64_t item_id) {
  auto row = db::query_optional<LabelRecord>(
      conn,
      "SELECT i.id, i.sequence_no, i.sold_at, b.external_id, b.full_name, i.title, i.quantity, "
      "i.unit_price, coalesce(o.currency, 'EUR'), i.sold_format, s.title "
      "FROM order_items i "
      "JOIN orders o ON o.id = i.order_id "
      "JOIN buyers b ON b.id = o.buyer_id "
      "LEFT JOIN sessions s ON s.id = o.session_id "
      "WHERE i.id = ?1",
      {item_id}, [](const db::Statement& s) {
        LabelRecord r;
        r.id = s.get_i64(0);
        r.sequence_no = s.get_opt_i64(1);
        r.sold_at = s.get_text(2).and_then([](const std::string& t) { return parse_timestamp(t); });
        r.buyer_username = s.get_text(3).value_or("");
        r.full_name = s.get_text(4);
        r.title = s.get_text(5).value_or("");
        r.quantity = s.get_i64(6);
        r.unit_price = s.get_text(7);
        r.currency = s.get_text(8).value_or("EUR");
        r.sold_format = s.get_text(9);
        r.session_title = s.get_text(10);
        return r;
      });
  if (!row) return fail(row.error());
  if (!*row)
    return fail(AppError::other(fmt::format("Position {} existiert nicht mehr — Druckauftrag verworfen.", item_id)));
  return std::move(**row);
}

// Sale labels, the test label and every unknown kind (an item label of the
// order item ref_id).
Result<Printed> print_sale_label(App& app, const PendingJob& job, const TickSettings& settings,
                                 const fs::path& labels, UtcTime now) {
  Result<LabelRecord> record = test_label_record(now);
  if (job.kind != "test_label") {
    auto conn = app.db().lock();
    record = item_label_record(*conn, job.ref_id);
  }
  if (!record) return fail(record.error());

  std::error_code ec;
  fs::create_directories(labels, ec);
  if (ec) return fail(AppError::io(fmt::format("{}: {}", labels.string(), ec.message())));
  if (auto ready = check_printer_ready(settings.item_printer); !ready) return fail(ready.error());

  Result<int> printed = 0;
  fs::path path;
  if (settings.zpl) {
    path = labels / fmt::format("job_{}.zpl", job.id);
    const std::string program = build_label_zpl(*record, settings.width_mm, settings.height_mm);
    if (auto written = system::write_file_replacing(path, program); !written)
      return fail(AppError::io(fmt::format("{}: {}", path.string(), written.error().detail())));
    printed = system::print_zpl_raw(settings.item_printer, path);
  } else {
    path = labels / fmt::format("job_{}.pdf", job.id);
    auto doc = render_item_label_pdf(*record, settings.width_mm, settings.height_mm);
    if (!doc) return fail(doc.error());
    if (auto saved = save_pdf_file(*doc, path); !saved) return fail(saved.error());
    printed = system::print_pdf(settings.item_printer, path, settings.width_mm, settings.height_mm);
  }
  if (!printed) return fail(printed.error());
  return Printed{path.string(), *printed};
}

Attempt print_job(App& app, const PendingJob& job, const TickSettings& settings, const fs::path& labels, UtcTime now) {
  if (job.kind == "delivery_note") return print_delivery_note(job, settings);
  if (job.kind == "shipping_label") return print_shipping_label(job, settings);
  return print_sale_label(app, job, settings, labels, now);
}

// A job taken out of the queue after this tick chose it (the label of a
// cancelled shipment, a discarded draft) is not printed.
Result<bool> still_waiting(db::Connection& conn, int64_t job_id) {
  auto status = db::query_optional<std::optional<std::string>>(
      conn, "SELECT status FROM print_jobs WHERE id = ?1", {job_id},
      [](const db::Statement& st) { return st.get_text(0); });
  if (!status) return fail(status.error());
  return *status && **status == "pending";
}

// ---- recording the outcome ---------------------------------------------------

// The done mark and what the job's row stands for. The done mark comes
// first: once CUPS has the job, nothing may leave it pending.
Status record_success(db::Connection& conn, const PendingJob& job, const Printed& printed,
                      const std::optional<std::string>& printer, UtcTime now) {
  const std::string at = format_timestamp(now);
  auto done = db::execute_sql(conn,
                              "UPDATE print_jobs SET status = 'done', completed_at = ?1, payload_path = ?2, "
                              "printer = ?3, last_error = NULL, attempts = attempts + 1 "
                              "WHERE id = ?4",
                              {at, printed.path, db::opt(printer), job.id});
  if (!done) return fail(done.error());
  if (job.kind == "item_label") {
    auto item = db::execute_sql(conn, "UPDATE order_items SET printed_at = ?1 WHERE id = ?2 AND printed_at IS NULL",
                                {at, job.ref_id});
    if (!item) return fail(item.error());
    // An order counts as printed once its last unprinted item is; a packed
    // or shipped order keeps its state.
    auto order = db::execute_sql(conn,
                                 "UPDATE orders SET status = 'printed' "
                                 "WHERE status = 'new' "
                                 "AND id = (SELECT order_id FROM order_items WHERE id = ?1) "
                                 "AND NOT EXISTS (SELECT 1 FROM order_items x "
                                 "WHERE x.order_id = orders.id AND x.printed_at IS NULL)",
                                 {job.ref_id});
    if (!order) return fail(order.error());
  } else if (job.kind == "shipping_label") {
    auto shipment = db::execute_sql(
        conn, "UPDATE shipments SET status = 'printed' WHERE id = ?1 AND status = 'purchased'", {job.ref_id});
    if (!shipment) return fail(shipment.error());
  }
  return {};
}

Status record_failure(db::Connection& conn, const PendingJob& job, const Failure& failure, UtcTime now) {
  const AppError& error = failure.error;
  const int64_t attempts = job.attempts + 1;
  if (attempts < kMaxPrintAttempts && !failure.final) {
    const std::string next = format_timestamp(now + retry_delay(job.attempts));
    auto r = db::execute_sql(conn,
                             "UPDATE print_jobs SET attempts = ?1, last_error = ?2, next_attempt_at = ?3 WHERE id = ?4",
                             {attempts, error.text(), next, job.id});
    if (!r) return fail(r.error());
    return {};
  }
  auto r = db::execute_sql(conn,
                           "UPDATE print_jobs SET status = 'failed', attempts = ?1, last_error = ?2 WHERE id = ?3",
                           {attempts, error.text(), job.id});
  if (!r) return fail(r.error());
  return {};
}

}  // namespace

std::chrono::seconds retry_delay(int64_t attempts_before) {
  using std::chrono::seconds;
  if (attempts_before <= 0) return seconds(5);
  if (attempts_before == 1) return seconds(15);
  if (attempts_before == 2) return seconds(60);
  return seconds(180);
}

Status check_printer_ready(const std::optional<std::string>& printer) {
  if (!printer) return {};
  const system::PrinterStatus status = system::query_printer_status(*printer);
  if (status.problem) return fail(AppError::other(fmt::format("Drucker „{}“: {}", *printer, *status.problem)));
  return {};
}

Result<system::PaperSize> shipping_label_page_size(const fs::path& path) {
  // Only the box the file declares counts: a viewer's stand-in for a missing
  // one (US Letter) would print the label on a sheet twice its size.
  const auto page = system::declared_first_page_size(path);
  if (!page)
    return fail(AppError::other(fmt::format(
        "{} Label bitte erneut laden; hilft das nicht, das Label bei Sendcloud öffnen und von dort drucken.",
        page.error().text())));
  if (*page && (*page)->width_mm > 10 && (*page)->height_mm > 10) return **page;
  return kDefaultShippingLabel;
}

Result<int64_t> process_print_queue(App& app, std::stop_token stop) {
  const Clock& clock = app.clock();
  const fs::path labels = app.data_dir() / "labels";
  std::vector<PendingJob> jobs;
  std::optional<TickSettings> settings;
  {
    auto conn = app.db().lock();
    const UtcTime now = clock.now_seconds();
    if (!batch_gate_open(*conn, now)) return 0;
    auto due = due_jobs(*conn, now);
    if (!due) return fail(due.error());
    jobs = std::move(*due);
    settings.emplace(load_print_settings(*conn));
  }
  if (jobs.empty()) return 0;

  int64_t taken = 0;
  for (const PendingJob& job : jobs) {
    if (stop.stop_requested()) break;  // the rest stay pending for the next start
    {
      auto conn = app.db().lock();
      auto waiting = still_waiting(*conn, job.id);
      if (!waiting) return fail(waiting.error());
      if (!*waiting) continue;
    }
    ++taken;
    auto printed = print_job(app, job, *settings, labels, clock.now_seconds());
    if (printed) {
      {
        auto conn = app.db().lock();
        if (auto recorded =
                record_success(*conn, job, *printed, settings->recorded_printer(job.kind), clock.now_seconds());
            !recorded)
          return fail(recorded.error());
      }
      logging::info(kLog, "Druckqueue: Auftrag {} gedruckt (CUPS-Auftrag {})", job.id, printed->cups_job);
      continue;
    }
    logging::warn(kLog, "Druckqueue: Auftrag {} fehlgeschlagen: {}", job.id, printed.error().error.text());
    auto conn = app.db().lock();
    if (auto recorded = record_failure(*conn, job, printed.error(), clock.now_seconds()); !recorded)
      return fail(recorded.error());
  }

  Result<QueueStats> stats = QueueStats{};
  {
    auto conn = app.db().lock();
    stats = queue_stats(*conn, std::nullopt);
  }
  if (!stats) return fail(stats.error());
  app.emit("print-status", queue_stats_to_json(*stats));
  return taken;
}

void print_queue_worker(App& app, std::stop_token stop) {
  while (!stop.stop_requested()) {
    try {
      if (auto tick = process_print_queue(app, stop); !tick)
        logging::error(kLog, "Druckqueue: {}", tick.error().text());
    } catch (const std::exception& e) {
      // A tick that broke down is reported and the queue goes on.
      logging::error(kLog, "Druckqueue: Durchlauf abgebrochen ({})", e.what());
    }
    if (!pause_unless_stopped(stop, kPauseBetweenTicks)) return;
  }
}

void start_print_queue(App& app) {
  app.start_background([&app](std::stop_token stop) { print_queue_worker(app, std::move(stop)); });
}

}  // namespace pw::printing
