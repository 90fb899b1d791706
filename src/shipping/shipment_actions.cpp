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
#include "shipping/sendcloud_pickups.h"
#include "shipping/shipment_details.h"
#include "shipping/shipment_locks.h"

namespace pw::shipping {
namespace {

constexpr logging::Target kLog{"shipping::shipments"};
constexpr const char* kShipmentBusy =
    "Für diese Sendung läuft gerade ein Labelkauf, Storno oder Label-Download — bitte warten, bis er fertig ist.";

}  // namespace

Result<std::string> fetch_shipping_label(App& app, int64_t id) {
  auto hold = app.state<ShippingLocks>().hold_shipment(id);
  std::optional<std::string> parcel_id;
  printing::PrintSettings print_settings;
  std::string public_key;
  {
    auto conn = app.db().lock();
    auto row =
        db::query_optional<std::optional<std::string>>(*conn, "SELECT parcel_id FROM shipments WHERE id = ?1", {id},
                                                       [](const db::Statement& st) { return st.get_text(0); });
    if (!row) return fail(row.error());
    if (*row) parcel_id = **row;
    if (!parcel_id || parcel_id->empty())
      return fail(AppError::other("Diese Sendung ist noch nicht beim Anbieter angemeldet — erst Label kaufen."));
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
  std::string path;
  printing::PrintSettings print_settings;
  {
    auto conn = app.db().lock();
    auto row =
        db::query_optional<std::optional<std::string>>(*conn, "SELECT label_path FROM shipments WHERE id = ?1", {id},
                                                       [](const db::Statement& st) { return st.get_text(0); });
    if (!row) return fail(row.error());
    std::error_code ec;
    if (!*row || !**row || !std::filesystem::exists(***row, ec))
      return fail(
          AppError::other("Für diese Sendung liegt noch keine Label-Datei vor — bitte „Label laden“ verwenden."));
    path = ***row;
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
  std::optional<std::string> provider_id;
  std::string public_key;
  bool pending = false;
  {
    auto conn = app.db().lock();
    auto details = load_shipment_details(*conn, id);
    if (!details) return fail(details.error());
    provider_id = details->provider_shipment_id;
    auto flag = db::query_optional<int64_t>(*conn, "SELECT cancel_requested FROM shipments WHERE id = ?1", {id},
                                            [](const db::Statement& st) { return st.get_i64(0); });
    if (!flag) return fail(flag.error());
    pending = flag->value_or(0) != 0 && details->status != "cancelled";
    auto key = read_sendcloud_public_key(*conn);
    if (!key) return fail(key.error());
    public_key = std::move(*key);
  }
  auto client = load_sendcloud_client(app.endpoints(), std::move(public_key));
  if (!client) return fail(client.error());
  if (!provider_id || provider_id->empty())
    return fail(AppError::other("Diese Sendung wurde noch nicht beim Anbieter angemeldet."));
  // A cancellation Sendcloud accepted earlier is not sent again: its state
  // is asked for.
  auto outcome =
      pending ? sendcloud_cancellation_state(*client, *provider_id) : cancel_sendcloud_shipment(*client, *provider_id);
  if (!outcome) {
    // A refusal leaves the label as it was, with Sendcloud's word on it.
    logging::warn(kLog, "Storno für Sendung {} (Sendcloud-Sendung {}): {}", id, *provider_id, outcome.error().text());
    auto conn = app.db().lock();
    if (auto r = db::execute_sql(*conn, "UPDATE shipments SET cancel_requested = 0, label_error = ?1 WHERE id = ?2",
                                 {clip_text(outcome.error().text(), kStoredOutsideChars), id});
        !r)
      return fail(r.error());
    return fail(outcome.error());
  }
  const bool done = *outcome == CancelOutcome::Cancelled;
  logging::info(kLog, "Storno bei Sendcloud {}: Sendung {}, Sendcloud-Sendung {}", done ? "bestätigt" : "angefragt", id,
                *provider_id);
  auto conn = app.db().lock();
  // The cancelled label is void: a print job still waiting for it must not
  // put it on a parcel. Both writes stand or fall together. A cancellation
  // Sendcloud has only accepted keeps the label and its jobs for now.
  const auto store = [&]() -> Status {
    auto tx = db::Transaction::begin(*conn);
    if (!tx) return fail(tx.error());
    auto updated = db::execute_sql(
        *conn,
        done ? "UPDATE shipments SET status = 'cancelled', tracking_reported = 0, cancel_requested = 0 WHERE id = ?1"
             : "UPDATE shipments SET cancel_requested = 1 WHERE id = ?1",
        {id});
    if (!updated) return fail(updated.error());
    if (done)
      if (auto dropped = drop_waiting_label_jobs(*conn, id); !dropped) return fail(dropped.error());
    return tx->commit();
  };
  if (auto stored = store(); !stored) {
    logging::error(kLog, "Storno nicht gespeichert — Sendung {}, Sendcloud-Sendung {}: {}", id, *provider_id,
                   stored.error().text());
    return fail(stored.error());
  }
  return *outcome;
}

Status delete_draft_shipment(App& app, int64_t id) {
  // A purchase in flight must not lose its shipment row under it.
  auto hold = app.state<ShippingLocks>().try_hold_shipment(id);
  if (!hold.owns()) return fail(AppError::other(kShipmentBusy));
  auto conn = app.db().lock();
  auto status =
      db::query_optional<std::optional<std::string>>(*conn, "SELECT status FROM shipments WHERE id = ?1", {id},
                                                     [](const db::Statement& st) { return st.get_text(0); });
  if (!status) return fail(status.error());
  if (!*status) return fail(AppError::other("Sendung existiert nicht (mehr)."));
  const std::string state = (*status)->value_or("");
  if (state != "draft" && state != "cancelled")
    return fail(
        AppError::other(fmt::format("Sendung mit Status „{}“ kann nicht verworfen werden — erst stornieren.", state)));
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
