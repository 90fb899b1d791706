#include <cairo.h>
#include <fmt/format.h>
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/app.h"
#include "core/json.h"
#include "main/run.h"
#include "shell/window_driver.h"
#include "silent_cups.h"
#include "system/gerror.h"

namespace pw {
namespace {

// The window's smoke check: the program as shipped plus a driver that, with
// PARCELWREN_SMOKE_TEST=<file> and once the page has loaded, drives a few calls through the page's own command layer and the
// message bridge (one event comes back from a worker thread), checks the policy and navigation blocking, opens the
// settings dialog, writes what it saw to <file> (and a screenshot to <file>.png), clicks four links with
// real pointer events (two must go to the system's handler, two must be
// blocked), checks that the window cannot shrink below its minimum, then ends the program
// through "plugin:process|exit" with code 3. A failure ends it with code 70. The
// printers are behind a scheduler that never answers for the first 4 s: the page's
// heartbeat must be answered while a printer look-up holds the command thread.

constexpr char kSmokeScript[] = R"JS(
const out = {};
const settle = async (p) => { try { return { ok: true, value: await p }; } catch (e) { return { ok: false, value: e }; } };
const bridge = window.parcelwren;
out.bridge = !!bridge && !!window.webkit?.messageHandlers?.ipc;
if (!bridge) return JSON.stringify(out);
out.href = location.href;
out.version = await settle(bridge.invoke('plugin:app|version', {}));
// A printer look-up that the silent scheduler holds (this one, or the
// wizard's): every heartbeat meanwhile is answered within 2 s, and one names it.
const lookup = settle(bridge.invoke('list_printers', {}));
const noAnswer = () => new Promise((r) => setTimeout(() => r({ ok: false, value: 'no answer within 2 s' }), 2000));
for (let i = 0; i < 100; i++) {
  const beat = await Promise.race([settle(bridge.invoke('program_heartbeat', {})), noAnswer()]);
  out.busyBeat = beat.ok && beat.value ? { ok: true, value: { command: beat.value.command, stuck: beat.value.stuck } } : beat;
  if (!beat.ok || String(beat.value?.command).startsWith('list_printer')) break;
  await new Promise((r) => setTimeout(r, 50));
}
out.lookup = (await lookup).ok;
out.set = await settle(bridge.invoke('set_setting', { key: 'smoke', value: 'ü' }));
out.get = await settle(bridge.invoke('get_setting', { key: 'smoke' }));
out.missingArg = await settle(bridge.invoke('get_setting', {}));
out.unknown = await settle(bridge.invoke('no_such_command', {}));
out.event = await new Promise((resolve) => {
  const timer = setTimeout(() => resolve({ timeout: true }), 5000);
  bridge.listen('smoke-event', (e) => { clearTimeout(timer); resolve(e); })
    .then(() => bridge.emit('smoke-event', { text: 'Grüße' }))
    .catch((e) => { clearTimeout(timer); resolve({ error: String(e) }); });
});
out.workerEvent = await new Promise((resolve) => {
  const timer = setTimeout(() => resolve({ timeout: true }), 5000);
  bridge.listen('smoke-worker', (e) => { clearTimeout(timer); resolve(e.payload); })
    .then(() => bridge.emit('smoke-worker-request', null))
    .catch((e) => { clearTimeout(timer); resolve({ error: String(e) }); });
});
window.__smokeInline = false;
const inline = document.createElement('script');
inline.textContent = 'window.__smokeInline = true;';
document.head.appendChild(inline);
out.inlineScriptRan = window.__smokeInline === true;
location.href = 'https://example.invalid/elsewhere';
await new Promise((r) => setTimeout(r, 700));
out.hrefAfterNavigation = location.href;
const waitFor = async (selector) => {
  for (let waited = 0; waited < 5000; waited += 50) {
    if (document.querySelector(selector)) return true;
    await new Promise((r) => setTimeout(r, 50));
  }
  return false;
};
// A fresh installation opens on the onboarding wizard; leaving it for good shows the page.
out.wizard = await waitFor('.wizard_wizard .wizard_wz-footer');
[...document.querySelectorAll('.wizard_wz-link')].find((b) => b.textContent === 'Nicht mehr anzeigen')?.click();
await waitFor('.sidebar');
await document.fonts.ready;
out.fontsLoaded = [...document.fonts].filter((f) => f.status === 'loaded').length;
out.sidebar = !!document.querySelector('.sidebar');
out.sidebarText = document.querySelector('.sidebar')?.innerText ?? '';
// The settings dialog opens over the page and loads its cards; the
// screenshot shows it.
document.querySelector('button[title^="Einstellungen"]')?.click();
for (let i = 0; i < 50 && !document.querySelector('[role="dialog"] .settings_settings-card button'); i++)
  await new Promise((r) => setTimeout(r, 100));
const dialog = document.querySelector('[role="dialog"]');
out.settingsDialog = dialog?.getAttribute('aria-label') ?? null;
out.settingsHeading = dialog?.querySelector('.settings_settings-heading')?.textContent ?? null;
out.settingsCards = [...(dialog?.querySelectorAll('.settings_settings-category:not([hidden]) .settings_settings-card-title') ?? [])].map((e) => e.textContent);
return JSON.stringify(out);
)JS";

struct SmokeRun {
  std::shared_ptr<shell::WindowHandle> shell;
  std::string file;
  nlohmann::json report;
};

void smoke_fail(SmokeRun* run, const std::string& why) {
  std::fprintf(stderr, "smoke check failed: %s\n", why.c_str());
  run->report["error"] = why;
  std::ofstream(run->file) << run->report.dump(2) << "\n";
  run->shell->stop(70);
  delete run;
}

// The answer of a finished page-script call as text, or none after the run
// was failed with `what` and the script's error.
std::optional<std::string> smoke_script_text(SmokeRun* run, GObject* source, GAsyncResult* result,
                                             std::string_view what) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    const std::string why = system::take_gerror(error, "no result");
    smoke_fail(run, std::string(what) + ": " + why);
    return std::nullopt;
  }
  char* text = jsc_value_to_string(value);
  std::string out = text ? text : "";
  g_free(text);
  g_object_unref(value);
  return out;
}

void smoke_probe_minimum(SmokeRun* run);
void smoke_click_links(SmokeRun* run);

void smoke_finish(SmokeRun* run) {
  const std::string tmp = run->file + ".tmp";
  {
    std::ofstream out(tmp);
    out << run->report.dump(2) << "\n";
    if (!out) return smoke_fail(run, "cannot write " + tmp);
  }
  std::error_code ec;
  std::filesystem::rename(tmp, run->file, ec);
  if (ec) return smoke_fail(run, "cannot rename " + tmp + ": " + ec.message());
  // The end goes through the page's command layer and the process plugin.
  run->shell->evaluate("window.parcelwren.invoke('plugin:process|exit', { code: 3 });");
  delete run;
}

// The window must refuse to shrink below its minimum size.
void smoke_probe_minimum(SmokeRun* run) {
  GtkWindow* win = run->shell->window();
  if (!win) return smoke_fail(run, "window gone");
  gtk_window_resize(win, 600, 400);
  g_timeout_add(
      800,
      [](gpointer data) -> gboolean {
        auto* probe = static_cast<SmokeRun*>(data);
        GtkWindow* window = probe->shell->window();
        if (!window) {
          smoke_fail(probe, "window gone");
          return G_SOURCE_REMOVE;
        }
        int w = 0, h = 0;
        gtk_window_get_size(window, &w, &h);
        probe->report["after_shrink"] = {{"width", w}, {"height", h}};
        smoke_finish(probe);
        return G_SOURCE_REMOVE;
      },
      run);
}

// Links laid over the page at fixed places: address, target, top edge,
// modifiers of the click.
struct SmokeLink {
  const char* href;
  bool blank;
  int top;
  GdkModifierType mods;
};
constexpr SmokeLink kSmokeLinks[] = {
    {"https://example.invalid/hilfe?thema=etiketten", true, 200, GdkModifierType(0)},  // system handler
    {"ftp://example.invalid/datei", true, 260, GdkModifierType(0)},                    // scheme not admitted
    {"https://example.invalid/strg", false, 320, GDK_CONTROL_MASK},                   // system handler
    {"https://example.invalid/einfach", false, 380, GdkModifierType(0)},              // blocked
};
constexpr int kSmokeLinkLeft = 600;

void smoke_after_clicks(SmokeRun* run);

void smoke_click(SmokeRun* run, size_t index) {
  if (index == std::size(kSmokeLinks)) {
    // Openers run on the worker pool; give them a moment before looking.
    g_timeout_add(
        1500,
        [](gpointer data) -> gboolean {
          smoke_after_clicks(static_cast<SmokeRun*>(data));
          return G_SOURCE_REMOVE;
        },
        run);
    return;
  }
  GtkWindow* win = run->shell->window();
  WebKitWebView* view = run->shell->view();
  if (!win || !view) return smoke_fail(run, "window gone");
  // The events go the way the display's would: through GTK's dispatch to
  // the web view, as a press and a release of the primary button.
  GtkWidget* widget = GTK_WIDGET(view);
  GdkWindow* target = gtk_widget_get_window(widget);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget)));
  int ox = 0, oy = 0;
  gdk_window_get_origin(target, &ox, &oy);
  const double x = kSmokeLinkLeft + 40, y = kSmokeLinks[index].top + 15;
  const guint32 time = static_cast<guint32>(g_get_monotonic_time() / 1000);
  for (GdkEventType type : {GDK_MOTION_NOTIFY, GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* ev = gdk_event_new(type);
    guint state = kSmokeLinks[index].mods;
    if (type == GDK_BUTTON_RELEASE) state |= GDK_BUTTON1_MASK;
    if (type == GDK_MOTION_NOTIFY) {
      ev->motion.window = GDK_WINDOW(g_object_ref(target));
      ev->motion.time = time;
      ev->motion.x = x;
      ev->motion.y = y;
      ev->motion.x_root = ox + x;
      ev->motion.y_root = oy + y;
      ev->motion.state = state;
    } else {
      ev->button.window = GDK_WINDOW(g_object_ref(target));
      ev->button.time = time;
      ev->button.x = x;
      ev->button.y = y;
      ev->button.x_root = ox + x;
      ev->button.y_root = oy + y;
      ev->button.state = state;
      ev->button.button = 1;
    }
    gdk_event_set_device(ev, pointer);
    gdk_event_set_source_device(ev, pointer);
    gtk_main_do_event(ev);
    gdk_event_free(ev);
  }
  struct Next {
    SmokeRun* run;
    size_t index;
  };
  g_timeout_add(
      400,
      [](gpointer data) -> gboolean {
        auto* next = static_cast<Next*>(data);
        smoke_click(next->run, next->index);
        delete next;
        return G_SOURCE_REMOVE;
      },
      new Next{run, index + 1});
}

void smoke_click_links(SmokeRun* run) {
  std::string script = "for (const [href, blank, top] of [";
  for (const SmokeLink& l : kSmokeLinks)
    script += fmt::format("[{}, {}, {}],", json_string(l.href), l.blank ? "true" : "false", l.top);
  script += fmt::format(R"JS(]) {{
  const a = document.createElement('a');
  a.href = href;
  if (blank) a.target = '_blank';
  a.textContent = href;
  a.style.cssText = `position:fixed;left:{}px;top:${{top}}px;width:300px;height:30px;display:block;z-index:99999;background:#fff;color:#000`;
  document.body.appendChild(a);
}}
return document.querySelectorAll('a[href*="example.invalid"]').length;)JS",
                        kSmokeLinkLeft);
  WebKitWebView* view = run->shell->view();
  if (!view) return smoke_fail(run, "window gone");
  webkit_web_view_call_async_javascript_function(
      view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* placed = static_cast<SmokeRun*>(data);
        if (!smoke_script_text(placed, source, result, "placing links")) return;
        // Let the page lay the links out before the pointer arrives.
        g_timeout_add(
            300,
            [](gpointer later) -> gboolean {
              smoke_click(static_cast<SmokeRun*>(later), 0);
              return G_SOURCE_REMOVE;
            },
            placed);
      },
      run);
}

void smoke_after_clicks(SmokeRun* run) {
  WebKitWebView* view = run->shell->view();
  if (!view) return smoke_fail(run, "window gone");
  webkit_web_view_call_async_javascript_function(
      view, "return location.href;", -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* clicked = static_cast<SmokeRun*>(data);
        auto href = smoke_script_text(clicked, source, result, "page after clicks");
        if (!href) return;
        clicked->report["hrefAfterClicks"] = *href;
        smoke_probe_minimum(clicked);
      },
      run);
}

void smoke_snapshot_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* run = static_cast<SmokeRun*>(data);
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!surface) {
    const std::string why = system::take_gerror(error, "no snapshot");
    return smoke_fail(run, "snapshot: " + why);
  }
  const std::string png = run->file + ".png";
  const cairo_status_t st = cairo_surface_write_to_png(surface, png.c_str());
  cairo_surface_destroy(surface);
  if (st != CAIRO_STATUS_SUCCESS) return smoke_fail(run, std::string("png: ") + cairo_status_to_string(st));
  run->report["screenshot"] = png;
  smoke_click_links(run);
}

void smoke_page_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* run = static_cast<SmokeRun*>(data);
  auto text = smoke_script_text(run, source, result, "page script");
  if (!text) return;
  run->report["page"] = nlohmann::json::parse(*text, nullptr, false);
  if (run->report["page"].is_discarded()) return smoke_fail(run, "page script answered no JSON");

  GtkWindow* win = run->shell->window();
  WebKitWebView* view = run->shell->view();
  if (!win || !view) return smoke_fail(run, "window gone");
  int w = 0, h = 0;
  gtk_window_get_size(win, &w, &h);
  run->report["title"] = gtk_window_get_title(win);
  run->report["width"] = w;
  run->report["height"] = h;
  run->report["view"] = {{"width", gtk_widget_get_allocated_width(GTK_WIDGET(view))},
                         {"height", gtk_widget_get_allocated_height(GTK_WIDGET(view))}};
  run->report["uri"] = webkit_web_view_get_uri(view) ? webkit_web_view_get_uri(view) : "";
  webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               smoke_snapshot_done, run);
}

// The silent scheduler that the printers are behind, from the start of the
// program until the page script has had 4 s to look at a held look-up.
std::unique_ptr<test::SilentCups>& silent_cups() {
  static std::unique_ptr<test::SilentCups> cups;
  return cups;
}

void start_smoke_check(const std::shared_ptr<shell::WindowHandle>& shell, const std::string& report) {
  auto* run = new SmokeRun{shell, report, nlohmann::json::object()};
  g_timeout_add_seconds(
      4,
      [](gpointer) -> gboolean {
        silent_cups()->release();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  // An event raised on a worker thread must reach the page like any other.
  App& app = shell->app();
  app.events().add_sink([&app](const std::string& event, const std::string&, const std::vector<Listener>&) {
    if (event == "smoke-worker-request") app.spawn([&app] { app.emit("smoke-worker", {{"from", "pool"}}); });
  });
  // A page that never answers must not hang the check.
  g_timeout_add_seconds(
      40,
      [](gpointer data) -> gboolean {
        const auto alive = static_cast<std::weak_ptr<shell::WindowHandle>*>(data)->lock();
        if (alive && !alive->stopping()) {
          std::fprintf(stderr, "smoke check failed: timed out\n");
          alive->stop(70);
        }
        return G_SOURCE_REMOVE;
      },
      new std::weak_ptr<shell::WindowHandle>(shell));  // leaked on purpose: the process ends right after
  webkit_web_view_call_async_javascript_function(shell->view(), kSmokeScript, -1, nullptr, nullptr, nullptr, nullptr,
                                                 smoke_page_done, run);
}

}  // namespace
}  // namespace pw

int main(int argc, char** argv) {
  if (const char* report = std::getenv("PARCELWREN_SMOKE_TEST")) {
    pw::silent_cups() = std::make_unique<pw::test::SilentCups>(std::filesystem::path(report).parent_path());
    pw::shell::set_window_driver(
        [file = std::string(report)](const auto& window) { pw::start_smoke_check(window, file); });
  }
  pw::run(argc, argv);
}
