#include "shipping/shipment_actions.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>

#include "app/app.h"
#include "core/text.h"
#include "db/access.h"
#include "db/settings_store.h"
#include "logging/log.h"
#include "printing/shipping_label_route.h"
#include "shipping/label_store.h"
#include "shipping/label_validity.h"
#include "shipping/purchase.h"
#include "shipping/sendcloud_pickups.h"
#include "shipping/shipment_details.h"
#include "shipping/shipment_locks.h"

namespace pw::shipping {
namespace {

constexpr logging::Target kLog{"shipping::shipments"};
// A sentence quoted inside another one.
std::string without_final_period(std::string text) {
  if (text.ends_with('.')) text.pop_back();
  return text;
}

// What the label commands read of a shipment.
struct LabelRow {
  std::optional<std::string> parcel_id, label_path;
  std::string status;
  int64_t cancel_mark = 0;
};

Result<std::optional<LabelRow>> load_label_row(db::Connection& conn, int64_t id) {
  return db::query_optional<LabelRow>(
      conn, "SELECT parcel_id, label_path, status, cancel_requested FROM shipments WHERE id = ?1", {id},
      [](const db::Statement& st) {
        return LabelRow{st.get_text(0), st.get_text(1), st.get_text(2).value_or(""), st.get_i64(3)};
      });
}

constexpr const char* kShipmentBusy =
    "Für diese Sendung läuft gerade ein Labelkauf, Storno oder Label-Download — bitte warten, bis er fertig ist.";

// The label is void: the shipment counts as cancelled, and a print job still
// waiting for it must not put it on a parcel. Both writes stand or fall
// together. With `only_mark`, only an open cancellation of that mark is
// closed; the number of shipments closed (0 or 1).
Result<int64_t> store_cancelled(db::Connection& conn, int64_t id, std::optional<int64_t> only_mark = std::nullopt) {
  auto tx = db::Transaction::begin(conn);
  if (!tx) return fail(tx.error());
  auto updated = db::execute_sql(
      conn,
      "UPDATE shipments SET status = 'cancelled', tracking_reported = 0, cancel_requested = 0 WHERE id = ?1 "
      "AND (?2 IS NULL OR (cancel_requested = ?2 AND status != 'cancelled'))",
      {id, db::opt(only_mark)});
  if (!updated) return fail(updated.error());
  if (*updated == 0) return 0;
  if (auto dropped = drop_waiting_label_jobs(conn, id); !dropped) return fail(dropped.error());
  if (auto committed = tx->commit(); !committed) return fail(committed.error());
  return *updated;
}

}  // namespace

Result<std::string> fetch_shipping_label(App& app, int64_t id) {
  auto hold = app.state<ShippingLocks>().hold_shipment(id);
  std::optional<std::string> parcel_id;
  printing::PrintSettings print_settings;
  std::string public_key;
  {
    auto conn = app.db().lock();
    auto row = load_label_row(*conn, id);
    if (!row) return fail(row.error());
    if (*row) parcel_id = (*row)->parcel_id;
    if (!parcel_id || parcel_id->empty())
      return fail(AppError::other("Diese Sendung ist noch nicht beim Anbieter angemeldet — erst Label kaufen."));
    if (auto refusal = void_label_refusal((*row)->status, (*row)->cancel_mark, LabelUse::Print)) return fail(*refusal);
    print_settings = printing::load_print_settings(*conn);
    auto key = read_sendcloud_public_key(*conn);
    if (!key) return fail(key.error());
    public_key = std::move(*key);
  }
  auto client = load_sendcloud_client(app.endpoints(), std::move(public_key));
  if (!client) return fail(client.error());
  const LabelFormat format = shipping_label_format(std::nullopt, print_settings);
  auto path = fetch_and_store_label(app, *client, id, *parcel_id, format);
  if (!path) return fail(path.error());
  auto queued = queue_stored_label(app, id, *path, print_settings);
  if (!queued) return fail(queued.error());
  if (queued->print_problem)
    return fail(AppError::other(
        fmt::format("Label geladen, aber nicht in die Druckqueue gestellt: {}", *queued->print_problem)));
  return *path;
}

Result<int64_t> print_shipping_label(App& app, int64_t id) {
  // A cancellation that ended between the check below and the insert would
  // leave its void label queued: the shipment's hold keeps cancellations (and
  // purchases, downloads) off until the job is in or refused.
  auto hold = app.state<ShippingLocks>().try_hold_shipment(id);
  if (!hold.owns()) return fail(AppError::other(kShipmentBusy));
  std::string path;
  printing::PrintSettings print_settings;
  {
    auto conn = app.db().lock();
    auto row = load_label_row(*conn, id);
    if (!row) return fail(row.error());
    if (*row)
      if (auto refusal = void_label_refusal((*row)->status, (*row)->cancel_mark, LabelUse::Print))
        return fail(*refusal);
    std::error_code ec;
    if (!*row || !(*row)->label_path || !std::filesystem::exists(*(*row)->label_path, ec))
      return fail(
          AppError::other("Für diese Sendung liegt noch keine Label-Datei vor — bitte „Label laden“ verwenden."));
    path = *(*row)->label_path;
    print_settings = printing::load_print_settings(*conn);
  }
  // A label that cannot reach a printer is refused here, not failed five
  // times by the queue.
  auto queued = queue_stored_label(app, id, path, print_settings);
  if (!queued) return fail(queued.error());
  if (queued->print_problem) return fail(AppError::other(*queued->print_problem));
  return *queued->job;
}

Result<LabelPreview> shipping_label_preview(App& app, int64_t id) {
  std::optional<std::string> path;
  {
    auto conn = app.db().lock();
    auto row =
        db::query_optional<std::optional<std::string>>(*conn, "SELECT label_path FROM shipments WHERE id = ?1", {id},
                                                       [](const db::Statement& st) { return st.get_text(0); });
    if (!row) return fail(row.error());
    if (*row) path = **row;
  }
  std::error_code ec;
  if (!path || !std::filesystem::is_regular_file(*path, ec))
    return fail(AppError::other("Für diese Sendung liegt noch keine Label-Datei vor — bitte „Label laden“ verwenden."));
  if (!printing::is_zpl_label_file(*path)) return LabelPreview{.format = "pdf", .path = *path};

  std::ifstream in(*path, std::ios::binary);
  std::string program(kPreviewBytes + 1, '\0');
  in.read(program.data(), static_cast<std::streamsize>(program.size()));
  if (in.bad()) return fail(AppError::io(fmt::format("{}: nicht lesbar", *path)));
  program.resize(static_cast<size_t>(in.gcount()));
  LabelPreview preview{.format = "zpl", .path = *path};
  preview.cut = program.size() > kPreviewBytes;
  if (preview.cut) program.resize(kPreviewBytes);
  preview.fields = printing::zpl_field_texts(program);
  preview.program = repair_utf8(program);
  return preview;
}

Result<CancelOutcome> cancel_shipment(App& app, int64_t id) {
  auto hold = app.state<ShippingLocks>().hold_shipment(id);
  std::optional<std::string> provider_id, tracking;
  std::string public_key;
  bool pending = false;
  {
    auto conn = app.db().lock();
    auto details = load_shipment_details(*conn, id);
    if (!details) return fail(details.error());
    provider_id = details->provider_shipment_id;
    struct Marks {
      int64_t cancel_mark = 0;
      std::optional<std::string> tracking;
    };
    auto marks =
        db::query_optional<Marks>(*conn, "SELECT cancel_requested, tracking_number FROM shipments WHERE id = ?1", {id},
                                  [](const db::Statement& st) {
                                    return Marks{st.get_i64(0), st.get_text(1)};
                                  });
    if (!marks) return fail(marks.error());
    pending = *marks && (*marks)->cancel_mark != 0 && details->status != "cancelled";
    if (*marks) tracking = (*marks)->tracking;
    auto key = read_sendcloud_public_key(*conn);
    if (!key) return fail(key.error());
    public_key = std::move(*key);
  }
  auto client = load_sendcloud_client(app.endpoints(), std::move(public_key));
  if (!client) return fail(client.error());
  if (!provider_id || provider_id->empty())
    return fail(AppError::other("Diese Sendung wurde noch nicht beim Anbieter angemeldet."));
  // A cancellation sent before (accepted, or without a clear answer) is not
  // sent again: its state is asked for.
  auto outcome =
      pending ? sendcloud_cancellation_state(*client, *provider_id) : cancel_sendcloud_shipment(*client, *provider_id);
  // The open cancellation's mark, or none (0) with Sendcloud's refusal on the label.
  const auto store_mark = [&](int64_t mark, std::optional<std::string> label_error = std::nullopt) -> Status {
    if (label_error) label_error = clip_text(*label_error, kStoredOutsideChars);
    auto conn = app.db().lock();
    auto r = db::execute_sql(
        *conn, "UPDATE shipments SET cancel_requested = ?2, label_error = coalesce(?3, label_error) WHERE id = ?1",
        {id, mark, db::opt(label_error)});
    if (!r) return fail(r.error());
    return {};
  };
  if (!outcome && pending && outcome.error().status == 404) {
    // Asking again will not tell more: the seller looks in Sendcloud's panel
    // and may then close the cancellation by hand.
    logging::warn(kLog, "Storno für Sendung {}: Sendcloud kennt die Sendung {} nicht mehr (HTTP 404)", id,
                  *provider_id);
    if (auto stored = store_mark(kCancelNotFound); !stored) return fail(stored.error());
    return fail(AppError::other(fmt::format(
        "Sendcloud kennt diese Sendung nicht mehr (Antwort 404) — meist wurde sie dort schon storniert oder gelöscht. "
        "Bitte im Sendcloud-Panel nach der Sendung{} suchen: Ist sie dort storniert oder nicht mehr zu finden, mit "
        "„Als storniert abschließen“ beenden; steht sie dort noch als gültig, den Sendcloud-Support fragen.",
        tracking && !tracking->empty() ? fmt::format(" mit der Trackingnummer {}", *tracking) : std::string())));
  }
  if (!outcome && outcome.error().maybe_done) {
    // Nothing is known: the cancellation stays pending, or becomes so when
    // its request got no clear answer, and the label is not offered as valid.
    logging::warn(kLog, "Storno für Sendung {} (Sendcloud-Sendung {}) ohne klare Antwort: {}", id, *provider_id,
                  outcome.error().cause);
    if (pending)
      return fail(AppError::other(fmt::format(
          "Der Stand des Stornos konnte nicht geprüft werden ({}). Das Storno bleibt offen — später erneut "
          "„Storno-Stand prüfen“.",
          without_final_period(outcome.error().error.text()))));
    if (auto stored = store_mark(kCancelUnclear); !stored) return fail(stored.error());
    return CancelOutcome::Unclear;
  }
  if (!outcome) {
    // Sendcloud's word that the label was not cancelled: it stays valid.
    logging::warn(kLog, "Storno für Sendung {} (Sendcloud-Sendung {}): {}", id, *provider_id,
                  outcome.error().error.text());
    if (auto stored = store_mark(0, outcome.error().error.text()); !stored) return fail(stored.error());
    return fail(outcome.error().error);
  }
  const bool done = *outcome == CancelOutcome::Cancelled;
  logging::info(kLog, "Storno bei Sendcloud {}: Sendung {}, Sendcloud-Sendung {}", done ? "bestätigt" : "angefragt", id,
                *provider_id);
  if (!done) {
    if (auto stored = store_mark(kCancelAccepted); !stored) return fail(stored.error());
    return *outcome;
  }
  auto conn = app.db().lock();
  if (auto stored = store_cancelled(*conn, id); !stored) {
    logging::error(kLog, "Storno nicht gespeichert — Sendung {}, Sendcloud-Sendung {}: {}", id, *provider_id,
                   stored.error().text());
    return fail(stored.error());
  }
  return *outcome;
}

Status close_lost_cancellation(App& app, int64_t id) {
  auto hold = app.state<ShippingLocks>().try_hold_shipment(id);
  if (!hold.owns()) return fail(AppError::other(kShipmentBusy));
  auto conn = app.db().lock();
  // Only Sendcloud's 404 makes the seller's word count: any other open
  // cancellation is asked about with "Storno-Stand prüfen".
  auto closed = store_cancelled(*conn, id, kCancelNotFound);
  if (!closed) return fail(closed.error());
  if (*closed == 0)
    return fail(AppError::other(
        "Von Hand abschließen lässt sich nur ein offenes Storno, zu dem Sendcloud zuletzt geantwortet hat, dass es die "
        "Sendung nicht mehr kennt — sonst „Storno-Stand prüfen“ verwenden."));
  logging::info(kLog, "Storno von Sendung {} von Hand abgeschlossen: Sendcloud kannte die Sendung nicht mehr (404)",
                id);
  return {};
}

Status delete_draft_shipment(App& app, int64_t id) {
  // A purchase in flight must not lose its shipment row under it.
  auto hold = app.state<ShippingLocks>().try_hold_shipment(id);
  if (!hold.owns()) return fail(AppError::other(kShipmentBusy));
  {
    auto conn = app.db().lock();
    auto status =
        db::query_optional<std::optional<std::string>>(*conn, "SELECT status FROM shipments WHERE id = ?1", {id},
                                                       [](const db::Statement& st) { return st.get_text(0); });
    if (!status) return fail(status.error());
    if (!*status) return fail(AppError::other("Sendung existiert nicht (mehr)."));
    const std::string state = (*status)->value_or("");
    if (state != "draft" && state != "cancelled")
      return fail(AppError::other(
          fmt::format("Sendung mit Status „{}“ kann nicht verworfen werden — erst stornieren.", state)));
  }
  // A purchase that may have bought a label is asked after first: its
  // reference and count would go with the row, and the items be bought for
  // again. The hold keeps any other purchase or cancellation off meanwhile.
  if (auto settled = settle_open_purchase(app, id); !settled) return fail(settled.error());
  auto conn = app.db().lock();
  // One transaction: a discard stands or falls as a whole. Documents keep
  // their numbers and files; only their link to the vanished shipment goes.
  auto tx = db::Transaction::begin(*conn);
  if (!tx) return fail(tx.error());
  for (std::string_view sql :
       {"UPDATE order_items SET shipment_id = NULL WHERE shipment_id = ?1",
        "DELETE FROM print_jobs WHERE kind = 'shipping_label' AND ref_id = ?1",
        "UPDATE documents SET shipment_id = NULL WHERE shipment_id = ?1", "DELETE FROM shipments WHERE id = ?1"})
    if (auto r = db::execute_sql(*conn, sql, {id}); !r) return fail(r.error());
  return tx->commit();
}

}  // namespace pw::shipping
