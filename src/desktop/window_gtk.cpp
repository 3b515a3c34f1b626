// The window on Linux: a GTK 3 top-level window holding a WebKitGTK web view.
//
// GTK is single-threaded: Run acquires GLib's default main context for its whole life, so the
// thread that runs the window is the context's owner. Work from other threads goes through
// post(), which queues an idle source on that context; work from the owner runs at once.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <future>
#include <mutex>
#include <utility>

#include "common/format.h"
#include "common/log.h"
#include "desktop/desktop.h"

namespace vx::desktop {

struct Window::State {
  std::mutex mu;
  bool running = false;        // guarded by mu: the window exists and post() may queue work
  bool quitRequested = false;  // guarded by mu: Quit came before the window was up
  bool used = false;           // guarded by mu: Run has been called (a window runs once)

  // Used on the toolkit's thread only.
  WindowOptions opts;
  std::string ownOrigin;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GMainLoop* loop = nullptr;
  bool closing = false;  // the window is on its way out: no more questions

  // Runs fn on the toolkit's thread (at once when called there). False when no window runs:
  // fn is dropped unrun.
  bool post(std::function<void()> fn);
  void quit();
  void openExternal(const std::string& url);
  void stopSessionIfRunning();
};

namespace {

struct Posted {
  std::function<void()> fn;
};

gboolean runPosted(gpointer data) {
  auto* p = static_cast<Posted*>(data);
  // Work still queued once the window has gone runs against no window; each piece checks.
  p->fn();
  return G_SOURCE_REMOVE;
}

void freePosted(gpointer data) { delete static_cast<Posted*>(data); }

// Runs fn on the toolkit's thread and waits for its value; an error when no window runs.
template <class T>
Result<T> ask(const std::shared_ptr<Window::State>& st, std::function<Result<T>(Window::State&)> fn,
              std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto future = promise->get_future();
  Window::State* raw = st.get();
  if (!st->post([raw, promise, fn = std::move(fn)] {
        if (raw->window == nullptr) {
          promise->set_value(Fail("desktop: the window has closed"));
          return;
        }
        promise->set_value(fn(*raw));
      })) {
    return Fail("desktop: no window is running");
  }
  if (future.wait_for(timeout) != std::future_status::ready) return Fail("desktop: the window did not answer in time");
  return future.get();
}

Permission classify(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media)) return Permission::kScreen;
    const bool audio = webkit_user_media_permission_is_for_audio_device(media);
    const bool video = webkit_user_media_permission_is_for_video_device(media);
    if (audio && video) return Permission::kMicrophoneAndCamera;
    if (audio) return Permission::kMicrophone;
    if (video) return Permission::kCamera;
    return Permission::kOther;
  }
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return Permission::kGeolocation;
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return Permission::kNotifications;
  return Permission::kOther;
}

gboolean onPermissionRequest(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  auto* st = static_cast<Window::State*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  const Permission kind = classify(request);
  if (permissionGranted(kind, uri != nullptr ? uri : "", st->ownOrigin)) {
    webkit_permission_request_allow(request);
  } else {
    Logf("desktop: permission request denied (kind {}) for {}", static_cast<int>(kind), Quote(uri != nullptr ? uri : ""));
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

// Carries out a decision for a navigation that does not load in the window.
void leaveWindow(Window::State* st, Navigation decision, const std::string& url) {
  if (decision == Navigation::kOpenExternal) {
    st->openExternal(url);
  } else if (decision == Navigation::kRefuse) {
    Logf("desktop: refused navigation to {}", Quote(url));
  }
}

std::string requestURI(WebKitNavigationAction* action) {
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = req != nullptr ? webkit_uri_request_get_uri(req) : nullptr;
  return uri != nullptr ? uri : "";
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* st = static_cast<Window::State*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: WebKit's default
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  const std::string url = requestURI(webkit_navigation_policy_decision_get_navigation_action(nav));
  const Navigation d = decideNavigation(url, st->ownOrigin, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
  if (d == Navigation::kAllow) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
    leaveWindow(st, d, url);
  }
  return TRUE;
}

// A new window the page asks for after all (no policy decision came first): never inside.
GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* st = static_cast<Window::State*>(data);
  const std::string url = requestURI(action);
  leaveWindow(st, decideNavigation(url, st->ownOrigin, true), url);
  return nullptr;
}

std::string stringProperty(JSCValue* object, const char* name) {
  if (!jsc_value_is_object(object)) return {};
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::string out;
  if (v != nullptr && jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    out = s;
    g_free(s);
  }
  if (v != nullptr) g_object_unref(v);
  return out;
}

// window.webkit.messageHandlers.vernalux.postMessage({type: "openInSystemBrowser", url: ...})
void onBridgeMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* st = static_cast<Window::State*>(data);
  JSCValue* msg = webkit_javascript_result_get_js_value(result);
  const std::string type = stringProperty(msg, "type");
  if (type != "openInSystemBrowser") {
    Logf("desktop: unknown bridge message {}", Quote(type));
    return;
  }
  const std::string url = stringProperty(msg, "url");
  if (!externalURLAllowed(url)) {
    Logf("desktop: refused to open {} in the system browser", Quote(url));
    return;
  }
  st->openExternal(url);
}

void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  Logf("desktop: the web view's process ended (reason {})", static_cast<int>(reason));
}

// The user closes the window.
gboolean onDeleteEvent(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* st = static_cast<Window::State*>(data);
  if (st->closing) return TRUE;
  if (st->opts.sessionRunning && st->opts.sessionRunning()) {
    bool stop = false;
    if (st->opts.confirmStop) {
      stop = st->opts.confirmStop();
    } else {
      GtkWidget* dlg = gtk_message_dialog_new(GTK_WINDOW(widget), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                              GTK_BUTTONS_YES_NO, "%s", "A live session is running. Stop it and quit?");
      gtk_window_set_title(GTK_WINDOW(dlg), st->opts.title.c_str());
      stop = gtk_dialog_run(GTK_DIALOG(dlg)) == GTK_RESPONSE_YES;
      gtk_widget_destroy(dlg);
    }
    if (!stop) return TRUE;  // keep the window
  }
  st->quit();
  return TRUE;  // Run destroys the window itself once the loop has ended
}

gboolean quitOnTimeout(gpointer dialog) {
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
  return G_SOURCE_REMOVE;
}

}  // namespace

bool Window::State::post(std::function<void()> fn) {
  {
    std::lock_guard l(mu);
    if (!running) return false;
  }
  if (g_main_context_is_owner(g_main_context_default())) {
    fn();
    return true;
  }
  // Always queued (never g_main_context_invoke, which may run fn on the calling thread when
  // nobody iterates the context at that moment). Run drains the queue before it returns.
  GSource* src = g_idle_source_new();
  g_source_set_priority(src, G_PRIORITY_DEFAULT);
  auto* p = new Posted{std::move(fn)};
  g_source_set_callback(src, runPosted, p, freePosted);
  std::lock_guard l(mu);
  if (!running) {
    g_source_destroy(src);
    g_source_unref(src);  // frees p
    return false;
  }
  g_source_attach(src, g_main_context_default());
  g_source_unref(src);
  return true;
}

void Window::State::stopSessionIfRunning() {
  if (!opts.stopSession) return;
  if (opts.sessionRunning && !opts.sessionRunning()) return;
  opts.stopSession();
}

void Window::State::quit() {
  if (closing) return;
  closing = true;
  stopSessionIfRunning();
  if (loop != nullptr) g_main_loop_quit(loop);
}

void Window::State::openExternal(const std::string& url) {
  if (opts.openExternal) {
    opts.openExternal(url);
    return;
  }
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
    Logf("desktop: open {} in the system browser: {}", Quote(url), err != nullptr ? err->message : "unknown error");
    g_clear_error(&err);
  }
}

Window::Window() : state_(std::make_shared<State>()) {}

Window::~Window() = default;

Status Window::Run(const WindowOptions& options, std::function<void()> startup) {
  State& st = *state_;
  GMainContext* ctx = g_main_context_default();
  {
    std::lock_guard l(st.mu);
    if (st.used) return Fail("desktop: this window has run already");
    st.used = true;
  }
  if (!g_main_context_acquire(ctx)) return Fail("desktop: another thread runs a window");
  // Released on every way out.
  struct Release {
    GMainContext* ctx;
    ~Release() { g_main_context_release(ctx); }
  } release{ctx};

  if (!gtk_init_check(nullptr, nullptr)) return Fail("desktop: cannot open the display (is DISPLAY set?)");

  st.opts = options;
  st.ownOrigin = originOf(options.startURL);
  st.closing = false;
  if (st.ownOrigin.empty()) return Fail("desktop: start address " + Quote(options.startURL) + " is not http(s)");

  st.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(st.window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(st.window), options.width, options.height);
  GdkGeometry hints{};
  hints.min_width = options.minWidth;
  hints.min_height = options.minHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(st.window), nullptr, &hints, GDK_HINT_MIN_SIZE);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::vernalux", G_CALLBACK(onBridgeMessage), &st);
  webkit_user_content_manager_register_script_message_handler(content, "vernalux");
  st.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  g_object_unref(content);  // the view holds it
  WebKitSettings* settings = webkit_web_view_get_settings(st.view);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  // New windows never open (decide-policy sends them to the system browser); letting scripts
  // ask for them keeps window.open from a callback working instead of being dropped silently.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  g_signal_connect(st.view, "permission-request", G_CALLBACK(onPermissionRequest), &st);
  g_signal_connect(st.view, "decide-policy", G_CALLBACK(onDecidePolicy), &st);
  g_signal_connect(st.view, "create", G_CALLBACK(onCreate), &st);
  g_signal_connect(st.view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), nullptr);
  g_signal_connect(st.window, "delete-event", G_CALLBACK(onDeleteEvent), &st);

  gtk_container_add(GTK_CONTAINER(st.window), GTK_WIDGET(st.view));
  st.loop = g_main_loop_new(ctx, FALSE);
  webkit_web_view_load_uri(st.view, options.startURL.c_str());
  gtk_widget_show_all(st.window);

  bool quitEarly = false;
  {
    std::lock_guard l(state_->mu);
    st.running = true;
    quitEarly = st.quitRequested;
  }
  if (startup) startup();
  {
    std::lock_guard l(state_->mu);
    quitEarly = quitEarly || st.quitRequested || st.closing;  // closing: Quit inside startup
  }
  if (quitEarly) {
    st.quit();
  } else {
    g_main_loop_run(st.loop);
  }

  // No more work from other threads; what is queued runs against no window.
  {
    std::lock_guard l(state_->mu);
    st.running = false;
  }
  gtk_widget_destroy(st.window);
  st.window = nullptr;
  st.view = nullptr;
  while (g_main_context_pending(ctx)) g_main_context_iteration(ctx, FALSE);
  g_main_loop_unref(st.loop);
  st.loop = nullptr;
  return {};
}

void Window::Show() {
  State* st = state_.get();
  st->post([st] {
    if (st->window != nullptr) gtk_window_present(GTK_WINDOW(st->window));
  });
}

void Window::Unminimise() {
  State* st = state_.get();
  st->post([st] {
    if (st->window != nullptr) gtk_window_deiconify(GTK_WINDOW(st->window));
  });
}

void Window::RunScript(std::string js) {
  State* st = state_.get();
  st->post([st, js = std::move(js)] {
    if (st->view == nullptr) return;
    webkit_web_view_evaluate_javascript(st->view, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

void Window::Quit() {
  State* st = state_.get();
  {
    std::lock_guard l(st->mu);
    if (!st->running) {
      st->quitRequested = true;  // before Run: it returns right after start-up; after: no effect
      return;
    }
  }
  st->post([st] {
    if (st->window != nullptr) st->quit();
  });
}

void Window::SetSize(int width, int height) {
  State* st = state_.get();
  st->post([st, width, height] {
    if (st->window != nullptr) gtk_window_resize(GTK_WINDOW(st->window), width, height);
  });
}

void Window::SetPosition(int x, int y) {
  State* st = state_.get();
  st->post([st, x, y] {
    if (st->window != nullptr) gtk_window_move(GTK_WINDOW(st->window), x, y);
  });
}

Result<std::vector<Screen>> Window::Screens() {
  return ask<std::vector<Screen>>(state_, [](State& st) -> Result<std::vector<Screen>> {
    GdkDisplay* display = gtk_widget_get_display(st.window);
    GdkWindow* gdkWindow = gtk_widget_get_window(st.window);
    GdkMonitor* holding = gdkWindow != nullptr ? gdk_display_get_monitor_at_window(display, gdkWindow) : nullptr;
    std::vector<Screen> out;
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      GdkRectangle r;
      gdk_monitor_get_geometry(m, &r);  // application (logical) pixels
      out.push_back(Screen{.x = r.x, .y = r.y, .width = r.width, .height = r.height, .current = m == holding});
    }
    if (out.empty()) return Fail("desktop: the display has no monitors");
    return out;
  });
}

Result<std::string> Window::EvaluateScript(std::string js, std::chrono::milliseconds timeout) {
  auto promise = std::make_shared<std::promise<Result<std::string>>>();
  auto future = promise->get_future();
  // The promise travels through WebKit's callback as a heap-held shared_ptr.
  auto started = ask<bool>(state_, [promise, js = std::move(js)](State& s) -> Result<bool> {
    auto* holder = new std::shared_ptr<std::promise<Result<std::string>>>(promise);
    webkit_web_view_evaluate_javascript(
        s.view, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
        [](GObject* obj, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::shared_ptr<std::promise<Result<std::string>>>> h(
              static_cast<std::shared_ptr<std::promise<Result<std::string>>>*>(data));
          GError* err = nullptr;
          JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(obj), res, &err);
          if (v == nullptr) {
            (*h)->set_value(Fail(std::string("desktop: script: ") + (err != nullptr ? err->message : "failed")));
            g_clear_error(&err);
            return;
          }
          char* json = jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0);
          (*h)->set_value(std::string(json != nullptr ? json : "null"));
          g_free(json);
          g_object_unref(v);
        },
        holder);
    return true;
  });
  if (!started) return Fail(started.error());
  if (future.wait_for(timeout) != std::future_status::ready) return Fail("desktop: the script did not finish in time");
  return future.get();
}

Result<std::string> Window::CurrentURL() {
  return ask<std::string>(state_, [](State& st) -> Result<std::string> {
    const char* uri = webkit_web_view_get_uri(st.view);
    return std::string(uri != nullptr ? uri : "");
  });
}

Result<std::string> Window::Title() {
  return ask<std::string>(state_, [](State& st) -> Result<std::string> {
    const char* t = gtk_window_get_title(GTK_WINDOW(st.window));
    return std::string(t != nullptr ? t : "");
  });
}

void Window::FitToScreen() {
  auto screens = Screens();
  if (!screens) return;
  auto p = fitWindowToScreen(*screens);
  if (!p) return;
  SetSize(p->width, p->height);
  SetPosition(p->x, p->y);
}

void showMessageBox(const std::string& title, const std::string& text,
                    std::optional<std::chrono::milliseconds> autoDismiss) {
  if (!gtk_init_check(nullptr, nullptr)) {
    Logf("desktop: cannot show {}: no display", Quote(title));
    return;
  }
  GtkWidget* dlg = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                          text.c_str());
  gtk_window_set_title(GTK_WINDOW(dlg), title.c_str());
  GSource* timer = nullptr;
  if (autoDismiss) {
    timer = g_timeout_source_new(static_cast<guint>(autoDismiss->count()));
    g_source_set_callback(timer, quitOnTimeout, dlg, nullptr);
    g_source_attach(timer, nullptr);
  }
  gtk_dialog_run(GTK_DIALOG(dlg));
  if (timer != nullptr) {
    g_source_destroy(timer);  // harmless when it has fired already: we hold a reference
    g_source_unref(timer);
  }
  gtk_widget_destroy(dlg);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

}  // namespace vx::desktop
