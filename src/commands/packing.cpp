#include "commands/packing.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include "app/app.h"
#include "core/text.h"
#include "core/time_text.h"
#include "db/access.h"
#include "documents/issuing.h"
#include "printing/print_jobs.h"
#include "printing/print_settings.h"
#include "shipping/parcel_weight.h"

namespace pw::commands {

namespace pack_sql {
// Among several items with the same running number (several sessions), the
// selected buyer's item wins, then the one of the newest session.
const std::string_view kItemBySequence =
    "SELECT i.id, i.sequence_no, i.title, o.buyer_id, b.external_id, o.session_id, i.packed_at, o.payment_status "
    "FROM order_items i JOIN orders o ON o.id = i.order_id JOIN buyers b ON b.id = o.buyer_id "
    "WHERE i.sequence_no = ?1 AND (?2 IS NULL OR o.session_id = ?2) "
    "ORDER BY (o.buyer_id = coalesce(?3, -1)) DESC, o.session_id DESC LIMIT 1";
const std::string_view kItemById =
    "SELECT i.id, i.sequence_no, i.title, o.buyer_id, b.external_id, o.session_id, i.packed_at, o.payment_status "
    "FROM order_items i JOIN orders o ON o.id = i.order_id JOIN buyers b ON b.id = o.buyer_id "
    "WHERE i.id = ?1";
// A row when the buyer still has something to pack: an open item, or a
// packed one that no shipment holds yet. Deferred items wait for a later
// parcel, and items of cancelled orders go into none. The unary plus keeps
// the planner on the buyer's orders, as in kFinishItems.
const std::string_view kStillToPack =
    "SELECT 1 FROM order_items i JOIN orders o ON o.id = i.order_id "
    "WHERE o.buyer_id = ?1 AND (?2 IS NULL OR o.session_id = ?2) AND o.payment_status != 'cancelled' "
    "AND i.deferred_at IS NULL AND +i.shipment_id IS NULL LIMIT 1";
const std::string_view kProgress =
    "SELECT count(*), sum(i.packed_at IS NOT NULL), sum(i.packed_at IS NULL AND i.deferred_at IS NOT NULL) "
    "FROM order_items i JOIN orders o ON o.id = i.order_id "
    "WHERE o.buyer_id = ?1 AND (?2 IS NULL OR o.session_id = ?2) AND o.payment_status != 'cancelled'";
// The unary plus keeps the planner off idx_items_shipment: "shipment_id IS
// NULL" matches every unshipped item of every buyer, while the buyer's orders
// are a handful.
const std::string_view kFinishItems =
    "SELECT i.id, i.order_id FROM order_items i JOIN orders o ON o.id = i.order_id "
    "WHERE o.buyer_id = ?1 AND (?2 IS NULL OR o.session_id = ?2) AND i.packed_at IS NOT NULL "
    "AND i.deferred_at IS NULL AND +i.shipment_id IS NULL AND o.payment_status != 'cancelled'";
// The packed items that finishing leaves out because their order is cancelled.
const std::string_view kFinishCancelled =
    "SELECT count(*) FROM order_items i JOIN orders o ON o.id = i.order_id "
    "WHERE o.buyer_id = ?1 AND (?2 IS NULL OR o.session_id = ?2) AND i.packed_at IS NOT NULL "
    "AND i.deferred_at IS NULL AND +i.shipment_id IS NULL AND o.payment_status = 'cancelled'";
}  // namespace pack_sql

namespace {

constexpr std::string_view kMarkPacked = "UPDATE order_items SET packed_at = ?1, deferred_at = NULL WHERE id = ?2";
constexpr std::string_view kUnmarkPacked = "UPDATE order_items SET packed_at = NULL WHERE id = ?1";
constexpr std::string_view kMarkDeferred = "UPDATE order_items SET deferred_at = ?1, packed_at = NULL WHERE id = ?2";
constexpr std::string_view kUnmarkDeferred = "UPDATE order_items SET deferred_at = NULL WHERE id = ?1";
constexpr std::string_view kSessionTitle = "SELECT title FROM sessions WHERE id = ?1";

constexpr std::string_view kInsertShipment =
    "INSERT INTO shipments (buyer_id, session_id, weight_kg, status) VALUES (?1, ?2, ?3, 'draft')";
constexpr std::string_view kLinkItem = "UPDATE order_items SET shipment_id = ?1 WHERE id = ?2";
// An order is packed once every one of its items has a packed time; orders
// already further along keep their status.
constexpr std::string_view kOrderPacked =
    "UPDATE orders SET status = 'packed' WHERE id = ?1 AND status IN ('new', 'printed') "
    "AND NOT EXISTS (SELECT 1 FROM order_items x WHERE x.order_id = ?1 AND x.packed_at IS NULL)";

constexpr std::string_view kNothingToShip = "Keine gepackten Positionen ohne Sendung — erst scannen oder abhaken.";
constexpr std::string_view kOnlyCancelled =
    "Nur Positionen stornierter Bestellungen gepackt — sie kommen in keine Sendung. Bitte zurück ins Lager legen.";

// Orders that should not go out as they stand. A scan of one of their items
// warns instead of packing; the seller packs it anyway by scanning it once
// more (or confirming), and the packed message still names the state.
struct PaymentHold {
  std::string_view payment_status;
  std::string_view warning;  // after the running number
  std::string_view packed_note;
};
constexpr std::array<PaymentHold, 3> kPaymentHolds = {{
    {"cancelled", " ist storniert — nicht packen! Trotzdem packen: noch einmal scannen.", "storniert"},
    {"cancel_requested",
     ": Der Käufer hat die Stornierung beantragt — erst bei eBay entscheiden. Trotzdem packen: noch einmal scannen.",
     "Storno beantragt"},
    {"pending", " ist noch unbezahlt — erst die Zahlung abwarten. Trotzdem packen: noch einmal scannen.", "unbezahlt"},
}};

const PaymentHold* payment_hold(std::string_view payment_status) {
  auto it = std::ranges::find(kPaymentHolds, payment_status, &PaymentHold::payment_status);
  return it == kPaymentHolds.end() ? nullptr : &*it;
}

// Maps the eight columns of the item lookups, in ScannedItem's field order.
Result<std::optional<ScannedItem>> query_scanned_item(db::Connection& conn, std::string_view sql,
                                                      const db::Params& params) {
  return db::query_optional<ScannedItem>(conn, sql, params, [](const db::Statement& s) {
    return ScannedItem{s.get_i64(0),          s.get_opt_i64(1), s.get_text(2).value_or(""), s.get_i64(3),
                       s.get_text(4).value_or(""), s.get_opt_i64(5), s.get_text(6), s.get_text(7).value_or("")};
  });
}

// "einer anderen Session" when the item has no session or its title cannot be read.
std::string session_title(db::Connection& conn, std::optional<int64_t> session_id) {
  if (session_id) {
    auto title = db::query_optional<std::optional<std::string>>(
        conn, kSessionTitle, {*session_id}, [](const db::Statement& s) { return s.get_text(0); });
    if (title && *title && **title) return ***title;
  }
  return "einer anderen Session";
}

// A scan code after normalising: the number, and whether it names a running
// number (else an item id).
struct ScanCode {
  int64_t number;
  bool is_sequence;
};

// None when the code is no plain number (the scan is then unknown).
Result<std::optional<ScanCode>> parse_scan_code(std::string_view trimmed) {
  std::string_view digits = trimmed;
  while (digits.starts_with('#')) digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
    return std::optional<ScanCode>{};
  int64_t number = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (ec != std::errc() || end != digits.data() + digits.size())
    return fail(AppError::other("Code ist keine gültige Nummer."));
  // Sale labels carry the running number; long codes without "#" are item ids.
  const bool is_sequence = trimmed.starts_with('#') || digits.size() < 8;
  return std::optional<ScanCode>{ScanCode{number, is_sequence}};
}

Result<std::optional<PackProgress>> progress_if(db::Connection& conn, std::optional<int64_t> buyer_id,
                                                std::optional<int64_t> session_id) {
  if (!buyer_id) return std::optional<PackProgress>{};
  auto p = load_pack_progress(conn, *buyer_id, session_id);
  if (!p) return fail(p.error());
  return std::optional<PackProgress>{*p};
}

// A shown buyer holds the station until the parcel is made: while it has
// something to pack, another buyer's item is a hard stop; once it has not,
// the next parcel's first scan is judged as if no buyer were shown (and the
// page opens the item's buyer).
Result<bool> holds_station(db::Connection& conn, int64_t buyer_id, std::optional<int64_t> session_id) {
  auto busy = db::query_optional<int64_t>(conn, pack_sql::kStillToPack, {buyer_id, db::opt(session_id)},
                                          [](const db::Statement& s) { return s.get_i64(0); });
  if (!busy) return fail(busy.error());
  return busy->has_value();
}

Result<PackScanResult> scan_locked(db::Connection& conn, std::optional<int64_t> session_id,
                                   std::optional<int64_t> buyer_id, std::string_view code, bool confirmed) {
  const std::string_view trimmed = trim_unicode(code);
  auto parsed = parse_scan_code(trimmed);
  if (!parsed) return fail(parsed.error());

  std::optional<ScannedItem> found;
  if (*parsed) {
    const ScanCode& sc = **parsed;
    auto item = sc.is_sequence
                    ? query_scanned_item(conn, pack_sql::kItemBySequence, {sc.number, db::opt(session_id), db::opt(buyer_id)})
                    : query_scanned_item(conn, pack_sql::kItemById, {sc.number});
    if (!item) return fail(item.error());
    found = std::move(*item);
  }

  PackScanResult r;
  if (!found) {
    r.status = PackScanStatus::unknown;
    r.message = fmt::format("Unbekannter Code „{}“ — kein Artikel mit dieser Nummer.", trimmed);
    auto p = progress_if(conn, buyer_id, session_id);
    if (!p) return fail(p.error());
    r.progress = *p;
    return r;
  }

  ScannedItem& item = *found;
  const std::string tag = format_sequence_tag(item.sequence_no);
  std::optional<int64_t> progress_buyer = item.buyer_id;
  const bool other_session = session_id && item.session_id != session_id;
  bool stop = false;
  if (!other_session && buyer_id && item.buyer_id != *buyer_id) {
    auto held = holds_station(conn, *buyer_id, session_id);
    if (!held) return fail(held.error());
    stop = *held;
  }
  if (other_session) {
    r.status = PackScanStatus::wrong_session;
    r.message = fmt::format("{} gehört zu „{}“ — oben rechts die Session wechseln (oder „Alle Sessions“).", tag,
                            session_title(conn, item.session_id));
    progress_buyer = buyer_id;
  } else if (stop) {
    r.status = PackScanStatus::wrong_customer;
    r.message = fmt::format("STOPP — {} gehört zu {}, nicht zu diesem Kunden!", tag, item.buyer_username);
    progress_buyer = buyer_id;
  } else if (const PaymentHold* hold = payment_hold(item.payment_status); item.packed_at) {
    r.status = PackScanStatus::already_packed;
    r.message = hold ? fmt::format("{} ist bereits gepackt — Bestellung {}.", tag, hold->packed_note)
                     : fmt::format("{} ist bereits gepackt.", tag);
  } else if (hold && !confirmed) {
    r.status = PackScanStatus::needs_confirmation;
    r.message = fmt::format("{}{}", tag, hold->warning);
  } else {
    const std::string now = now_timestamp();
    // A deferred item that is scanned goes into the parcel after all.
    if (auto w = db::execute_sql(conn, kMarkPacked, {now, item.id}); !w) return fail(w.error());
    item.packed_at = now;
    r.status = PackScanStatus::ok;
    r.message = hold ? fmt::format("{} gepackt ({}) — {}", tag, hold->packed_note, item.title)
                     : fmt::format("{} gepackt — {}", tag, item.title);
  }
  // Read after the write, so an ok scan counts the item just packed.
  auto p = progress_if(conn, progress_buyer, session_id);
  if (!p) return fail(p.error());
  r.progress = *p;
  r.item = std::move(item);
  return r;
}

// Setting one mark clears the other; clearing one leaves the other alone.
CommandResult set_mark(App& app, int64_t item_id, bool on, std::string_view set_sql, std::string_view clear_sql) {
  auto conn = app.db().lock();
  auto r = on ? db::execute_sql(*conn, set_sql, {now_timestamp(), item_id}) : db::execute_sql(*conn, clear_sql, {item_id});
  if (!r) return fail(r.error());
  return Json(nullptr);
}

// The delivery note that the setting delivery_note_auto asks for when a buyer
// is finished: issued for the new shipment at "create", and queued for the A4
// printer as well at "print". It runs after the shipment's commit and under
// the same lock, so none of its outcomes can undo the shipment; its failures
// go only into delivery_note_error of the reply.
void add_delivery_note(db::Connection& conn, const std::filesystem::path& data_dir, const Clock& clock,
                       PackFinishResult& result) {
  const std::string mode = printing::load_print_settings(conn).delivery_note_auto;
  if (mode != "create" && mode != "print") return;
  auto note = documents::issue_document(data_dir, conn, clock, documents::DocumentKind::DeliveryNote,
                                        result.shipment_id, std::nullopt, std::nullopt);
  if (!note) {
    result.delivery_note_error = note.error().text();
    return;
  }
  result.delivery_note = note->number;
  if (mode != "print") return;
  auto job = printing::enqueue_delivery_note_job(conn, note->id, note->path);
  if (!job) {
    result.delivery_note_error = job.error().text();
    return;
  }
  result.delivery_note_queued = true;
}

Result<PackFinishResult> finish_in_transaction(db::Connection& conn, int64_t buyer_id,
                                               std::optional<int64_t> session_id, std::optional<double> weight_kg) {
  auto tx = db::Transaction::begin(conn);
  if (!tx) return fail(tx.error());

  struct Selected {
    int64_t item_id, order_id;
  };
  std::vector<Selected> selected;
  if (auto s = db::for_each_row(conn, pack_sql::kFinishItems, {buyer_id, db::opt(session_id)},
                                [&](const db::Statement& st) { selected.push_back({st.get_i64(0), st.get_i64(1)}); });
      !s)
    return fail(s.error());
  auto cancelled = db::query_optional<int64_t>(conn, pack_sql::kFinishCancelled, {buyer_id, db::opt(session_id)},
                                               [](const db::Statement& st) { return st.get_i64(0); });
  if (!cancelled) return fail(cancelled.error());
  const int64_t left_out = cancelled->value_or(0);
  if (selected.empty()) return fail(AppError::other(std::string(left_out > 0 ? kOnlyCancelled : kNothingToShip)));

  PackFinishResult r;
  r.cancelled_left_out = left_out;
  if (auto ins = db::execute_sql(conn, kInsertShipment, {buyer_id, db::opt(session_id), db::opt(weight_kg)}); !ins)
    return fail(ins.error());
  r.shipment_id = conn.last_insert_id();

  std::vector<int64_t> order_ids;
  for (const Selected& s : selected) {
    if (auto u = db::execute_sql(conn, kLinkItem, {r.shipment_id, s.item_id}); !u) return fail(u.error());
    if (std::ranges::find(order_ids, s.order_id) == order_ids.end()) order_ids.push_back(s.order_id);
  }
  r.items = static_cast<int64_t>(selected.size());
  for (int64_t order_id : order_ids) {
    auto changed = db::execute_sql(conn, kOrderPacked, {order_id});
    if (!changed) return fail(changed.error());
    r.orders_packed += *changed;
  }
  if (auto c = tx->commit(); !c) return fail(c.error());
  return r;
}

}  // namespace

std::string_view pack_scan_status_text(PackScanStatus status) {
  switch (status) {
    case PackScanStatus::ok: return "ok";
    case PackScanStatus::already_packed: return "already_packed";
    case PackScanStatus::wrong_customer: return "wrong_customer";
    case PackScanStatus::wrong_session: return "wrong_session";
    case PackScanStatus::unknown: return "unknown";
    case PackScanStatus::needs_confirmation: return "needs_confirmation";
  }
  return "unknown";
}

void to_json(Json& j, const PackProgress& p) {
  j = Json::object();
  j["packed"] = p.packed;
  j["deferred"] = p.deferred;
  j["total"] = p.total;
}

void to_json(Json& j, const ScannedItem& item) {
  j = Json::object();
  j["id"] = item.id;
  j["sequence_no"] = json_or_null(item.sequence_no);
  j["title"] = item.title;
  j["buyer_id"] = item.buyer_id;
  j["buyer_username"] = item.buyer_username;
  j["session_id"] = json_or_null(item.session_id);
  j["packed_at"] = json_or_null(item.packed_at);
  j["payment_status"] = item.payment_status;
}

void to_json(Json& j, const PackScanResult& r) {
  j = Json::object();
  j["status"] = pack_scan_status_text(r.status);
  j["message"] = r.message;
  j["item"] = json_or_null(r.item);
  j["progress"] = json_or_null(r.progress);
}

void to_json(Json& j, const PackFinishResult& r) {
  j = Json::object();
  j["shipment_id"] = r.shipment_id;
  j["items"] = r.items;
  j["orders_packed"] = r.orders_packed;
  j["delivery_note"] = json_or_null(r.delivery_note);
  j["delivery_note_queued"] = r.delivery_note_queued;
  j["delivery_note_error"] = json_or_null(r.delivery_note_error);
  j["cancelled_left_out"] = r.cancelled_left_out;
}

std::string format_sequence_tag(std::optional<int64_t> sequence_no) {
  if (!sequence_no) return "#---";
  return fmt::format("#{:03}", *sequence_no);
}

Result<PackProgress> load_pack_progress(db::Connection& conn, int64_t buyer_id, std::optional<int64_t> session_id) {
  auto row = db::query_optional<PackProgress>(conn, pack_sql::kProgress, {buyer_id, db::opt(session_id)},
                                              [](const db::Statement& s) {
                                                // A sum over no rows is NULL.
                                                return PackProgress{s.get_opt_i64(1).value_or(0),
                                                                    s.get_opt_i64(2).value_or(0), s.get_i64(0)};
                                              });
  if (!row) return fail(row.error());
  return row->value_or(PackProgress{});
}

Result<PackScanResult> pack_scan_body(db::Db& db, std::optional<int64_t> session_id, std::optional<int64_t> buyer_id,
                                      std::string_view code, bool confirmed) {
  auto conn = db.lock();
  return scan_locked(*conn, session_id, buyer_id, code, confirmed);
}

Result<PackFinishResult> pack_finish_body(db::Db& db, const std::filesystem::path& data_dir, const Clock& clock,
                                          int64_t buyer_id, std::optional<int64_t> session_id,
                                          std::optional<double> weight_kg) {
  auto conn = db.lock();
  auto r = finish_in_transaction(*conn, buyer_id, session_id, weight_kg);
  if (!r) return r;
  add_delivery_note(*conn, data_dir, clock, *r);
  return r;
}

CommandResult pack_scan(App& app, const Args& args) {
  auto r = pack_scan_body(app.db(), args.opt_i64("sessionId"), args.opt_i64("buyerId"), args.text("code"),
                          args.opt_bool("confirmed").value_or(false));
  if (!r) return fail(r.error());
  return Json(*r);
}

CommandResult pack_set_packed(App& app, const Args& args) {
  return set_mark(app, args.i64("itemId"), args.boolean("packed"), kMarkPacked, kUnmarkPacked);
}

CommandResult pack_set_deferred(App& app, const Args& args) {
  return set_mark(app, args.i64("itemId"), args.boolean("deferred"), kMarkDeferred, kUnmarkDeferred);
}

CommandResult pack_progress(App& app, const Args& args) {
  const int64_t buyer_id = args.i64("buyerId");
  const auto session_id = args.opt_i64("sessionId");
  Result<PackProgress> p = [&] {
    auto conn = app.db().lock();
    return load_pack_progress(*conn, buyer_id, session_id);
  }();
  if (!p) return fail(p.error());
  return Json(*p);
}

CommandResult pack_finish(App& app, const Args& args) {
  // Kept in whole grams, as the weight goes to Sendcloud.
  const auto weight =
      args.opt_number("weightKg").transform([](double kg) { return kg > 0 ? shipping::whole_grams_kg(kg) : kg; });
  auto r = pack_finish_body(app.db(), app.data_dir(), app.clock(), args.i64("buyerId"), args.opt_i64("sessionId"),
                            weight);
  if (!r) return fail(r.error());
  return Json(*r);
}

}  // namespace pw::commands
