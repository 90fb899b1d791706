#pragma once
// The desktop window: GTK 3 + WebKitGTK showing the embedded page.
#include "app/command.h"

namespace pw {
class App;
namespace shell {

// Whether a graphical display is reachable (X11 or Wayland).
bool display_available();

// Asks a window of this program that already runs in the user's session to
// come to the front. True when one was there and was asked.
bool activate_running_window();

// Creates the window "main", runs the setup step as the event loop starts
// (setup is called on the main thread; an error stops the start) and runs
// the loop until the window closes or the process plugin ends it. Returns
// the exit code.
int run_window(App& app, CallRouter router, bool (*setup)(App&));

}  // namespace shell
}  // namespace pw
