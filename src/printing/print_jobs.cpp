/*
 * Keeps the print queue in the print_jobs table: adds jobs, counts them by status and brings
 * failed ones back. Two shared SQL conditions, one for unprinted items and one for jobs of a show,
 * are built into both the counting and the bulk statements, so the figures of queue_stats and the
 * work of queue_unprinted_labels follow the same selection. The bulk path revives failed jobs,
 * then lists the items still lacking a pending label job, then passes each one to
 * enqueue_item_label. The first database error ends a call and is handed back.
 */
#include "printing/print_jobs.h"

#include <fmt/format.h>

#include <vector>

#include "db/access.h"

namespace pw::printing {
namespace {

// ?1 is the show (NULL: every show) in the statements below.

// The show's items without a label that "print all" sees to.
constexpr std::string_view kUnprintedOfShow =
    "FROM order_items i JOIN orders o ON o.id = i.order_id\n"
    "WHERE i.printed_at IS NULL AND o.payment_status != 'cancelled' AND o.filed_late = 0\n"
    "AND (?1 IS NULL OR o.session_id = ?1)";

// A job of the show: a sale label of one of its items, or a job that prints
// no sale.
constexpr std::string_view kJobOfShow =
    "(?1 IS NULL OR print_jobs.kind != 'item_label' OR EXISTS (SELECT 1 FROM order_items i\n"
    "JOIN orders o ON o.id = i.order_id WHERE i.id = print_jobs.ref_id AND o.session_id = ?1))";

// The conditions are constexpr, so these strings can be built at static initialisation without
// depending on the order of other files.
const std::string kCountUnprinted = fmt::format("SELECT count(*) {}", kUnprintedOfShow);
const std::string kCountFailed =
    fmt::format("SELECT count(*) FROM print_jobs WHERE status = 'failed' AND {}", kJobOfShow);
// The kind test inside NOT matters because ref_id means different things per kind: a delivery note
// with ref_id 7 must not stay failed just because order item 7 belongs to a cancelled order.
const std::string kReviveFailed = fmt::format(
    "UPDATE print_jobs SET status = 'pending', attempts = 0, next_attempt_at = NULL, last_error = NULL\n"
    "WHERE status = 'failed' AND {}\n"
    "AND NOT (kind = 'item_label' AND EXISTS (SELECT 1 FROM order_items i JOIN orders o ON o.id = i.order_id\n"
    "WHERE i.id = print_jobs.ref_id AND o.payment_status = 'cancelled'))",
    kJobOfShow);
// Only a pending job rules an item out. An item whose label job is done but whose printed_at is
// still NULL is listed again.
const std::string kUnprintedWithoutJob = fmt::format(
    "SELECT i.id {}\n"
    "AND NOT EXISTS (SELECT 1 FROM print_jobs p\n"
    "WHERE p.kind = 'item_label' AND p.ref_id = i.id AND p.status = 'pending')",
    kUnprintedOfShow);

// The result has two layers, an error or an optional row; a missing row counts as 0.
Result<int64_t> count(db::Connection& conn, std::string_view sql, const db::Params& params) {
  auto n = db::query_optional<int64_t>(conn, sql, params, [](const db::Statement& s) { return s.get_i64(0); });
  if (!n) return fail(n.error());
  return n->value_or(0);
}

}  // namespace

// Looking and inserting are two statements, so the caller's lock is what keeps two callers from
// both finding nothing and queueing the same item twice.
Result<std::optional<int64_t>> enqueue_item_label(db::Connection& conn, int64_t item_id) {
  auto pending = db::query_optional<int64_t>(
      conn, "SELECT id FROM print_jobs WHERE kind = 'item_label' AND ref_id = ?1 AND status = 'pending'", {item_id},
      [](const db::Statement& s) { return s.get_i64(0); });
  if (!pending) return fail(pending.error());
  if (*pending) return std::optional<int64_t>{};
  auto inserted = db::execute_sql(conn, "INSERT INTO print_jobs (kind, ref_id) VALUES ('item_label', ?1)", {item_id});
  if (!inserted) return fail(inserted.error());
  return std::optional<int64_t>{conn.last_insert_id()};
}

// Here ref_id holds the document's id, not an order item's. Nothing looks for an existing job, so
// two calls queue two.
Result<int64_t> enqueue_delivery_note_job(db::Connection& conn, int64_t document_id, std::string_view pdf_path) {
  auto inserted = db::execute_sql(
      conn, "INSERT INTO print_jobs (kind, ref_id, payload_path) VALUES ('delivery_note', ?1, ?2)",
      {document_id, std::string(pdf_path)});
  if (!inserted) return fail(inserted.error());
  return conn.last_insert_id();
}

Result<int64_t> count_print_jobs_by_status(db::Connection& conn, std::string_view status) {
  return count(conn, "SELECT count(*) FROM print_jobs WHERE status = ?1", {std::string(status)});
}

Result<QueueStats> queue_stats(db::Connection& conn, std::optional<int64_t> session_id) {
  QueueStats q;
  const db::Params show = {db::opt(session_id)};
  const std::pair<std::string_view, int64_t*> of_show[] = {{kCountUnprinted, &q.unprinted_items},
                                                           {kCountFailed, &q.failed}};
  for (auto [sql, field] : of_show) {
    auto n = count(conn, sql, show);
    if (!n) return fail(n.error());
    *field = *n;
  }
  const std::pair<std::string_view, int64_t*> of_queue[] = {{"pending", &q.pending}, {"done", &q.done}};
  for (auto [status, field] : of_queue) {
    auto n = count_print_jobs_by_status(conn, status);
    if (!n) return fail(n.error());
    *field = *n;
  }
  return q;
}

Result<int64_t> queue_unprinted_labels(db::Connection& conn, std::optional<int64_t> session_id) {
  const db::Params show = {db::opt(session_id)};
  // An item whose failed job comes back is covered by it and gets no second one.
  if (auto revived = db::execute_sql(conn, kReviveFailed, show); !revived) return fail(revived.error());
  // The ids are collected before anything is queued, because each insert changes print_jobs, the
  // table this SELECT is reading.
  std::vector<int64_t> items;
  auto listed = db::for_each_row(conn, kUnprintedWithoutJob, show,
                                 [&](const db::Statement& s) { items.push_back(s.get_i64(0)); });
  if (!listed) return fail(listed.error());
  int64_t queued = 0;
  for (int64_t item : items) {
    auto job = enqueue_item_label(conn, item);
    if (!job) return fail(job.error());
    // Revived jobs are not counted: with two failed jobs brought back and three items newly
    // queued, the answer is 3.
    if (*job) ++queued;
  }
  return queued;
}

Json queue_stats_to_json(const QueueStats& stats) {
  return JsonObject(4)
      .add("pending", stats.pending)
      .add("failed", stats.failed)
      .add("done", stats.done)
      .add("unprinted_items", stats.unprinted_items)
      .take();
}

}  // namespace pw::printing
