#pragma once
// Phone-scan sessions at the relay: a phone opens the session's page and
// its camera serves as the pack station's scanner; the codes come back
// through the push client as "scan-received".
#include <chrono>

#include "app/command.h"
#include "core/app_error.h"
#include "core/json.h"

namespace pw::commands {

CommandResult scan_session_start(App& app, const Args& args);
CommandResult scan_session_stop(App& app, const Args& args);

// The commands' bodies with the relay's time-outs handed in.
inline constexpr std::chrono::milliseconds kScanStartTimeout{15'000};
inline constexpr std::chrono::milliseconds kScanStopTimeout{10'000};
// {url, svg, token_prefix, valid_hours}; the session's token itself never
// reaches the page.
Result<Json> start_scan_session(App& app, std::chrono::milliseconds timeout = kScanStartTimeout);
// Ends the session whose page is `url`; every outcome is quietly accepted.
void stop_scan_session(App& app, std::string_view url, std::chrono::milliseconds timeout = kScanStopTimeout);

}  // namespace pw::commands
