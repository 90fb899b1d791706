#include "main/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "app/app.h"
#include "config/app_config.h"
#include "config/assets.h"
#include "main/dispatcher.h"
#include "main/startup.h"
#include "shell/serve.h"
#include "shell/window.h"
#include "system/opener.h"

namespace pw {
namespace {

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

}  // namespace

void run(int argc, char** argv) {
  system::remember_program_args(argc, argv);
  const Options opts = parse_options(argc, argv);
  build_context_checked();

  // The application lives until the process ends: background tasks hold it
  // to the last moment, so it is never destroyed.
  App& app = *new App(resolve_data_dir_or_stop());
  CallRouter router = [&app](std::string_view name, const nlohmann::json& payload, Responder respond) {
    route_call(app, name, payload, std::move(respond));
  };
  int code;
  if (opts.serve || !shell::display_available()) {
    if (!setup_or_report(app)) std::exit(1);
    code = shell::run_serve_mode(app, std::move(router), {opts.port});
  } else {
    code = shell::run_window(app, std::move(router), setup_or_report);
  }
  if (app.restart_requested()) system::restart_process();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace pw
