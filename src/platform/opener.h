#pragma once
// Opening addresses with the system's default handler, and starting the
// program anew.
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"

namespace pw::platform {

// Only mailto:, tel:, http: and https: addresses are opened for the page.
bool url_scheme_allowed(std::string_view url);
// GIO's default handler, else xdg-open (started directly, never via a shell).
Status open_url(const std::string& url);

// The arguments the program was started with, kept for a restart.
void remember_program_args(int argc, char** argv);
// Replaces this process by a new start of the program (does not return on success).
[[noreturn]] void restart_process();

}  // namespace pw::platform
