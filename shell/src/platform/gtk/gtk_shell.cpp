// The window shell on GTK 3 + WebKitGTK 4.1: the user's one console, the local scheme, the
// main window and its web view, popups for window.open, the script bridge, crash recovery and
// the event loop.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <strings.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "platform/gtk/bridge.h"
#include "platform/gtk/console_claim.h"
#include "platform/gtk/present_window.h"
#include "platform/gtk/window_host.h"
#include "platform/gtk/test_hook.h"
#include "platform/opener.h"
#include "platform/common/local_url.h"
#include "platform/common/new_window.h"
#include "platform/common/reload_guard.h"
#include "platform/shell.h"

namespace ovrin::platform {
namespace {

// Errors of the local scheme, reported to WebKit in a domain of their own.
GQuark schemeErrorQuark() { return g_quark_from_static_string("ovrin-scheme-error-quark"); }

// ---- local scheme -------------------------------------------------------------------------

void finishWithResponse(WebKitURISchemeRequest* request, SchemeResponse&& answer) {
  auto* body = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);

  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (strcasecmp(name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);

  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
  const auto& handler = *static_cast<SchemeHandler*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Only the one host is served: any other host under the scheme would be an origin of its own.
  if (!hasOrigin(uri, kLocalOrigin)) {
    GError* error = g_error_new(schemeErrorQuark(), 1, "no such host: %s", uri);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  try {
    finishWithResponse(request, handler(requestTarget(uri)));
  } catch (const std::exception& e) {
    GError* error = g_error_new(schemeErrorQuark(), 2, "%s", e.what());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }
}

// ---- web views ----------------------------------------------------------------------------

// The web process died (crash or memory limit). Load the page again: the profile is on disk,
// so the engineer is still signed in. A page that takes its process down at every start would
// make that a crash loop behind a blank window, so the view's ReloadGuard stops reloading after
// a few quick crashes and the view shows the crash page instead. A termination we asked for is
// left alone.
struct CrashWatch {
  ReloadGuard guard;
  CrashedWindow window;  // whose words the crash page speaks in
};

void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto* watch = static_cast<CrashWatch*>(data);
  switch (watch->guard.onCrash(ReloadGuard::Clock::now())) {
    case ReloadGuard::Action::Reload:
      webkit_web_view_reload(view);
      break;
    case ReloadGuard::Action::ShowErrorPage:
      // about:blank as the base: the page belongs to no origin, so the bridge refuses it
      // everything and it reaches nothing of the console's.
      webkit_web_view_load_html(view, crashPageHtml(watch->window), "about:blank");
      break;
    case ReloadGuard::Action::Nothing:
      break;
  }
}

// Reloads view after crashes, within the bounds of a ReloadGuard that lives as long as view.
void watchForCrashes(WebKitWebView* view, CrashedWindow window) {
  g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated),
                        new CrashWatch{ReloadGuard{}, window},
                        [](gpointer watch, GClosure*) { delete static_cast<CrashWatch*>(watch); }, GConnectFlags{});
}

// Zoom keys are off: whatever changes the zoom level (Ctrl with wheel or plus/minus, in any
// WebKitGTK that binds them), it goes straight back to 1.
void onZoomChanged(WebKitWebView* view, GParamSpec*, gpointer) {
  if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
}

GtkWidget* onCreatePopup(WebKitWebView* opener, WebKitNavigationAction* action, gpointer);

void onPopupTitle(WebKitWebView* view, GParamSpec*, gpointer window) {
  const char* title = webkit_web_view_get_title(view);
  gtk_window_set_title(GTK_WINDOW(window), title ? title : "");
}

// window.open and links with a target the page left to the web view, for web pages: a popup in
// a top-level window of its own, in the same web context, so it shares the session (cookies, storage,
// cache), with a content manager of its own: none of the main window's scripts and no bridge.
//
// WebKitGTK workaround: a view made with "related-view" runs the opener's user scripts and
// message handlers even when it is given its own WebKitUserContentManager (seen with 2.50),
// which would put the bridge into popups; and returning an unrelated view from "create"
// aborts. So "create" answers NULL (window.open returns null, as it does for the pages'
// "noopener" calls anyway) and the popup is an unrelated view that loads the request itself.
// This can go when a related view keeps the content manager it was constructed with.
GtkWidget* onCreatePopup(WebKitWebView* opener, WebKitNavigationAction* action, gpointer) {
  // The one new-window rule of every window: mail and telephone addresses go to the system's
  // handler, web pages and the console's own pages get the popup below, anything else opens
  // nothing.
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string url = uri ? uri : "";
  switch (decideNewWindow(url, kLocalOrigin)) {
    case NewWindowAction::SystemHandler:
      opener::openUrl(url, [](std::optional<std::string>) {});
      return nullptr;
    case NewWindowAction::Refuse:
      return nullptr;
    case NewWindowAction::Popup:
      break;
  }
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_view_get_context(opener),
                                            "settings", webkit_web_view_get_settings(opener),
                                            "user-content-manager", manager, nullptr));
  gtk::installTestHook(manager, gtk::TestHookView::Popup);
  g_object_unref(manager);
  g_signal_connect(view, "create", G_CALLBACK(onCreatePopup), nullptr);
  watchForCrashes(view, CrashedWindow::Session);
  gtk_drag_dest_unset(GTK_WIDGET(view));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "notify::title", G_CALLBACK(onPopupTitle), window);
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
  gtk_widget_show_all(window);
  webkit_web_view_load_request(view, webkit_navigation_action_get_request(action));
  return nullptr;
}

// ---- the shell ----------------------------------------------------------------------------

class GtkShell final : public Shell {
 public:
  // softwareOnly: the machine has no GPU, and WebKit paints on the CPU (see
  // preferCpuPaintingWithoutGpu).
  GtkShell(WebKitWebContext* context, bool softwareOnly, std::unique_ptr<gtk::ConsoleClaim> claim)
      : context_(context), softwareOnly_(softwareOnly), claim_(std::move(claim)) {}
  ~GtkShell() override { g_object_unref(context_); }

  Status registerLocalScheme(SchemeHandler handler) override {
    webkit_web_context_register_uri_scheme(context_, kLocalScheme, onSchemeRequest,
                                           new SchemeHandler(std::move(handler)),
                                           [](gpointer p) { delete static_cast<SchemeHandler*>(p); });
    // Secure and CORS-enabled, so the pages get a secure context and same-origin fetches work.
    // Not "local": that would make the pages' own fetches cross-origin file-style requests.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kLocalScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kLocalScheme);
    return Ok{};
  }

  void exposeScriptBridge(const permissions::PermissionSet& permissions) override {
    dispatcher_ = std::make_unique<commands::CommandDispatcher>(permissions);
  }

  void addDocumentStartScript(std::string source) override { scripts_.push_back(std::move(source)); }

  Status createWindow(const WindowSpec& spec) override {
    if (window_) return Error{"the main window exists already"};

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, spec.javascript);
    webkit_settings_set_enable_developer_extras(settings, spec.developerTools);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    // Without a GPU, WebKit's compositor would composite its layers with Mesa's software GL
    // on every frame, on top of the CPU painting: the fleet's keystrokes and first paint took
    // about twice as long as painting straight into the window's backing store, and the web
    // process held about 80 MiB more. Popups share these settings.
    if (softwareOnly_) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings", settings,
                                              "user-content-manager", manager, nullptr));
    g_object_unref(settings);
    if (!view) {
      g_object_unref(manager);
      return Error{"cannot create the web view"};
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    window_ = GTK_WINDOW(window);
    gtk_window_set_title(window_, spec.title.c_str());
    gtk_window_set_default_size(window_, spec.width, spec.height);
    GdkGeometry hints{};
    hints.min_width = spec.minWidth;
    hints.min_height = spec.minHeight;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (spec.centred) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window_, spec.resizable);
    gtk_window_set_deletable(window_, spec.closable);
    gtk_window_set_decorated(window_, spec.decorations);
    gtk_window_set_accept_focus(window_, spec.focusable);
    gtk_window_set_focus_on_map(window_, spec.focused);
    gtk_window_set_keep_above(window_, spec.alwaysOnTop);
    gtk_window_set_keep_below(window_, spec.alwaysOnBottom);
    if (spec.onAllWorkspaces) gtk_window_stick(window_);
    gtk_window_set_skip_taskbar_hint(window_, spec.skipTaskbar);
    if (spec.maximized) gtk_window_maximize(window_);
    if (spec.fullscreen) gtk_window_fullscreen(window_);
    setIcon(spec);

    // Scripts run in this order: bridge, the start-up's scripts, then the test hook (test build).
    endpoint_.windowLabel = spec.label;
    endpoint_.webviewLabel = spec.label;
    endpoint_.window = window_;
    endpoint_.webview = view;
    if (dispatcher_) {
      host_ = std::make_unique<gtk::GtkWindowHost>(window_, view, dispatcher_.get());
      endpoint_.dispatcher = dispatcher_.get();
      endpoint_.host = host_.get();
      try {
        gtk::installBridge(manager, &endpoint_);
      } catch (const std::exception& e) {
        endpoint_.host = nullptr;
        host_.reset();
        gtk_widget_destroy(window);
        window_ = nullptr;
        g_object_unref(g_object_ref_sink(view));
        g_object_unref(manager);
        return Error{std::string("cannot set up the script bridge: ") + e.what()};
      }
    }
    // The plugins' scripts (link interception) run in local pages only, as the bridge does.
    for (const std::string& source : scripts_) {
      WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                        gtk::localOriginOnly(), nullptr);
      webkit_user_content_manager_add_script(manager, script);
      webkit_user_script_unref(script);
    }
    gtk::installTestHook(manager, gtk::TestHookView::Main);

    g_signal_connect(view, "create", G_CALLBACK(onCreatePopup), nullptr);
    watchForCrashes(view, CrashedWindow::Console);
    if (!spec.zoomKeys) g_signal_connect(view, "notify::zoom-level", G_CALLBACK(onZoomChanged), nullptr);
    // Files dragged onto the window are the shell's: the page gets no drop events.
    if (spec.fileDropsToShell) gtk_drag_dest_unset(GTK_WIDGET(view));

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    if (spec.focused) gtk_widget_grab_focus(GTK_WIDGET(view));
    webkit_web_view_load_uri(view, spec.url.c_str());
    // A later start asked for the console: the window comes back from the task bar and to the
    // front as it is (route, open panel, typed text all stay).
    claim_->onPresent([this] { gtk::presentWindow(window_); });
    return Ok{};
  }

  int runLoop() override {
    gtk_main();
    return 0;
  }

 private:
  void setIcon(const WindowSpec& spec) {
    const size_t size = static_cast<size_t>(spec.iconSize);
    if (size == 0 || spec.iconRgba.size() != size * size * 4) return;
    GBytes* bytes = g_bytes_new(spec.iconRgba.data(), spec.iconRgba.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, spec.iconSize, spec.iconSize,
                                                spec.iconSize * 4);
    gtk_window_set_icon(window_, icon);
    g_object_unref(icon);
    g_bytes_unref(bytes);
  }

  WebKitWebContext* context_;
  const bool softwareOnly_;
  std::unique_ptr<gtk::ConsoleClaim> claim_;  // this process is the user's one console while it lives
  GtkWindow* window_ = nullptr;
  gtk::BridgeEndpoint endpoint_;
  std::unique_ptr<commands::CommandDispatcher> dispatcher_;  // set when the pages get the bridge
  std::unique_ptr<gtk::GtkWindowHost> host_;
  std::vector<std::string> scripts_;
};

// WebKit paints with Skia on the GPU whenever it gets a GL context. On a machine without a GPU
// (virtual machines, remote desktops) that context is Mesa's software rasteriser, which compiles
// every shader with LLVM on first use: the sign-in card's shadow and gradient alone kept the
// first frame back by about half a second. Without a DRM render node there is no hardware GL,
// so WebKit's CPU painter is asked for instead; it is what the GL path amounts to there anyway.
// A WEBKIT_SKIA_ENABLE_CPU_RENDERING already in the environment (either value) is left alone.
// Runs before GTK and WebKit start, while this is the only thread: the web processes inherit it.
// Answers whether it chose the CPU painter (the window then also leaves compositing off).
bool preferCpuPaintingWithoutGpu() {
  if (g_getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING") != nullptr) return false;
  bool renderNode = false;
  if (GDir* dri = g_dir_open("/dev/dri", 0, nullptr)) {
    while (const char* name = g_dir_read_name(dri)) {
      if (g_str_has_prefix(name, "renderD")) {
        renderNode = true;
        break;
      }
    }
    g_dir_close(dri);
  }
  if (renderNode) return false;
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  return true;
}

}  // namespace

Result<std::unique_ptr<Shell>> createShell(const ShellOptions& options) {
  const bool softwareOnly = preferCpuPaintingWithoutGpu();
  // Before anything touches the profile: a second start hands over to the running console
  // here and opens nothing (it needs no display for that).
  auto claim = gtk::claimConsole(options.identifier);
  if (!claim.ok()) return claim.error();
  if (!claim.value()) return std::unique_ptr<Shell>();
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = gdk_get_display_arg_name();
    return Error{display ? std::string("cannot open display ") + display : "cannot open display"};
  }
  // A persistent profile under the user's data and cache folders, named by the identifier, so
  // the pages' localStorage survives a restart; a private profile keeps everything in memory.
  WebKitWebsiteDataManager* manager = nullptr;
  if (options.privateProfile) {
    manager = webkit_website_data_manager_new_ephemeral();
  } else {
    gchar* data = g_build_filename(g_get_user_data_dir(), options.identifier.c_str(), nullptr);
    gchar* cache = g_build_filename(g_get_user_cache_dir(), options.identifier.c_str(), nullptr);
    manager = webkit_website_data_manager_new("base-data-directory", data, "base-cache-directory", cache, nullptr);
    g_free(data);
    g_free(cache);
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  if (!context) return Error{"cannot create the web context"};
  return std::unique_ptr<Shell>(std::make_unique<GtkShell>(context, softwareOnly, std::move(claim.value())));
}

}  // namespace ovrin::platform
