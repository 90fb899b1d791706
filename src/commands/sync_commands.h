#pragma once
// The order sync on the seller's request.
#include "app/command.h"

namespace pw::commands {

// One sync run now: its ImportCounts, or why it could not run.
CommandResult sync_now(App& app, const Args& args);

// The seller gives up on an order the sync had to leave out: it is no longer
// asked for by id nor shown. Argument externalId (eBay's order id).
CommandResult dismiss_left_out_order(App& app, const Args& args);

}  // namespace pw::commands
