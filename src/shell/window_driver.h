#pragma once
// The seam through which a test program steers the real window from inside
// the process (pointer clicks, scripts, the window's size). The shipped
// program never sets a driver; the window then only shows the page.
#include <functional>
#include <memory>
#include <string>

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace pw {
class App;
namespace shell {

// The running window as a driver sees it. Used on the main thread only;
// window() and view() are null once the window is gone.
class WindowHandle {
 public:
  virtual ~WindowHandle() = default;
  virtual App& app() = 0;
  virtual GtkWindow* window() const = 0;
  virtual WebKitWebView* view() const = 0;
  virtual void evaluate(const std::string& script) = 0;
  // Ends the loop with code; the first request wins.
  virtual void stop(int code) = 0;
  virtual bool stopping() const = 0;
};

// Called once, when the page has loaded for the first time.
using WindowDriver = std::function<void(const std::shared_ptr<WindowHandle>&)>;
// Set before run_window. With a driver the page's console goes to stdout.
void set_window_driver(WindowDriver driver);

}  // namespace shell
}  // namespace pw
