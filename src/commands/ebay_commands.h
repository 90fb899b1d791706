#pragma once
// The eBay pane of the settings and the eBay step of the onboarding: the
// connection status, the configuration, signing in (in this computer's
// browser, with a pasted code, or on another device through the relay),
// disconnecting and the mock server switch.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "app/command.h"
#include "ebay/env.h"

namespace pw::commands {

CommandResult ebay_get_status(App& app, const Args& args);
CommandResult ebay_save_config(App& app, const Args& args);
CommandResult ebay_start_auth(App& app, const Args& args);
CommandResult ebay_auth_link(App& app, const Args& args);
CommandResult ebay_connect(App& app, const Args& args);
CommandResult ebay_disconnect(App& app, const Args& args);
CommandResult ebay_set_mock(App& app, const Args& args);

// ebay_start_auth with the opener handed in: builds the consent URL from the
// settings, opens it and answers it; when it cannot be opened the message
// carries the URL, so the seller can copy it.
using UrlOpener = std::function<Status(const std::string& url)>;
Result<std::string> start_ebay_sign_in(App& app, const UrlOpener& open);

// ebay_auth_link's body: asks the relay for a sign-in session, answers the
// consent URL with its QR code and how long the relay keeps the session,
// and remembers the link so that the code it brings back is accepted.
inline constexpr std::chrono::milliseconds kRelaySessionTimeout{15'000};
Result<Json> create_sign_in_link(App& app, std::chrono::milliseconds relay_timeout = kRelaySessionTimeout);

}  // namespace pw::commands
