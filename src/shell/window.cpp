#include "shell/window.h"

#include <fmt/format.h>
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/args.h"
#include "config/app_config.h"
#include "config/assets.h"
#include "core/json.h"
#include "logging/log.h"
#include "shell/window_driver.h"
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

WindowDriver& window_driver() {
  static WindowDriver driver;
  return driver;
}

// The window, its web view and the loop's end. Touched only on the main
// thread; answers and events from other threads reach it through on_main.
class Shell final : public WindowHandle, public std::enable_shared_from_this<Shell> {
 public:
  Shell(App& app, CallRouter router, bool (*setup)(App&))
      : app_(app), router_(std::move(router)), setup_(setup) {}

  App& app() override { return app_; }
  WebKitWebView* view() const override { return view_; }
  GtkWindow* window() const override { return window_ ? GTK_WINDOW(window_) : nullptr; }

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
                                                                devtools || bool(window_driver()));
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
  void stop(int code) override {
    if (stopping_) return;
    stopping_ = true;
    exit_code_ = code;
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  bool stopping() const override { return stopping_; }
  int exit_code() const { return exit_code_; }

  void close() {
    if (!window_) return;
    g_signal_handler_disconnect(window_, destroy_handler_);
    GtkWidget* w = window_;
    window_ = nullptr;
    view_ = nullptr;
    gtk_widget_destroy(w);
  }

  void evaluate(const std::string& script) override {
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
    if (!driver_started_ && window_driver()) {
      driver_started_ = true;
      window_driver()(shared_from_this());
    }
  }

  // {id, cmd, args} from the page. The router queues the call on the
  // command thread and returns, so the window and the heartbeat (answered
  // right here) never wait for a command; answers come back through the
  // main loop.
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
    nlohmann::json args = msg.contains("args") ? msg["args"] : nlohmann::json();

    Responder respond = [self = shared_from_this(), id](Answer a) {
      const bool ok = a.status == Answer::Status::Ok;
      std::string script = fmt::format("window.__PARCELWREN_IPC__?.answer({}, {}, {});", id, ok ? "true" : "false",
                                       a.json.empty() ? "null" : a.json);
      on_main([self, script = std::move(script)] { self->evaluate(script); });
    };
    try {
      router_(cmd, std::move(args), respond);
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
  bool driver_started_ = false;
};

}  // namespace

void set_window_driver(WindowDriver driver) { window_driver() = std::move(driver); }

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
