#include "shell/window.h"

#include <cairo.h>
#include <fmt/format.h>
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/app.h"
#include "app/args.h"
#include "config/app_config.h"
#include "config/assets.h"
#include "core/json.h"
#include "logging/log.h"
#include "system/gerror.h"
#include "system/opener.h"

namespace pw::shell {
namespace {

constexpr logging::Target kTarget{"shell::window"};

// The page lives under its own scheme; nothing else may be shown in the window.
constexpr char kScheme[] = "parcelwren";
constexpr char kHost[] = "localhost";
constexpr std::string_view kOrigin = "parcelwren://localhost";

bool env_is(const char* name, std::string_view value) {
  const char* v = std::getenv(name);
  return v && value == v;
}

bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// GTK may be initialised only once per process; the answer is remembered.
bool gtk_ready() {
  static const bool ready = [] {
    g_set_prgname(std::string(config::kPackageName).c_str());
    g_set_application_name(std::string(config::kProductName).c_str());
    return gtk_init_check(nullptr, nullptr) == TRUE;
  }();
  return ready;
}

// Runs fn on the GTK main thread: at once when called there while the loop
// runs, otherwise queued for the loop. Never on the calling thread when that
// is another one, even while the loop is not running.
void on_main(std::function<void()> fn) {
  if (g_main_context_is_owner(g_main_context_default())) {
    fn();
    return;
  }
  using Fn = std::function<void()>;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Fn*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Fn(std::move(fn)), [](gpointer data) { delete static_cast<Fn*>(data); });
}

bool is_app_uri(std::string_view uri) {
  if (!uri.starts_with(kOrigin)) return false;
  const std::string_view rest = uri.substr(kOrigin.size());
  return rest.empty() || rest.front() == '/';
}

// Whether a navigation is a link click that the system's default handler
// takes over: the primary button (or a keyboard activation, which counts as
// one) without Meta/Alt/Super, on a target="_blank" link or on any link with
// Ctrl or Shift held, to an address with a scheme the opener admits.
bool belongs_to_system_handler(WebKitNavigationAction* action, bool new_window, const char* uri) {
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return false;
  if (webkit_navigation_action_get_mouse_button(action) > 1) return false;
  const guint mods = webkit_navigation_action_get_modifiers(action);
  if (mods & (GDK_MOD1_MASK | GDK_META_MASK | GDK_SUPER_MASK)) return false;
  if (!new_window && !(mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK))) return false;
  return system::url_scheme_allowed(uri);
}

struct SchemeReply {
  int status;
  const char* reason;
  std::string body;
  std::string content_type;
};

SchemeReply asset_reply(std::string_view path) {
  const auto entry = config::find_asset(path);
  if (!entry) return {404, "Not Found", "Nicht gefunden", "text/plain; charset=utf-8"};
  auto bytes = config::asset_bytes(*entry);
  if (!bytes) return {500, "Internal Server Error", "Eingebettete Datei beschädigt", "text/plain; charset=utf-8"};
  return {200, "OK", std::move(*bytes), std::string(config::mime_type_for(entry->path))};
}

// Serves parcelwren://localhost/<path> from the embedded assets; every
// answer carries the content security policy.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  SchemeReply reply{404, "Not Found", "Nicht gefunden", "text/plain; charset=utf-8"};
  if (GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr)) {
    const char* host = g_uri_get_host(uri);
    if (host && g_ascii_strcasecmp(host, kHost) == 0) reply = asset_reply(g_uri_get_path(uri));
    g_uri_unref(uri);
  }

  const gsize size = reply.body.size();
  auto* body = new std::string(std::move(reply.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);

  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(reply.status), reply.reason);
  const std::string& type = reply.content_type;
  webkit_uri_scheme_response_set_content_type(response, type.substr(0, type.find(';')).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(config::kContentSecurityPolicy).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

class Shell;
void start_smoke_check(const std::shared_ptr<Shell>& shell);

// The window, its web view and the loop's end. Touched only on the main
// thread; answers and events from other threads reach it through on_main.
class Shell : public std::enable_shared_from_this<Shell> {
 public:
  Shell(App& app, CallRouter router, bool (*setup)(App&))
      : app_(app), router_(std::move(router)), setup_(setup) {}

  App& app() { return app_; }
  WebKitWebView* view() const { return view_; }
  GtkWindow* window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }

  void build() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(window_);
    const auto& opts = config::kWindow;
    gtk_window_set_title(win, std::string(opts.title).c_str());
    gtk_widget_set_name(window_, std::string(opts.label).c_str());
    gtk_window_set_role(win, std::string(opts.label).c_str());
    gtk_window_set_default_size(win, opts.width, opts.height);
    GdkGeometry hints{};
    hints.min_width = opts.min_width;
    hints.min_height = opts.min_height;
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
    destroy_handler_ = g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                                          static_cast<Shell*>(self)->window_gone();
                                        }),
                                        this);

    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::ipc",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self) {
                       static_cast<Shell*>(self)->on_ipc_message(message);
                     }),
                     this);
    webkit_user_content_manager_register_script_message_handler(content, "ipc");

    WebKitSettings* settings = webkit_settings_new();
    const bool devtools = env_is("PARCELWREN_DEVTOOLS", "1");
    webkit_settings_set_enable_developer_extras(settings, devtools);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings,
                                                                devtools || env_set("PARCELWREN_SMOKE_TEST"));
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                         "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(context);

    g_signal_connect(view_, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer self) -> gboolean {
                       return static_cast<Shell*>(self)->decide_policy(decision, type);
                     }),
                     this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                       if (event == WEBKIT_LOAD_FINISHED) static_cast<Shell*>(self)->page_loaded();
                     }),
                     this);
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
                       if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
                       // The page starts afresh; its calls in flight are lost with it.
                       logging::error(kTarget, "Web-Prozess der Seite beendet ({}), Seite wird neu geladen",
                                      reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "Speichergrenze"
                                                                                         : "abgestürzt");
                       webkit_web_view_reload(view);
                     }),
                     nullptr);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  }

  // Runs the setup step as the loop starts, then shows the window and the page.
  void start() {
    if (!setup_(app_)) {
      stop(1);
      return;
    }
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
    const std::string page = fmt::format("{}/{}", kOrigin, config::kWindow.page);
    webkit_web_view_load_uri(view_, page.c_str());
  }

  // Ends the loop with code; the first request wins.
  void stop(int code) {
    if (stopping_) return;
    stopping_ = true;
    exit_code_ = code;
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  bool stopping() const { return stopping_; }
  int exit_code() const { return exit_code_; }

  void close() {
    if (!window_) return;
    g_signal_handler_disconnect(window_, destroy_handler_);
    GtkWidget* w = window_;
    window_ = nullptr;
    view_ = nullptr;
    gtk_widget_destroy(w);
  }

  void evaluate(const std::string& script) {
    if (!g_main_context_is_owner(g_main_context_default())) {
      // WebKit is not thread-safe: a call from elsewhere is a bug, dropped loudly.
      logging::error(kTarget, "Skript außerhalb des Hauptthreads verworfen");
      return;
    }
    if (!view_) return;
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  // What the event hub hands over: one callback per listener of the event.
  void deliver_event(const std::string& event, const std::string& payload, const std::vector<Listener>& listeners) {
    if (listeners.empty()) return;
    const std::string name = json_string(event);
    std::vector<std::string> scripts;
    scripts.reserve(listeners.size());
    for (const Listener& l : listeners)
      scripts.push_back(fmt::format(R"(window.__PARCELWREN_IPC__?.callback({}, {{"event":{},"id":{},"payload":{}}});)",
                                    l.handler, name, l.id, payload.empty() ? "null" : payload));
    on_main([self = shared_from_this(), scripts = std::move(scripts)] {
      for (const auto& s : scripts) self->evaluate(s);
    });
  }


 private:
  void window_gone() {
    window_ = nullptr;
    view_ = nullptr;
    stop(0);
  }

  void page_loaded() {
    if (!smoke_started_ && env_set("PARCELWREN_SMOKE_TEST")) {
      smoke_started_ = true;
      start_smoke_check(shared_from_this());
    }
  }

  // {id, cmd, args} from the page; synchronous commands run right here, on
  // the main thread, one at a time.
  void on_ipc_message(WebKitJavascriptResult* message) {
    JSCValue* value = webkit_javascript_result_get_js_value(message);
    if (!jsc_value_is_string(value)) {
      logging::warn(kTarget, "Nachricht der Seite verworfen: kein Text");
      return;
    }
    char* text = jsc_value_to_string(value);
    const nlohmann::json msg = read_call_json(text ? text : "", "args").value_or(nlohmann::json());
    g_free(text);
    if (!msg.is_object() || !msg.contains("id") || !msg["id"].is_number_integer() || !msg.contains("cmd") ||
        !msg["cmd"].is_string()) {
      logging::warn(kTarget, "Nachricht der Seite verworfen: kein Aufruf {{id, cmd, args}}");
      return;
    }
    const std::string id = msg["id"].dump();
    const std::string cmd = msg["cmd"].get<std::string>();
    const nlohmann::json args = msg.contains("args") ? msg["args"] : nlohmann::json();

    Responder respond = [self = shared_from_this(), id](Answer a) {
      const bool ok = a.status == Answer::Status::Ok;
      std::string script = fmt::format("window.__PARCELWREN_IPC__?.answer({}, {}, {});", id, ok ? "true" : "false",
                                       a.json.empty() ? "null" : a.json);
      on_main([self, script = std::move(script)] { self->evaluate(script); });
    };
    try {
      router_(cmd, args, respond);
    } catch (const std::exception& e) {
      // Nothing may unwind through GTK's C frames.
      logging::error(kTarget, "Befehl „{}“ abgebrochen: {}", cmd, e.what());
      respond(Answer::failed(fmt::format("Interner Fehler im Befehl „{}“: {}", cmd, e.what())));
    }
  }

  gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri) uri = "";
    if (!new_window && is_app_uri(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    if (belongs_to_system_handler(action, new_window, uri)) {
      // xdg-open may take its time; the page must not wait for it.
      app_.spawn([url = std::string(uri)] {
        if (auto s = system::open_url(url); !s) logging::warn(kTarget, "{}", s.error().text());
      });
    } else {
      logging::warn(kTarget, "Navigation zu {} blockiert", uri);
    }
    return TRUE;
  }

  App& app_;
  CallRouter router_;
  bool (*setup_)(App&);
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;  // owned by window_; null once it is gone
  gulong destroy_handler_ = 0;
  bool stopping_ = false;
  int exit_code_ = 0;
  bool smoke_started_ = false;
};

// ---------------------------------------------------------------------------
// Smoke check, active only with PARCELWREN_SMOKE_TEST=<file>: once the page
// has loaded, drives a few calls through the page's own command layer and the
// message bridge (one event comes back from a worker thread), checks the policy and navigation blocking, opens the
// settings dialog, writes what it saw to <file> (and a screenshot to <file>.png), clicks four links with
// real pointer events (two must go to the system's handler, two must be
// blocked), checks that the window cannot shrink below its minimum, then ends the program
// through "plugin:process|exit" with code 3. A failure ends it with code 70.

constexpr char kSmokeScript[] = R"JS(
const out = {};
const settle = async (p) => { try { return { ok: true, value: await p }; } catch (e) { return { ok: false, value: e }; } };
const bridge = window.parcelwren;
out.bridge = !!bridge && !!window.webkit?.messageHandlers?.ipc;
if (!bridge) return JSON.stringify(out);
out.href = location.href;
out.version = await settle(bridge.invoke('plugin:app|version', {}));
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
out.wizard = await waitFor('.wizard .wz-footer');
[...document.querySelectorAll('.wz-link')].find((b) => b.textContent === 'Nicht mehr anzeigen')?.click();
await waitFor('.sidebar');
await document.fonts.ready;
out.fontsLoaded = [...document.fonts].filter((f) => f.status === 'loaded').length;
out.sidebar = !!document.querySelector('.sidebar');
out.sidebarText = document.querySelector('.sidebar')?.innerText ?? '';
// The settings dialog opens over the page and loads its cards; the
// screenshot shows it.
document.querySelector('button[title^="Einstellungen"]')?.click();
for (let i = 0; i < 50 && !document.querySelector('[role="dialog"] .settings-card button'); i++)
  await new Promise((r) => setTimeout(r, 100));
const dialog = document.querySelector('[role="dialog"]');
out.settingsDialog = dialog?.getAttribute('aria-label') ?? null;
out.settingsHeading = dialog?.querySelector('.settings-heading')?.textContent ?? null;
out.settingsCards = [...(dialog?.querySelectorAll('.settings-category:not([hidden]) .settings-card-title') ?? [])].map((e) => e.textContent);
return JSON.stringify(out);
)JS";

struct SmokeRun {
  std::shared_ptr<Shell> shell;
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

void start_smoke_check(const std::shared_ptr<Shell>& shell) {
  auto* run = new SmokeRun{shell, std::getenv("PARCELWREN_SMOKE_TEST"), nlohmann::json::object()};
  // An event raised on a worker thread must reach the page like any other.
  App& app = shell->app();
  app.events().add_sink([&app](const std::string& event, const std::string&, const std::vector<Listener>&) {
    if (event == "smoke-worker-request") app.spawn([&app] { app.emit("smoke-worker", {{"from", "pool"}}); });
  });
  // A page that never answers must not hang the check.
  g_timeout_add_seconds(
      40,
      [](gpointer data) -> gboolean {
        const auto alive = static_cast<std::weak_ptr<Shell>*>(data)->lock();
        if (alive && !alive->stopping()) {
          std::fprintf(stderr, "smoke check failed: timed out\n");
          alive->stop(70);
        }
        return G_SOURCE_REMOVE;
      },
      new std::weak_ptr<Shell>(shell));  // leaked on purpose: the process ends right after
  webkit_web_view_call_async_javascript_function(shell->view(), kSmokeScript, -1, nullptr, nullptr, nullptr, nullptr,
                                                 smoke_page_done, run);
}

}  // namespace

bool display_available() {
  if (!env_set("DISPLAY") && !env_set("WAYLAND_DISPLAY")) return false;
  return gtk_ready();
}

namespace {

// The session-wide name under which the running window is found again. A
// second start asks the first to come to the front (GApplication's
// unique-instance activation over the session bus).
GApplication* new_unique_application() {
#if GLIB_CHECK_VERSION(2, 74, 0)
  constexpr auto kFlags = G_APPLICATION_DEFAULT_FLAGS;
#else
  constexpr auto kFlags = G_APPLICATION_FLAGS_NONE;
#endif
  return g_application_new(std::string(config::kIdentifier).c_str(), kFlags);
}

}  // namespace

bool activate_running_window() {
  GApplication* unique = new_unique_application();
  GError* error = nullptr;
  bool remote = false;
  if (g_application_register(unique, nullptr, &error)) {
    remote = g_application_get_is_remote(unique);
    if (remote) {
      g_application_activate(unique);
      if (GDBusConnection* bus = g_application_get_dbus_connection(unique)) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
  } else {
    logging::warn(kTarget, "Laufendes Fenster nicht erreichbar: {}", system::take_gerror(error));
  }
  g_object_unref(unique);
  return remote;
}

int run_window(App& app, CallRouter router, bool (*setup)(App&)) {
  if (!gtk_ready()) {
    std::fprintf(stderr, "Fenster kann nicht geöffnet werden: keine grafische Anzeige erreichbar\n");
    return 1;
  }
  auto shell = std::make_shared<Shell>(app, std::move(router), setup);
  shell->build();

  // A later start of the program finds this window and brings it to the front.
  GApplication* unique = new_unique_application();
  g_signal_connect(unique, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                     if (GtkWindow* w = static_cast<Shell*>(self)->window()) gtk_window_present(w);
                   }),
                   shell.get());
  if (GError* error = nullptr; !g_application_register(unique, nullptr, &error))
    logging::warn(kTarget, "Fenster für spätere Starts nicht auffindbar: {}", system::take_gerror(error));

  std::weak_ptr<Shell> weak = shell;
  const uint64_t sink = app.events().add_sink(
      [weak](const std::string& event, const std::string& payload, const std::vector<Listener>& listeners) {
        if (auto s = weak.lock()) s->deliver_event(event, payload, listeners);
      });
  app.set_loop_stopper([weak](int code) {
    on_main([weak, code] {
      if (auto s = weak.lock()) s->stop(code);
    });
  });

  // The setup step runs once the loop is turning, before anything is shown.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        static_cast<Shell*>(data)->start();
        return G_SOURCE_REMOVE;
      },
      shell.get(), nullptr);
  if (!shell->stopping()) gtk_main();

  app.set_loop_stopper(nullptr);
  app.events().remove_sink(sink);
  g_object_unref(unique);
  shell->close();
  return shell->exit_code();
}

}  // namespace pw::shell
