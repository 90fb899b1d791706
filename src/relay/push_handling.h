#pragma once
// What the relay's events do: an eBay notification asks for an order sync at
// once (in push mode; runs beside the stream, folded with the runs already
// asked for) and is recorded for the latency report; a phone scan
// goes to the pack station as "scan-received"; a sign-in code from another
// device connects the eBay account. Runs in the push client's thread, one
// event after the other; no failure leaves it.
#include <optional>
#include <string>
#include <string_view>

#include "relay/relay_events.h"

namespace pw {
class App;
}

namespace pw::relay {

void handle_relay_event(App& app, const RelayEvent& event);

// A sync started by push (a notification, or the catch-up after a
// reconnect): a failure is logged and goes to the page as "sync-error".
void run_push_sync(App& app);

// A scanned code as the pack station takes it: the code without white space
// around it, when it is made of the digits 0 to 9 only.
std::optional<std::string> phone_scan_code(std::string_view raw);

// A sign-in code that the relay delivered from another device. Taken only
// while a sign-in link handed out here is still valid, else dropped (and
// logged without the code). The outcome goes to the page as
// "ebay-connected" (the status) or "ebay-connect-failed" (the message).
// Blocks for the exchange: the event handling starts it as a task of its own.
void connect_with_relayed_code(App& app, std::string_view code);

}  // namespace pw::relay
