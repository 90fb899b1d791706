#include "printing/print_jobs.h"

#include "db/access.h"

namespace pw::printing {
namespace {

Result<int64_t> count(db::Connection& conn, std::string_view sql, const db::Params& params) {
  auto n = db::query_optional<int64_t>(conn, sql, params, [](const db::Statement& s) { return s.get_i64(0); });
  if (!n) return fail(n.error());
  return n->value_or(0);
}

}  // namespace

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

Result<QueueStats> queue_stats(db::Connection& conn) {
  QueueStats q;
  auto unprinted = count(conn,
                         "SELECT count(*) FROM order_items i JOIN orders o ON o.id = i.order_id "
                         "WHERE i.printed_at IS NULL AND o.payment_status != 'cancelled'",
                         {});
  if (!unprinted) return fail(unprinted.error());
  q.unprinted_items = *unprinted;
  const std::pair<std::string_view, int64_t*> by_status[] = {
      {"pending", &q.pending}, {"failed", &q.failed}, {"done", &q.done}};
  for (auto [status, field] : by_status) {
    auto n = count_print_jobs_by_status(conn, status);
    if (!n) return fail(n.error());
    *field = *n;
  }
  return q;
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
