#pragma once
// The relay and push commands of the settings and the analytics view: the
// sync settings (trigger mode, polling intervals, relay token, with the relay
// and push status), the push test and the latency report.
#include <chrono>
#include <string>

#include "app/command.h"
#include "core/app_error.h"

namespace pw::commands {

CommandResult get_sync_settings(App& app, const Args& args);
CommandResult save_sync_settings(App& app, const Args& args);
CommandResult push_test(App& app, const Args& args);
CommandResult latency_report(App& app, const Args& args);

// push_test's body: posts a test notification to the stored relay address
// and answers the confirmation text.
inline constexpr std::chrono::milliseconds kPushTestTimeout{10'000};
Result<std::string> send_push_test(App& app, std::chrono::milliseconds timeout = kPushTestTimeout);

}  // namespace pw::commands
