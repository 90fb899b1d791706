/*
 * Connects the page's commands with the shipping functions: arguments are read, the work is handed
 * on, and the result becomes JSON or an error. Where a shipping function takes a connection, the
 * command locks the database around the call; where it takes app or app.db(), the command holds no
 * lock during the call. buy_label does both in turn, a check under the lock and then the purchase
 * without it. Records are parsed before any lock is taken.
 */
#include "commands/shipping_commands.h"

#include <chrono>

#include "app/app.h"
#include "shipping/address.h"
#include "shipping/cancelled_orders.h"
#include "shipping/package_sizes.h"
#include "shipping/pickups.h"
#include "shipping/purchase.h"
#include "shipping/sendcloud_status.h"
#include "shipping/shipment_actions.h"
#include "shipping/shipment_list.h"
#include "shipping/tracking_report.h"

namespace pw::commands {
namespace {

// The record argument of a command read by its parser; a misfit is the
// invalid-argument error, like those of the dispatcher.
template <class Parse>
auto read_record(const Args& args, std::string_view command, std::string_view key, Parse parse)
    -> Result<typename decltype(parse(args.record(key)))::value_type> {
  // The return type comes from the parser's own result, so a new kind of record needs only a
  // parser with a matching error. command serves the error text alone and must be kept equal to
  // the name of the command that calls.
  auto parsed = parse(args.record(key));
  if (!parsed) return fail(AppError::other(invalid_argument_text(command, key, parsed.error())));
  return std::move(*parsed);
}

// Shared by the carton commands: saving, deleting and seeding answer with a list of sizes just as
// listing does, so the page can replace its own. No sizes give an empty array, not null.
CommandResult sizes_reply(const Result<std::vector<shipping::PackageSize>>& sizes) {
  if (!sizes) return fail(sizes.error());
  Json out = Json::array();
  for (const auto& s : *sizes) out.push_back(shipping::package_size_to_json(s));
  return out;
}

// The three Sendcloud key commands answer through this, so the page gets the same status object
// from reading, saving and validating.
CommandResult status_reply(const Result<shipping::SendcloudStatus>& status) {
  if (!status) return fail(status.error());
  return shipping::sendcloud_status_to_json(*status);
}

}  // namespace

// ---- shipments --------------------------------------------------------------------

CommandResult list_shipments(App& app, const Args& args) {
  auto conn = app.db().lock();
  return shipping::list_shipments(*conn, args.opt_i64("sessionId"));
}

// A parcel that does not parse ends the command before the shipment is looked at.
CommandResult shipment_options(App& app, const Args& args) {
  auto parcel = read_record(args, "shipment_options", "parcel", shipping::parcel_from_json);
  if (!parcel) return fail(parcel.error());
  auto options = shipping::shipment_options(app, args.i64("shipmentId"), *parcel);
  if (!options) return fail(options.error());
  Json out = Json::array();
  for (const auto& o : *options) out.push_back(shipping::shipping_option_to_json(o));
  return out;
}

// The seller's word on a label of another parcel under the shipment's last
// reference: "other_parcel" buys anew, "this_parcel" takes it over.
Result<shipping::ForeignLabelAnswer> foreign_label_answer(const Args& args) {
  // Only an absent answer means None. Any text other than the two words is an error, so a misspelt
  // answer is not taken for a missing one.
  const auto text = args.opt_text("foreignLabel");
  if (!text) return shipping::ForeignLabelAnswer::None;
  if (*text == "other_parcel") return shipping::ForeignLabelAnswer::OtherParcel;
  if (*text == "this_parcel") return shipping::ForeignLabelAnswer::ThisParcel;
  return fail(AppError::other(
      invalid_argument_text("buy_label", "foreignLabel", "„other_parcel“ oder „this_parcel“ erwartet")));
}

// The order matters: first the answer on a foreign label is read, then the cancelled orders are
// checked, and only then is the label bought. A failure in one of the first two returns before the
// purchase.
CommandResult buy_label(App& app, const Args& args) {
  auto foreign = foreign_label_answer(args);
  if (!foreign) return fail(foreign.error());
  // Asked before anything is bought; confirmCancelled is the seller's answer.
  if (auto asked = [&] {
        // conn lives only inside this lambda, so the lock is released before shipping::buy_label
        // starts with app. Declared in the function body, it would stay held through the whole
        // purchase.
        auto conn = app.db().lock();
        // A missing confirmCancelled counts as not confirmed.
        return shipping::check_cancelled_orders_before_purchase(*conn, args.i64("shipmentId"),
                                                                args.opt_bool("confirmCancelled").value_or(false));
      }();
      !asked)
    return fail(asked.error());
  // Designated initializers must follow the order of the struct's fields. Price, option name and
  // format stay optional: what the page left out arrives as an empty optional, with no default put
  // in here.
  return shipping::buy_label(app, {.shipment_id = args.i64("shipmentId"),
                                   .shipping_option_code = args.text("shippingOptionCode"),
                                   .price = args.opt_text("price"),
                                   .option_name = args.opt_text("optionName"),
                                   .format = args.opt_text("format"),
                                   .foreign_label = *foreign});
}

CommandResult fetch_shipping_label(App& app, const Args& args) {
  auto path = shipping::fetch_shipping_label(app, args.i64("shipmentId"));
  if (!path) return fail(path.error());
  return Json(*path);
}

// Answers with the value that the print function returns for its job; a failure to make the job is
// the command's error.
CommandResult print_shipping_label(App& app, const Args& args) {
  auto job = shipping::print_shipping_label(app, args.i64("shipmentId"));
  if (!job) return fail(job.error());
  return Json(*job);
}

CommandResult shipping_label_preview(App& app, const Args& args) {
  auto preview = shipping::shipping_label_preview(app, args.i64("shipmentId"));
  if (!preview) return fail(preview.error());
  Json fields = Json::array();
  for (const auto& f : preview->fields) fields.push_back(Json{{"text", f.text}, {"barcode", f.barcode}});
  // program is filled only for the format "zpl". For any other format it is null, whatever the
  // preview holds there, and the page has to work from path and fields.
  return Json{{"format", preview->format},
              {"path", preview->path},
              {"fields", fields},
              {"program", preview->format == "zpl" ? Json(preview->program) : Json(nullptr)},
              {"cut", preview->cut}};
}

CommandResult cancel_shipment(App& app, const Args& args) {
  auto done = shipping::cancel_shipment(app, args.i64("shipmentId"));
  if (!done) return fail(done.error());
  Json out = Json::object();
  // All three outcomes are successes of the command, so the page must read status to learn whether
  // the label is cancelled, only asked to be, or in an unclear state. There is no default branch,
  // which lets the compiler warn about an outcome without a case; such an outcome would be
  // answered with an empty object.
  switch (*done) {
    case shipping::CancelOutcome::Cancelled:
      out["status"] = "cancelled";
      break;
    case shipping::CancelOutcome::Requested:
      out["status"] = "cancel_requested";
      break;
    case shipping::CancelOutcome::Unclear:
      out["status"] = "cancel_unclear";
      break;
  }
  return out;
}

// Success carries no data, so the answer is null; the page has to load the shipments again to see
// the change.
CommandResult close_lost_cancellation(App& app, const Args& args) {
  if (auto done = shipping::close_lost_cancellation(app, args.i64("shipmentId")); !done) return fail(done.error());
  return Json(nullptr);
}

CommandResult delete_draft_shipment(App& app, const Args& args) {
  if (auto done = shipping::delete_draft_shipment(app, args.i64("shipmentId")); !done) return fail(done.error());
  return Json(nullptr);
}

CommandResult report_shipment_tracking(App& app, const Args& args) {
  return shipping::report_shipment_tracking(app, args.i64("shipmentId"));
}

// ---- Sendcloud keys and sender ----------------------------------------------------

CommandResult sendcloud_get_status(App& app, const Args&) {
  // load_sendcloud_status gets the database itself, not a connection, and so do the save and
  // validate calls below. No lock may be held here on their behalf.
  return status_reply(shipping::load_sendcloud_status(app.db()));
}

CommandResult sendcloud_save_keys(App& app, const Args& args) {
  // secretKey may be left out; it then goes on as an empty optional, while publicKey is passed as
  // plain text.
  return status_reply(shipping::save_sendcloud_keys(app.db(), args.text("publicKey"), args.opt_text("secretKey")));
}

CommandResult sendcloud_validate(App& app, const Args&) {
  return status_reply(shipping::validate_sendcloud(app.db(), app.endpoints()));
}

CommandResult get_sender_address(App& app, const Args&) {
  auto conn = app.db().lock();
  return shipping::address_to_json(shipping::load_sender_address(*conn));
}

CommandResult save_sender_address(App& app, const Args& args) {
  auto address = read_record(args, "save_sender_address", "address", shipping::address_from_json);
  if (!address) return fail(address.error());
  auto conn = app.db().lock();
  // The reply is built from the address that the save returns, not from the one sent, so the page
  // shows the outcome of the save.
  auto saved = shipping::save_sender_address(*conn, *address);
  if (!saved) return fail(saved.error());
  return shipping::address_to_json(*saved);
}

// ---- cartons ----------------------------------------------------------------------

CommandResult list_package_sizes(App& app, const Args&) {
  auto conn = app.db().lock();
  return sizes_reply(shipping::load_package_sizes(*conn));
}

CommandResult save_package_size(App& app, const Args& args) {
  auto size = read_record(args, "save_package_size", "size", shipping::package_size_from_json);
  if (!size) return fail(size.error());
  auto conn = app.db().lock();
  return sizes_reply(shipping::save_package_size(*conn, *size));
}

CommandResult delete_package_size(App& app, const Args& args) {
  auto conn = app.db().lock();
  // The lock covers both the deletion and the list that comes back from it, so no other user of
  // the connection gets in between.
  return sizes_reply(shipping::delete_package_size(*conn, args.i64("id")));
}

CommandResult seed_package_sizes(App& app, const Args&) {
  auto conn = app.db().lock();
  return sizes_reply(shipping::seed_package_sizes(*conn));
}

CommandResult suggest_package(App& app, const Args& args) {
  auto conn = app.db().lock();
  // weightKg is optional and is handed on without a default.
  return shipping::suggest_package(*conn, args.i64("shipmentId"), args.opt_number("weightKg"));
}

// ---- pickups ----------------------------------------------------------------------

CommandResult pickup_preview(App& app, const Args&) {
  auto conn = app.db().lock();
  // The time comes from the app's clock, not straight from the system, so the preview follows
  // whatever clock the app runs on.
  return shipping::pickup_preview(*conn, app.clock().now_seconds());
}

CommandResult create_pickups(App& app, const Args& args) {
  // The request is filled by position. Date, from and until are all texts, so swapping two of them
  // would still compile.
  return shipping::create_pickups(
      app, {args.text("date"), args.text("from"), args.text("until"), args.opt_text_list("carriers")});
}

CommandResult list_pickups(App& app, const Args& args) {
  std::vector<shipping::PickupRow> rows;
  {
    // The rows are moved out of the block so that the lock is gone before the JSON is built.
    // Without a limit argument, 30 is passed.
    auto conn = app.db().lock();
    auto listed = shipping::list_pickups(*conn, args.opt_i64("limit").value_or(30));
    if (!listed) return fail(listed.error());
    rows = std::move(*listed);
  }
  Json out = Json::array();
  for (const auto& r : rows) out.push_back(shipping::pickup_row_to_json(r));
  return out;
}

CommandResult refresh_pickup(App& app, const Args& args) {
  // Gets app and runs without a lock held here, unlike discard_pickup, which does its work on the
  // locked connection.
  auto row = shipping::refresh_pickup(app, args.i64("pickupId"));
  if (!row) return fail(row.error());
  return shipping::pickup_row_to_json(*row);
}

CommandResult discard_pickup(App& app, const Args& args) {
  auto conn = app.db().lock();
  if (auto done = shipping::discard_pickup(*conn, args.i64("pickupId")); !done) return fail(done.error());
  return Json(nullptr);
}

}  // namespace pw::commands
