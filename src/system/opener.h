#pragma once
// Opening addresses with the system's default handler, and starting the
// program anew.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"

typedef struct _GError GError;  // GLib's error record, as <glib.h> declares it

namespace pw::system {

// The German words for a failure of the system's handlers (GIO, the file
// manager service), with what to do; other errors keep their own text. The
// error is freed.
std::string opener_error_text(GError* error);

// Only mailto:, tel:, http: and https: addresses are opened for the page.
bool url_scheme_allowed(std::string_view url);
// GIO's default handler, else xdg-open (started directly, never via a shell).
Status open_url(const std::string& url);

// Opens a file with its default application, the same way as open_url.
Status open_path(const std::filesystem::path& path);

// Shows a file selected in the desktop's file manager (FileManager1 over the
// session bus), else opens its folder with the default handler, else with
// xdg-open. Fails when the path does not exist or nothing could show it.
Status reveal_path(const std::filesystem::path& path);

// The arguments the program was started with, and the program file, kept
// for a restart.
void remember_program_args(int argc, char** argv);
// The program file the process was started from.
std::filesystem::path program_path();
// Replaces this process by a new start of the program (does not return on success).
[[noreturn]] void restart_process();

}  // namespace pw::system
