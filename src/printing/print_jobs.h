#pragma once
// The print queue's counters. Their JSON form is both the reply of
// print_queue_stats and the payload of the "print-status" event.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json.h"
#include "db/sqlite.h"

namespace pw::printing {

// The queue's figures as the live view's bar of one show reads them (or of
// every show). pending and done are the whole queue's.
struct QueueStats {
  int64_t pending = 0;  // waiting jobs, also those waiting for a retry
  // failed jobs of the show: its sale labels, and the jobs that print no
  // sale (test labels, shipping labels, delivery notes), which are every show's
  int64_t failed = 0;
  int64_t done = 0;
  // the show's items without printed_at that "print all" sees to: not those
  // of cancelled orders (they are to get no label), nor those of sales filed
  // late into the show (they print only when the seller asks by hand)
  int64_t unprinted_items = 0;
};

// All of these run on a connection the caller has locked; a database error
// is AppError::Db.

// Queues the sale label of an order item: the new job id, or none when a
// pending label job for the item exists already (one waiting for a retry
// counts). Done and failed jobs do not stand in the way of a new one.
Result<std::optional<int64_t>> enqueue_item_label(db::Connection& conn, int64_t item_id);

// Queues a delivery note's PDF for the A4 printer; the new job's id.
Result<int64_t> enqueue_delivery_note_job(db::Connection& conn, int64_t document_id, std::string_view pdf_path);

Result<int64_t> count_print_jobs_by_status(db::Connection& conn, std::string_view status);
// The figures of one show, none: of every show (the "print-status" event's).
// The first database error ends it: no partial counts.
Result<QueueStats> queue_stats(db::Connection& conn, std::optional<int64_t> session_id);

// "Print all unprinted" for one show (none: every show): its failed jobs, as
// queue_stats counts them, start again (a cancelled sale's label does not),
// and each of its unprinted items without a waiting label job gets one.
// The number of labels newly queued. Not one transaction: what was done
// before a failing statement stays done.
Result<int64_t> queue_unprinted_labels(db::Connection& conn, std::optional<int64_t> session_id);
// {"pending","failed","done","unprinted_items"} in this order.
Json queue_stats_to_json(const QueueStats& stats);

}  // namespace pw::printing
