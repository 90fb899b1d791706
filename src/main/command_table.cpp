// Every command the page can call, with its arguments as the page sends
// them. A command enters this table when it is built; until then its name is
// unknown to the dispatcher.
#include <set>

#include "commands/analytics.h"
#include "commands/channels.h"
#include "commands/demo_data.h"
#include "commands/diagnostics.h"
#include "commands/document_commands.h"
#include "commands/ebay_commands.h"
#include "commands/export.h"
#include "commands/orders.h"
#include "commands/packing.h"
#include "commands/packing_lists.h"
#include "commands/printing_commands.h"
#include "commands/push_commands.h"
#include "commands/scan_commands.h"
#include "commands/sessions.h"
#include "commands/settings_commands.h"
#include "commands/setup_status.h"
#include "commands/shipping_commands.h"
#include "commands/sync_commands.h"
#include "commands/testdata.h"
#include "documents/document_settings.h"
#include "main/dispatcher.h"
#include "printing/print_settings.h"
#include "relay/sync_settings.h"
#include "shipping/address.h"
#include "shipping/package_sizes.h"
#include "shipping/shipping_options.h"

namespace pw {
namespace {

using enum ArgType;
// Runs to its end on the thread that calls dispatch_command(). For calls that come through
// route_call() this is the command thread, so a slow handler of this kind holds back the calls
// queued behind it.
constexpr CommandKind kSync = CommandKind::Sync;
// dispatch_command() hands these to App::spawn_outside() and returns before the answer exists. The
// task copies the payload but keeps the Command by reference, so it relies on the table entry
// staying where it is. A handler that waits on a server belongs here, because as kSync it would
// block the command thread for that time.
constexpr CommandKind kAsync = CommandKind::Async;
// route_call() looks for this kind before it posts anything and answers on the front door's own
// thread, so the call gets through while the command thread is busy. dispatch_command() itself
// treats it like kSync. The handler must be quick and must cope with running beside a command on
// the command thread. Like the others it fails until Db exists, since run() checks that first.
constexpr CommandKind kInstant = CommandKind::Instant;

// Each row gives the name, the arguments, the kind and the handler, in that order. An argument is
// a name and a type, optionally followed by a number, as "lines" in recent_log carries 80. A
// Record argument takes its field list in fourth place, so those rows write 0 in third place to
// reach it. The field lists come from the modules that own the records, so a new field is added
// there and not here. The argument names are part of the contract with the page: renaming one here
// without the page breaks the call.
std::vector<Command> build_table() {
  // The order of the rows and the groups serves the reader only: find_command() compares whole
  // names, and these are unique. A new row needs a name of 8 to 24 bytes, or the start of the
  // program stops. Both ends are in use: "log_path" has 8 and "report_shipment_tracking" has 24.
  // The braced list is a temporary array from which the vector copies its elements, so building
  // needs room for all rows at once. In run() this happens on the thread with the 8 MiB stack.
  return {
      // Application core
      {"export_diagnostics", {}, kSync, commands::export_diagnostics},
      {"get_setting", {{"key", Text}}, kSync, commands::get_setting},
      {"log_frontend", {{"level", Text}, {"message", Text}}, kSync, commands::log_frontend},
      {"log_path", {}, kSync, commands::log_path},
      {"program_heartbeat", {}, kInstant, commands::program_heartbeat},
      {"recent_log", {{"lines", OptCount, 80}}, kSync, commands::recent_log},
      {"remove_secret", {{"key", Text}}, kSync, commands::remove_secret},
      {"reveal_path", {{"path", Text}}, kSync, commands::reveal_path},
      {"save_secret", {{"key", Text}, {"value", Text}}, kSync, commands::save_secret},
      {"secret_exists", {{"key", Text}}, kSync, commands::secret_exists},
      {"set_onboarding", {{"step", OptInteger}, {"done", OptBoolean}}, kSync, commands::set_onboarding},
      {"set_setting", {{"key", Text}, {"value", Text}}, kSync, commands::set_setting},
      {"setup_status", {}, kSync, commands::setup_status},

      // Sales sessions, orders and packing
      {"export_session_csv", {{"sessionId", OptInteger}}, kSync, commands::export_session_csv},
      {"generate_test_data", {{"customers", OptInteger}, {"sales", OptInteger}}, kSync, commands::generate_test_data},
      {"list_customer_groups", {{"sessionId", OptInteger}}, kSync, commands::list_customer_groups},
      {"list_orders", {{"sessionId", OptInteger}}, kSync, commands::list_orders},
      {"list_sessions", {}, kSync, commands::list_sessions},
      {"pack_finish",
       {{"sessionId", OptInteger}, {"buyerId", Integer}, {"weightKg", OptNumber}},
       kSync,
       commands::pack_finish},
      {"pack_progress", {{"sessionId", OptInteger}, {"buyerId", Integer}}, kSync, commands::pack_progress},
      {"pack_scan",
       {{"sessionId", OptInteger}, {"buyerId", OptInteger}, {"code", Text}, {"confirmed", OptBoolean}},
       kSync, commands::pack_scan},
      {"pack_set_deferred", {{"itemId", Integer}, {"deferred", Boolean}}, kSync, commands::pack_set_deferred},
      {"pack_set_packed", {{"itemId", Integer}, {"packed", Boolean}}, kSync, commands::pack_set_packed},
      {"remove_demo_data", {}, kSync, commands::remove_demo_data},
      {"rename_session", {{"sessionId", Integer}, {"title", Text}}, kSync, commands::rename_session},
      {"seed_demo_data", {}, kSync, commands::seed_demo_data},
      {"session_analytics", {{"sessionId", OptInteger}}, kSync, commands::session_analytics},

      // Printing
      {"clear_failed_print_jobs", {}, kSync, commands::clear_failed_print_jobs},
      {"get_print_settings", {}, kSync, commands::get_print_settings},
      {"list_print_jobs", {{"status", OptText}}, kSync, commands::list_print_jobs},
      {"list_printer_infos", {}, kSync, commands::list_printer_infos},
      {"list_printers", {}, kSync, commands::list_printers},
      {"open_pdf", {{"path", Text}}, kSync, commands::open_pdf},
      {"open_url", {{"url", Text}}, kSync, commands::open_url},
      {"print_all_unprinted", {{"sessionId", OptInteger}}, kSync, commands::print_all_unprinted},
      {"print_pdf_a4", {{"path", Text}}, kSync, commands::print_pdf_a4},
      {"print_queue_stats", {{"sessionId", OptInteger}}, kSync, commands::print_queue_stats},
      {"print_test_label", {}, kSync, commands::print_test_label},
      {"printer_status", {{"name", Text}}, kSync, commands::printer_status},
      {"reprint_item_label", {{"itemId", Integer}}, kSync, commands::reprint_item_label},
      {"save_print_settings",
       {{"settings", Record, 0, printing::kPrintSettingsFields}},
       kSync,
       commands::save_print_settings},

      // eBay connection and order sync
      {"ebay_auth_link", {}, kAsync, commands::ebay_auth_link},
      {"ebay_connect", {{"code", Text}}, kAsync, commands::ebay_connect},
      {"ebay_disconnect", {}, kAsync, commands::ebay_disconnect},
      {"ebay_get_status", {}, kSync, commands::ebay_get_status},
      {"ebay_save_config",
       {{"env", Text}, {"clientId", OptText}, {"ruName", OptText}, {"relayUrl", OptText}, {"certId", OptText}},
       kSync,
       commands::ebay_save_config},
      {"ebay_set_mock", {{"enabled", Boolean}, {"base", OptText}}, kSync, commands::ebay_set_mock},
      {"ebay_start_auth", {}, kSync, commands::ebay_start_auth},
      {"list_channels", {}, kSync, commands::list_channels},
      {"sync_now", {}, kAsync, commands::sync_now},
      {"dismiss_left_out_order", {{"externalId", Text}}, kSync, commands::dismiss_left_out_order},

      // Shipping
      {"buy_label",
       {{"shipmentId", Integer}, {"shippingOptionCode", Text}, {"price", OptText}, {"format", OptText},
        {"optionName", OptText}, {"confirmCancelled", OptBoolean}, {"foreignLabel", OptText}},
       kAsync, commands::buy_label},
      {"cancel_shipment", {{"shipmentId", Integer}}, kAsync, commands::cancel_shipment},
      {"close_lost_cancellation", {{"shipmentId", Integer}}, kSync, commands::close_lost_cancellation},
      {"create_pickups", {{"date", Text}, {"from", Text}, {"until", Text}, {"carriers", OptTextList}}, kAsync,
       commands::create_pickups},
      {"delete_draft_shipment", {{"shipmentId", Integer}}, kAsync, commands::delete_draft_shipment},
      {"delete_package_size", {{"id", Integer}}, kSync, commands::delete_package_size},
      {"discard_pickup", {{"pickupId", Integer}}, kSync, commands::discard_pickup},
      {"fetch_shipping_label", {{"shipmentId", Integer}}, kAsync, commands::fetch_shipping_label},
      {"get_sender_address", {}, kSync, commands::get_sender_address},
      {"list_package_sizes", {}, kSync, commands::list_package_sizes},
      {"list_pickups", {{"limit", OptInteger}}, kSync, commands::list_pickups},
      {"list_shipments", {{"sessionId", OptInteger}}, kSync, commands::list_shipments},
      {"pickup_preview", {}, kSync, commands::pickup_preview},
      {"print_shipping_label", {{"shipmentId", Integer}}, kSync, commands::print_shipping_label},
      {"shipping_label_preview", {{"shipmentId", Integer}}, kSync, commands::shipping_label_preview},
      {"refresh_pickup", {{"pickupId", Integer}}, kAsync, commands::refresh_pickup},
      {"report_shipment_tracking", {{"shipmentId", Integer}}, kAsync, commands::report_shipment_tracking},
      {"save_package_size", {{"size", Record, 0, shipping::kPackageSizeFieldNames}}, kSync,
       commands::save_package_size},
      {"save_sender_address", {{"address", Record, 0, shipping::kAddressFieldNames}}, kSync,
       commands::save_sender_address},
      {"seed_package_sizes", {}, kSync, commands::seed_package_sizes},
      {"sendcloud_get_status", {}, kSync, commands::sendcloud_get_status},
      {"sendcloud_save_keys", {{"publicKey", Text}, {"secretKey", OptText}}, kSync,
       commands::sendcloud_save_keys},
      {"sendcloud_validate", {}, kAsync, commands::sendcloud_validate},
      {"shipment_options", {{"shipmentId", Integer}, {"parcel", Record, 0, shipping::kParcelFieldNames}}, kAsync,
       commands::shipment_options},
      {"suggest_package", {{"shipmentId", Integer}, {"weightKg", OptNumber}}, kSync, commands::suggest_package},

      // Documents
      {"create_credit_note", {{"invoiceId", Integer}, {"note", OptText}}, kSync, commands::create_credit_note},
      {"create_document",
       {{"kind", Text}, {"shipmentId", OptInteger}, {"buyerId", OptInteger}, {"sessionId", OptInteger}},
       kSync,
       commands::create_document},
      {"create_packing_list",
       {{"sessionId", OptInteger}, {"buyerId", OptInteger}},
       kSync,
       commands::create_packing_list},
      {"get_document_settings", {}, kSync, commands::get_document_settings},
      {"list_documents",
       {{"shipmentId", OptInteger}, {"buyerId", OptInteger}, {"sessionId", OptInteger}, {"limit", OptInteger}},
       kSync,
       commands::list_documents},
      {"save_document_settings",
       {{"settings", Record, 0, documents::kDocumentSettingsFields}},
       kSync,
       commands::save_document_settings},
      {"find_documents",
       {{"sessionId", OptInteger}, {"kind", OptText}, {"search", OptText}, {"offset", OptCount, 0},
        {"limit", OptCount, 500}},
       kSync,
       commands::find_documents},
      {"restore_document", {{"documentId", Integer}}, kSync, commands::restore_document},

      // Relay and push
      {"get_sync_settings", {}, kSync, commands::get_sync_settings},
      {"latency_report", {}, kAsync, commands::latency_report},
      {"push_test", {}, kAsync, commands::push_test},
      {"save_sync_settings", {{"settings", Record, 0, relay::kSyncSettingsFields}}, kSync, commands::save_sync_settings},
      {"scan_session_start", {}, kAsync, commands::scan_session_start},
      {"scan_session_stop", {{"url", Text}}, kAsync, commands::scan_session_stop},
  };
}

}  // namespace

// Gives out a reference to one table that lives until the process ends and is not changed after it
// is built. find_command() returns pointers into it and asynchronous tasks hold references to its
// entries, so neither may be replaced by a copy with a shorter life. build_context_checked() makes
// the first call, before the window or serve mode starts, so a bad row shows at the start and not
// at the first call of the page.
const std::vector<Command>& command_table() {
  // The lambda runs once, and threads that arrive meanwhile wait for it, as the language
  // guarantees for a local static. Nothing called from inside it may use command_table() or
  // find_command(), because entering the same initialization again is undefined behaviour.
  static const std::vector<Command> table = [] {
    auto t = build_table();
    // Holds views and no copies of the names, which is sound because t stays unchanged while the
    // set is in use.
    std::set<std::string_view> seen;
    for (const auto& c : t) {
      // These limits must match the ones in find_command(), which turns away other lengths without
      // looking at the table. A row with a name of 7 or 25 bytes would otherwise sit here and
      // still be answered as not found. Whoever needs a longer name changes both places.
      if (c.name.size() < 8 || c.name.size() > 24)
        fatal_stop("Befehlsname mit ungültiger Länge: " + std::string(c.name));
      // insert() reports false in second when the name is already in the set. Without this stop
      // the later row could never run, since find_command() returns the first match.
      if (!seen.insert(c.name).second) fatal_stop("Befehl doppelt in der Befehlstabelle: " + std::string(c.name));
    }
    return t;
  }();
  return table;
}

}  // namespace pw
