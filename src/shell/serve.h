#pragma once
// Serve mode: the program without a window, for headless machines and
// browser tests. A loopback-only HTTP server with the embedded page, the
// command channel (POST /ipc/<command>) and the event stream (GET /events).
// A per-launch token guards every call; Host and Origin are checked so that
// other pages in the user's browser cannot drive the backend.
#include <optional>
#include <string>

#include "app/command.h"

namespace pw {
class App;

namespace shell {

struct ServeOptions {
  int port = 0;  // 0: any free port
};

// Runs until the process plugin ends the loop; returns the exit code. The
// first line on stdout is the start URL "http://127.0.0.1:<port>/?token=<token>".
int run_serve_mode(App& app, CallRouter router, const ServeOptions& options);

// 32 random hex characters.
std::string random_token();

}  // namespace shell
}  // namespace pw
