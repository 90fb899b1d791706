// The window arrives with its own change; until then the program runs in serve mode.
#include "platform/window.h"

#include "lib/app.h"

namespace pw::platform {
bool display_available() { return false; }
int run_window(App&, bool (*)(App&)) { return 1; }
}  // namespace pw::platform
