#include "main/run.h"

#include <pthread.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "app/app.h"
#include "config/app_config.h"
#include "config/assets.h"
#include "logging/log.h"
#include "main/dispatcher.h"
#include "main/startup.h"
#include "shell/serve.h"
#include "shell/window.h"
#include "system/instance_lock.h"
#include "system/memory_return.h"
#include "system/opener.h"
#include "system/stop_signals.h"

namespace pw {
namespace {

constexpr logging::Target kTarget{"run"};

struct Options {
  bool serve = false;
  int port = 0;
};

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--serve") {
      o.serve = true;
    } else if (a == "--port" && i + 1 < argc) {
      char* end = nullptr;
      const long p = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || p < 0 || p > 65535) fatal_stop("Ungültiger Port: " + std::string(argv[i]));
      o.port = static_cast<int>(p);
    } else {
      fatal_stop("Unbekannte Option: " + std::string(a) + " (erlaubt: --serve [--port N])");
    }
  }
  return o;
}

// The fixed configuration is checked on a thread of its own with an 8 MiB
// stack, before any window exists; a broken build stops here.
void build_context_checked() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024 * 1024);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void*) -> void* {
        (void)command_table();  // checks unique names
        if (!config::find_asset("/index.html")) fatal_stop("Anwendungskonfiguration fehlerhaft: index.html fehlt im Build");
        return nullptr;
      },
      nullptr);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal_stop(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
}

bool setup_or_report(App& app) {
  auto r = setup_app(app);
  if (!r) {
    std::fprintf(stderr, "Start der Anwendung fehlgeschlagen: %s\n", r.error().c_str());
    return false;
  }
  return true;
}

// How long the end of the program waits for its background work (a label
// CUPS is receiving, a database write, a request to a server in flight).
constexpr auto kShutdownLimit = std::chrono::seconds(15);

// The end of every run: background work stopped and joined, then the
// database closed (SQLite merges the write-ahead log into the file). When
// something does not finish in time the process ends without waiting for
// it; SQLite rolls an unfinished write back at the next start.
[[noreturn]] void finish(std::unique_ptr<App> app, std::unique_ptr<system::StopSignals> signals, int code) {
  if (!app->shutdown(kShutdownLimit)) {
    logging::error(kTarget, "Beenden: Hintergrundarbeit nach {} s nicht fertig, Programm endet trotzdem",
                   std::chrono::seconds(kShutdownLimit).count());
    std::fflush(nullptr);
    std::_Exit(code);
  }
  const bool restart = app->restart_requested();
  // The watcher calls into the App: it ends before the App goes (and
  // before the program image is replaced at a restart).
  signals.reset();
  app.reset();
  logging::info(kTarget, "{}", restart ? "Programm wird neu gestartet" : "Programm beendet");
  std::fflush(nullptr);
  if (restart) system::restart_process();
  // GTK and WebKit keep threads and static state of their own that must not
  // be torn down by exit handlers; everything of ours is closed by now.
  std::_Exit(code);
}

}  // namespace

void run(int argc, char** argv) {
  system::tune_memory_allocator();
  // Before any thread exists: every thread inherits the blocked stop
  // signals, and only the signal watcher takes them.
  system::block_stop_signals();
  // A browser that goes away in the middle of an answer must not end the
  // program: the write fails with EPIPE instead of raising SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  system::remember_program_args(argc, argv);
  const Options opts = parse_options(argc, argv);
  build_context_checked();

  const auto data_dir = resolve_data_dir_or_stop();
  const bool windowed = !opts.serve && shell::display_available();
  auto lock = system::InstanceLock::acquire(data_dir);
  if (!lock) {
    // A desktop program started again comes to the front instead.
    if (windowed && shell::activate_running_window()) std::_Exit(0);
    std::fprintf(stderr, "Parcelwren läuft bereits mit diesem Datenordner (%s).\n", data_dir.c_str());
    std::_Exit(1);
  }

  auto app = std::make_unique<App>(data_dir);
  CallRouter router = [&app = *app](std::string_view name, nlohmann::json payload, Responder respond) {
    route_call(app, name, std::move(payload), std::move(respond));
  };
  auto signals = std::make_unique<system::StopSignals>([&app = *app](int signo) {
    logging::info(kTarget, "{} empfangen: Programm wird beendet", system::signal_name(signo));
    // Before the loop turns, the request waits for it.
    app.request_exit(0);
  });
  int code;
  if (!windowed) {
    if (!setup_or_report(*app)) finish(std::move(app), std::move(signals), 1);
    code = shell::run_serve_mode(*app, std::move(router), {opts.port});
  } else {
    // GTK's loop waits in poll() and takes a signal at once; the programs
    // WebKit starts from here begin with the usual mask.
    system::unblock_stop_signals();
    code = shell::run_window(*app, std::move(router), setup_or_report);
  }
  finish(std::move(app), std::move(signals), code);
}

}  // namespace pw
