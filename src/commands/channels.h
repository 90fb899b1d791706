#pragma once
// The channels through which orders arrive: the active accounts and, in push
// mode, the relay, each with its state, last sync and last error.
#include <optional>
#include <string>
#include <string_view>

#include "app/command.h"

namespace pw::commands {

CommandResult list_channels(App& app, const Args& args);

// The relay's host (and path) as the channel list shows it: the text after
// the first "//" up to a next "//", trailing "/" removed; "Relay" without a
// stored address or without "//".
std::string relay_channel_host(const std::optional<std::string>& relay_url);

}  // namespace pw::commands
