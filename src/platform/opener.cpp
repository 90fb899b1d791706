/*
 * Passes addresses to the desktop's default handler and can replace the running process with a
 * fresh start of itself. The two halves are independent, but a restart needs the arguments stored
 * earlier by remember_program_args().
 */
#include "platform/opener.h"

#include <gio/gio.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "core/app_error.h"

extern char** environ;

namespace pw::platform {
namespace {
std::vector<std::string> g_args;
}

bool url_scheme_allowed(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(url.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

Status open_url(const std::string& url) {
  GError* err = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) return {};
  // Copied before g_error_free() releases the message.
  std::string gio_error = err && err->message ? err->message : "";
  if (err) g_error_free(err);

  pid_t pid = 0;
  std::string prog = "xdg-open";
  char* argv[] = {prog.data(), const_cast<char*>(url.c_str()), nullptr};
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0)
    return fail(AppError::other("Adresse konnte nicht geöffnet werden: " + gio_error));
  // Waits for xdg-open to end, which collects the child and gives its exit code.
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return fail(AppError::other("Adresse konnte nicht geöffnet werden: xdg-open meldet einen Fehler"));
  return {};
}

void remember_program_args(int argc, char** argv) { g_args.assign(argv, argv + argc); }

void restart_process() {
  // The pointers refer to the strings in g_args, which must stay unchanged until execv(). The list
  // has to end with a null pointer.
  std::vector<char*> argv;
  for (auto& a : g_args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv("/proc/self/exe", argv.data());
  // Reached only when execv() failed, since on success it does not return.
  std::perror("Neustart fehlgeschlagen");
  std::_Exit(1);
}

}  // namespace pw::platform
