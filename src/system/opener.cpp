#include "system/opener.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <thread>

#include "core/app_error.h"
#include "core/text.h"
#include "system/gerror.h"

extern char** environ;

namespace pw::system {
namespace {
std::vector<std::string> g_args;
std::filesystem::path g_program;
}

bool url_scheme_allowed(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string scheme = ascii_lower(url.substr(0, colon));
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

namespace {
Status xdg_open_detached(const std::string& target);

// An opened program must not inherit the signal state of this one: the
// stop signals are blocked in its threads (only the watcher takes them) and
// SIGPIPE is ignored. A PDF viewer or browser that started so would ignore
// kill and the end of the session. Runs in the opened program's process,
// between fork and exec (so only calls that are safe there): no signal
// blocked, SIGPIPE back to its default.
void clean_signal_state(gpointer) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(SIGPIPE, &default_action, nullptr);
}

// The default handler of an address, found as g_app_info_launch_default_for_uri
// finds it (the handler of its scheme, else that of the file's type), but
// started with a clean signal state. A handler that D-Bus starts gets its
// state from the bus, not from here.
bool launch_default_for_uri(const std::string& uri, GError** error) {
  GAppInfo* handler = nullptr;
  if (gchar* scheme = g_uri_parse_scheme(uri.c_str())) {
    if (*scheme) handler = g_app_info_get_default_for_uri_scheme(scheme);
    g_free(scheme);
  }
  if (!handler) {
    GFile* file = g_file_new_for_uri(uri.c_str());
    handler = g_file_query_default_handler(file, nullptr, error);
    g_object_unref(file);
  }
  if (!handler) return false;
  GList uris{};
  uris.data = const_cast<char*>(uri.c_str());
  const bool launched =
      G_IS_DESKTOP_APP_INFO(handler)
          ? g_desktop_app_info_launch_uris_as_manager(G_DESKTOP_APP_INFO(handler), &uris, nullptr,
                                                      G_SPAWN_SEARCH_PATH, clean_signal_state, nullptr, nullptr,
                                                      nullptr, error)
          : g_app_info_launch_uris(handler, &uris, nullptr, error);
  g_object_unref(handler);
  return launched;
}

// GIO's texts ("No application is registered as handling this file") are
// English on most systems; the seller reads these instead, with what to do.
struct OpenerWords {
  int code;
  std::string_view text;
};
constexpr OpenerWords kOpenerWords[] = {
    {G_IO_ERROR_NOT_SUPPORTED,
     "kein Programm dafür eingerichtet — in den Systemeinstellungen ein Standardprogramm (Browser, PDF-Anzeige) festlegen"},
    {G_IO_ERROR_NOT_FOUND, "Datei oder Programm nicht gefunden"},
    {G_IO_ERROR_PERMISSION_DENIED, "keine Berechtigung zum Öffnen"},
    {G_IO_ERROR_FAILED, "das zuständige Programm ließ sich nicht starten"},
};
}  // namespace

std::string opener_error_text(GError* error) {
  if (error && error->domain == G_IO_ERROR)
    for (const auto& w : kOpenerWords)
      if (w.code == error->code) {
        g_error_free(error);
        return std::string(w.text);
      }
  if (error && error->domain == G_DBUS_ERROR && error->code == G_DBUS_ERROR_SERVICE_UNKNOWN) {
    g_error_free(error);
    return "kein Dateimanager-Dienst verfügbar";
  }
  return take_gerror(error, "");
}

Status open_url(const std::string& url) {
  GError* err = nullptr;
  if (launch_default_for_uri(url, &err)) return {};
  const std::string gio_error = opener_error_text(err);

  // The fallback is waited for only briefly, so a handler that stays open never holds the caller.
  if (auto opened = xdg_open_detached(url); !opened)
    return fail(AppError::other("Adresse konnte nicht geöffnet werden: " +
                                (gio_error.empty() ? opened.error().detail() : gio_error)));
  return {};
}

namespace {

std::optional<std::string> file_uri(const std::filesystem::path& p, std::string& error) {
  GError* err = nullptr;
  gchar* uri = g_filename_to_uri(p.c_str(), nullptr, &err);
  if (!uri) {
    error = take_gerror(err);
    return std::nullopt;
  }
  std::string out(uri);
  g_free(uri);
  return out;
}

// A file manager started on demand may take a moment to come up.
constexpr int kShowItemsTimeoutMs = 5000;

Status show_items(const std::string& uri) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) return fail(AppError::other(take_gerror(err)));
  const gchar* uris[] = {uri.c_str(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr,
      &err);
  g_object_unref(bus);
  if (!reply) return fail(AppError::other(opener_error_text(err)));
  g_variant_unref(reply);
  return {};
}

// xdg-open normally hands over to the file manager and ends at once; one that
// stays (a terminal browser as the handler) is left running and reaped aside,
// so the calling thread is never held for long.
Status xdg_open_detached(const std::string& target) {
  pid_t pid = 0;
  std::string prog = "xdg-open";
  char* argv[] = {prog.data(), const_cast<char*>(target.c_str()), nullptr};
  // The opened program starts with the clean signal state of
  // clean_signal_state(): none blocked, SIGPIPE at its default.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t pipe_default;
  sigemptyset(&pipe_default);
  sigaddset(&pipe_default, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &pipe_default);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const int spawned = posix_spawnp(&pid, "xdg-open", nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) return fail(AppError::other("xdg-open ist nicht verfügbar"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
      return fail(AppError::other("xdg-open meldet einen Fehler"));
    }
    if (done < 0) return fail(AppError::other("xdg-open meldet einen Fehler"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return {};
}

}  // namespace

Status reveal_path(const std::filesystem::path& path) {
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return fail(AppError::other(ec.message()));
  if (!std::filesystem::exists(absolute, ec)) return fail(AppError::other("Pfad existiert nicht"));

  std::string error;
  const auto uri = file_uri(absolute, error);
  if (!uri) return fail(AppError::other(error));
  auto shown = show_items(*uri);
  if (shown) return {};

  // Without a file manager service the folder itself is the next best thing.
  const auto folder = std::filesystem::is_directory(absolute, ec) ? absolute : absolute.parent_path();
  const auto folder_uri = file_uri(folder, error);
  if (!folder_uri) return fail(AppError::other(error));
  GError* err = nullptr;
  if (launch_default_for_uri(*folder_uri, &err)) return {};
  g_clear_error(&err);
  if (xdg_open_detached(folder.string())) return {};
  return fail(AppError::other("kein Dateimanager verfügbar (" + shown.error().detail() + ")"));
}

Status open_path(const std::filesystem::path& path) {
  std::string error;
  const auto uri = file_uri(path, error);
  if (!uri) return fail(AppError::other(error));
  return open_url(*uri);
}

void remember_program_args(int argc, char** argv) {
  g_args.assign(argv, argv + argc);
  std::error_code ec;
  g_program = std::filesystem::read_symlink("/proc/self/exe", ec);
}

std::filesystem::path program_path() { return g_program.empty() ? std::filesystem::path("/proc/self/exe") : g_program; }

void restart_process() {
  std::vector<char*> argv;
  for (auto& a : g_args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The file as it is now: after an update it is the new program (the
  // running one's /proc/self/exe still names the old, replaced file).
  ::execv(program_path().c_str(), argv.data());
  std::perror("Neustart fehlgeschlagen");
  std::_Exit(1);
}

}  // namespace pw::system
