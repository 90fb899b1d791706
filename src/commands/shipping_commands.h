#pragma once
// The shipping commands: the shipment list, options and label purchase,
// label fetch and print, cancellation, draft discard, tracking report, the
// Sendcloud keys, the sender address, the cartons and the carrier pickups.
#include "app/command.h"

namespace pw::commands {

CommandResult list_shipments(App& app, const Args& args);
CommandResult shipment_options(App& app, const Args& args);
CommandResult buy_label(App& app, const Args& args);
CommandResult fetch_shipping_label(App& app, const Args& args);
CommandResult print_shipping_label(App& app, const Args& args);
CommandResult shipping_label_preview(App& app, const Args& args);
CommandResult cancel_shipment(App& app, const Args& args);
CommandResult close_lost_cancellation(App& app, const Args& args);
CommandResult delete_draft_shipment(App& app, const Args& args);
CommandResult report_shipment_tracking(App& app, const Args& args);

CommandResult sendcloud_get_status(App& app, const Args& args);
CommandResult sendcloud_save_keys(App& app, const Args& args);
CommandResult sendcloud_validate(App& app, const Args& args);
CommandResult get_sender_address(App& app, const Args& args);
CommandResult save_sender_address(App& app, const Args& args);

CommandResult list_package_sizes(App& app, const Args& args);
CommandResult save_package_size(App& app, const Args& args);
CommandResult delete_package_size(App& app, const Args& args);
CommandResult seed_package_sizes(App& app, const Args& args);
CommandResult suggest_package(App& app, const Args& args);

CommandResult pickup_preview(App& app, const Args& args);
CommandResult create_pickups(App& app, const Args& args);
CommandResult list_pickups(App& app, const Args& args);
CommandResult refresh_pickup(App& app, const Args& args);
CommandResult discard_pickup(App& app, const Args& args);

}  // namespace pw::commands
