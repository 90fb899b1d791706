/*
 * Lists the sales sessions with their figures and renames single ones. The counts come from
 * subqueries of one SELECT, while the revenue is added up here in whole cents from a second query
 * and matched to the rows by session id. Both queries run under one hold of the lock, and the JSON
 * is built after it is released.
 */
#include "commands/sessions.h"

#include <unordered_map>
#include <vector>

#include "app/app.h"
#include "commands/record_json.h"
#include "core/money.h"
#include "core/text.h"
#include "db/access.h"
#include "db/columns.h"

namespace pw::commands {
namespace {

// load_sessions reads these columns by position. Separate subqueries keep the counts independent:
// in a plain join an order with three items would count as three orders. DISTINCT counts a buyer
// with several orders once and skips NULL, and the id settles the order of sessions with equal
// start times.
constexpr std::string_view kSessionsSql =
    "SELECT s.id, s.title, s.started_at, s.ended_at,\n"
    "  (SELECT count(*) FROM orders o WHERE o.session_id = s.id),\n"
    "  (SELECT count(*) FROM order_items i JOIN orders o ON i.order_id = o.id WHERE o.session_id = s.id),\n"
    "  (SELECT count(DISTINCT o.buyer_id) FROM orders o WHERE o.session_id = s.id),\n"
    "  (SELECT count(*) FROM orders o WHERE o.session_id = s.id AND o.payment_status = 'cancelled')\n"
    "FROM sessions s\n"
    "ORDER BY s.started_at DESC, s.id DESC";

// One pass over the orders instead of one query per session.
constexpr std::string_view kRevenueSql =
    "SELECT session_id, total_amount FROM orders WHERE session_id IS NOT NULL AND payment_status != 'cancelled'";

Result<std::vector<SessionRow>> load_sessions(db::Connection& conn) {
  std::vector<SessionRow> sessions;
  auto s = db::for_each_read(conn, kSessionsSql, {}, [&](db::RowReader& r) {
    SessionRow row;
    row.id = r.i64(0);
    row.title = r.text(1);
    row.started_at = r.text(2);
    row.ended_at = r.opt_text(3);
    row.order_count = r.i64(4);
    row.item_count = r.i64(5);
    row.buyer_count = r.i64(6);
    row.cancelled_orders = r.i64(7);
    sessions.push_back(std::move(row));
  });
  if (!s) return fail(s.error());

  // A total that is not text (never written by the program) is left out of
  // the sum rather than failing the whole list.
  std::unordered_map<int64_t, int64_t> cents;
  auto stmt = conn.cached(kRevenueSql);
  if (!stmt) return fail(stmt.error());
  while (true) {
    // A step has three outcomes: an error, false after the last row, or true with a row to read.
    // The error must be ruled out before the value is looked at.
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    // A session's first amount starts from 0, as operator[] creates the entry. Orders of 12.50 and
    // 7.50 in session 3 bring cents[3] to 1250 and then 2000.
    if (auto amount = stmt->get_text(1)) cents[stmt->get_i64(0)] += parse_amount(*amount);
  }
  for (auto& session : sessions) {
    // A session with no counted orders has no entry and shows the text for 0 cents.
    auto it = cents.find(session.id);
    session.revenue = format_cents_decimal(it == cents.end() ? 0 : it->second);
  }
  return sessions;
}

}  // namespace

Json to_json(const SessionRow& s) {
  return JsonObject(10)
      .add("id", s.id)
      .add("title", s.title)
      .add("started_at", s.started_at)
      .add("ended_at", s.ended_at)
      .add("order_count", s.order_count)
      .add("item_count", s.item_count)
      .add("buyer_count", s.buyer_count)
      .add("revenue", s.revenue)
      .add("currency", s.currency)
      .add("cancelled_orders", s.cancelled_orders)
      .take();
}

// The views point at string literals, so they stay valid for the whole run.
SessionQueries session_queries() { return {kSessionsSql, kRevenueSql}; }

CommandResult list_sessions(App& app, const Args&) {
  Result<std::vector<SessionRow>> sessions;
  {
    auto conn = app.db().lock();
    sessions = load_sessions(*conn);
  }
  if (!sessions) return fail(sessions.error());
  return list_json(*sessions);
}

CommandResult rename_session(App& app, const Args& args) {
  const int64_t session_id = args.i64("sessionId");
  // Trimmed before it is measured, so a name of nothing but blanks has length 0 and is refused.
  const std::string title(trim_unicode(args.text("title")));
  const size_t length = char_count(title);
  if (length == 0 || length > 80) return fail(AppError::other("Name muss 1 bis 80 Zeichen lang sein."));
  auto conn = app.db().lock();
  auto changed = db::execute_sql(*conn, "UPDATE sessions SET title = ?1 WHERE id = ?2", {title, session_id});
  if (!changed) return fail(changed.error());
  // An UPDATE that matches no row is no SQL error; the count of 0 is what reveals an unknown id.
  if (*changed == 0) return fail(AppError::other("Session nicht gefunden."));
  return Json(nullptr);
}

}  // namespace pw::commands
