#pragma once
// The fixed demo data set (one session, four buyers, twelve sales) for trying
// the program without an eBay account, and its removal together with the
// mock server's data.
#include <string_view>

#include "app/command.h"

namespace pw::commands {

CommandResult seed_demo_data(App& app, const Args& args);
CommandResult remove_demo_data(App& app, const Args& args);

// The demo account that demo and generated test data belong to.
inline constexpr std::string_view kInsertDemoAccount =
    "INSERT INTO accounts (platform, marketplace, display_name, keychain_ref)\n"
    "         VALUES ('demo', 'EBAY_DE', 'Demo-Konto', 'demo')";

}  // namespace pw::commands
