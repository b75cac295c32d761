// The command dispatcher behind the script bridge. Every call is checked against the
// permission set first; only an admitted call is parsed and run. Commands answer JSON values.
// Everything here runs on the main thread (the bridge's message signal and GIO's callbacks),
// which is where GTK and WebKit may be touched.
#include "platform/gtk/commands.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.h"
#include "opener/opener.h"
#include "permissions/permission_set.h"

namespace ovrin::platform::gtk {
namespace {

using json = nlohmann::json;
using Reply = std::function<void(bool ok, std::string payload)>;

// A failure a command reports to the page as the text of its failed result.
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One admitted call on its way through a command. Answers exactly once.
class Call {
 public:
  Call(const CallContext& ctx, json args, permissions::UrlScope scope, Reply reply)
      : ctx(ctx), args(std::move(args)), scope(std::move(scope)), reply_(std::make_shared<Once>(std::move(reply))) {}

  const CallContext& ctx;  // valid while the command runs synchronously; completions must not use it
  const json args;
  const permissions::UrlScope scope;

  void ok(const json& value) const { reply_->answer(true, value.dump()); }
  void fail(const std::string& message) const { reply_->answer(false, message); }

  // A completion for asynchronous work that may finish after this Call is gone.
  std::function<void(std::optional<std::string>)> completion() const {
    return [once = reply_](std::optional<std::string> error) {
      if (error) {
        once->answer(false, *error);
      } else {
        once->answer(true, "null");
      }
    };
  }

 private:
  struct Once {
    explicit Once(Reply r) : reply(std::move(r)) {}
    void answer(bool ok, std::string payload) {
      if (answered) return;
      answered = true;
      reply(ok, std::move(payload));
    }
    Reply reply;
    bool answered = false;
  };
  std::shared_ptr<Once> reply_;
};

using Command = void (*)(const Call&);

// ---- argument helpers -----------------------------------------------------------------------

const json& arg(const Call& call, const char* name) {
  auto it = call.args.find(name);
  if (it == call.args.end() || it->is_null()) throw CommandError(std::string("missing argument ") + name);
  return *it;
}

std::string stringArg(const Call& call, const char* name) {
  const json& value = arg(call, name);
  if (!value.is_string()) throw CommandError(std::string("argument ") + name + " must be a string");
  return value.get<std::string>();
}

double numberArg(const Call& call, const char* name) {
  const json& value = arg(call, name);
  if (!value.is_number()) throw CommandError(std::string("argument ") + name + " must be a number");
  return value.get<double>();
}

// Window and web-view commands act on the calling window unless a label names another; the
// console has no other labelled window.
void requireOwnLabel(const Call& call, const std::string& own, const char* what) {
  auto it = call.args.find("label");
  if (it == call.args.end() || it->is_null()) return;
  if (!it->is_string()) throw CommandError("argument label must be a string");
  if (it->get<std::string>() != own) throw CommandError(std::string(what) + " not found: " + it->get<std::string>());
}

GtkWindow* window(const Call& call) {
  requireOwnLabel(call, call.ctx.windowLabel, "window");
  if (!call.ctx.window) throw CommandError("window not found: " + call.ctx.windowLabel);
  return call.ctx.window;
}

GdkWindow* realized(const Call& call) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window(call)));
  if (!gdk) throw CommandError("window " + call.ctx.windowLabel + " is not shown yet");
  return gdk;
}

int scaleOf(const Call& call) { return gtk_widget_get_scale_factor(GTK_WIDGET(window(call))); }

// Positions and sizes go to the page in physical pixels, like the monitors' geometry.
json position(int x, int y, int scale) { return {{"x", x * scale}, {"y", y * scale}}; }
json size(int width, int height, int scale) { return {{"width", width * scale}, {"height", height * scale}}; }

json monitorJson(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle geometry, workarea;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &workarea);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return {
      {"name", model ? json(model) : json(nullptr)},
      {"position", position(geometry.x, geometry.y, scale)},
      {"size", size(geometry.width, geometry.height, scale)},
      {"workArea", {{"position", position(workarea.x, workarea.y, scale)}, {"size", size(workarea.width, workarea.height, scale)}}},
      {"scaleFactor", scale},
  };
}

GdkDisplay* displayOf(const Call& call) { return gtk_widget_get_display(GTK_WIDGET(window(call))); }

bool hasState(const Call& call, GdkWindowState state) { return (gdk_window_get_state(realized(call)) & state) != 0; }

// ---- app ------------------------------------------------------------------------------------

void appName(const Call& call) { call.ok(config::product().name); }
void appVersion(const Call& call) { call.ok(config::product().version); }
void appIdentifier(const Call& call) { call.ok(config::product().identifier); }

void appShellVersion(const Call& call) {
  call.ok("WebKitGTK " + std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
          "." + std::to_string(webkit_get_micro_version()));
}

// "deb" when this process is the executable the Debian package installed; null when it runs
// from a build folder or was copied somewhere by hand.
void appBundleType(const Call& call) {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  const bool fromPackage = !error && self == "/usr/bin/ovrin-console" &&
                           std::filesystem::exists("/var/lib/dpkg/info/ovrin-console.list", error);
  call.ok(fromPackage ? json("deb") : json(nullptr));
}

// GTK puts any number of top-level windows on the desktop (the web view's popups are some).
void appSupportsMultipleWindows(const Call& call) { call.ok(true); }

// ---- window ---------------------------------------------------------------------------------

void windowList(const Call& call) { call.ok(json::array({call.ctx.windowLabel})); }

void windowTitle(const Call& call) {
  const char* title = gtk_window_get_title(window(call));
  call.ok(title ? title : "");
}

// The window follows the desktop's light or dark setting; report which one is in effect.
void windowTheme(const Call& call) {
  GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(window(call)));
  gboolean preferDark = FALSE;
  gchar* themeName = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name", &themeName, nullptr);
  std::string name = themeName ? themeName : "";
  g_free(themeName);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  const bool dark = preferDark || name.ends_with("-dark") || name.ends_with(":dark");
  call.ok(dark ? "dark" : "light");
}

void windowScaleFactor(const Call& call) { call.ok(scaleOf(call)); }

void windowInnerPosition(const Call& call) {
  int x = 0, y = 0;
  gdk_window_get_origin(realized(call), &x, &y);
  call.ok(position(x, y, scaleOf(call)));
}

void windowOuterPosition(const Call& call) {
  GdkRectangle frame;
  gdk_window_get_frame_extents(realized(call), &frame);
  call.ok(position(frame.x, frame.y, scaleOf(call)));
}

void windowInnerSize(const Call& call) {
  GdkWindow* gdk = realized(call);
  call.ok(size(gdk_window_get_width(gdk), gdk_window_get_height(gdk), scaleOf(call)));
}

void windowOuterSize(const Call& call) {
  GdkRectangle frame;
  gdk_window_get_frame_extents(realized(call), &frame);
  call.ok(size(frame.width, frame.height, scaleOf(call)));
}

void windowCurrentMonitor(const Call& call) {
  call.ok(monitorJson(gdk_display_get_monitor_at_window(displayOf(call), realized(call))));
}

void windowPrimaryMonitor(const Call& call) {
  GdkDisplay* display = displayOf(call);
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  // X servers without RandR primary output (Xvfb among them) name none; the first monitor is it.
  if (!primary && gdk_display_get_n_monitors(display) > 0) primary = gdk_display_get_monitor(display, 0);
  call.ok(monitorJson(primary));
}

void windowAvailableMonitors(const Call& call) {
  GdkDisplay* display = displayOf(call);
  json monitors = json::array();
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
    monitors.push_back(monitorJson(gdk_display_get_monitor(display, i)));
  call.ok(monitors);
}

// The monitor containing the physical point (x, y); null when no monitor contains it.
void windowMonitorFromPoint(const Call& call) {
  const double px = numberArg(call, "x"), py = numberArg(call, "y");
  GdkDisplay* display = displayOf(call);
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle g;
    gdk_monitor_get_geometry(monitor, &g);
    const int s = gdk_monitor_get_scale_factor(monitor);
    if (px >= g.x * s && px < (g.x + g.width) * s && py >= g.y * s && py < (g.y + g.height) * s) {
      call.ok(monitorJson(monitor));
      return;
    }
  }
  call.ok(nullptr);
}

void windowCursorPosition(const Call& call) {
  GdkSeat* seat = gdk_display_get_default_seat(displayOf(call));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) throw CommandError("no pointer device");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  call.ok(position(x, y, scaleOf(call)));
}

void windowIsVisible(const Call& call) { call.ok(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window(call))))); }
void windowIsFocused(const Call& call) { call.ok(static_cast<bool>(gtk_window_is_active(window(call)))); }
void windowIsFullscreen(const Call& call) { call.ok(hasState(call, GDK_WINDOW_STATE_FULLSCREEN)); }
void windowIsMaximized(const Call& call) { call.ok(hasState(call, GDK_WINDOW_STATE_MAXIMIZED)); }
void windowIsMinimized(const Call& call) { call.ok(hasState(call, GDK_WINDOW_STATE_ICONIFIED)); }
void windowIsAlwaysOnTop(const Call& call) { call.ok(hasState(call, GDK_WINDOW_STATE_ABOVE)); }
// GTK 3 ties maximizing to resizing: a window that cannot be resized offers no maximize.
void windowIsMaximizable(const Call& call) { call.ok(static_cast<bool>(gtk_window_get_resizable(window(call)))); }
// GTK 3 has no per-window minimize switch; window managers offer it on ordinary top-levels.
void windowIsMinimizable(const Call& call) {
  call.ok(gtk_window_get_type_hint(window(call)) == GDK_WINDOW_TYPE_HINT_NORMAL);
}
void windowIsClosable(const Call& call) { call.ok(static_cast<bool>(gtk_window_get_deletable(window(call)))); }
void windowIsDecorated(const Call& call) { call.ok(static_cast<bool>(gtk_window_get_decorated(window(call)))); }
void windowIsResizable(const Call& call) { call.ok(static_cast<bool>(gtk_window_get_resizable(window(call)))); }
void windowIsEnabled(const Call& call) { call.ok(static_cast<bool>(gtk_widget_is_sensitive(GTK_WIDGET(window(call))))); }

// What a double click on the title bar does; a window that cannot be resized is left as it is.
void windowToggleMaximize(const Call& call) {
  GtkWindow* w = window(call);
  if (gtk_window_get_resizable(w)) {
    if (gtk_window_is_maximized(w)) {
      gtk_window_unmaximize(w);
    } else {
      gtk_window_maximize(w);
    }
  }
  call.ok(nullptr);
}

// ---- webview --------------------------------------------------------------------------------

WebKitWebView* webview(const Call& call) {
  requireOwnLabel(call, call.ctx.webviewLabel, "web view");
  if (!call.ctx.webview) throw CommandError("web view not found: " + call.ctx.webviewLabel);
  return call.ctx.webview;
}

void webviewList(const Call& call) {
  call.ok(json::array({{{"label", call.ctx.webviewLabel}, {"windowLabel", call.ctx.windowLabel}}}));
}

// Position of the web view inside its window's client area.
void webviewPosition(const Call& call) {
  GtkWidget* view = GTK_WIDGET(webview(call));
  int x = 0, y = 0;
  GtkWidget* top = gtk_widget_get_toplevel(view);
  if (top != view && !gtk_widget_translate_coordinates(view, top, 0, 0, &x, &y))
    throw CommandError("web view " + call.ctx.webviewLabel + " is not shown yet");
  call.ok(position(x, y, gtk_widget_get_scale_factor(view)));
}

void webviewSize(const Call& call) {
  GtkWidget* view = GTK_WIDGET(webview(call));
  call.ok(size(gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view),
               gtk_widget_get_scale_factor(view)));
}

// ---- event ----------------------------------------------------------------------------------
//
// A small in-process bus. A page listens with a callback number it has put on its window as
// window["_" + number]; an emitted event is delivered to every listener of its name by calling
// that function in the listener's page with {event, id, payload}. Listeners belong to the page
// that registered them and are dropped when their web view commits a new page, so a callback
// number can never reach a function of a later document.

struct Listener {
  unsigned id;
  std::string event;
  WebKitWebView* view;
  std::string windowLabel;
  std::string webviewLabel;
  std::uint64_t callback;
};

std::vector<Listener>& listeners() {
  static std::vector<Listener> all;
  return all;
}

void forgetView(WebKitWebView* view) {
  auto& all = listeners();
  all.erase(std::remove_if(all.begin(), all.end(), [view](const Listener& l) { return l.view == view; }), all.end());
}

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) forgetView(view);
}

void watchView(WebKitWebView* view) {
  static std::vector<WebKitWebView*> watched;
  if (std::find(watched.begin(), watched.end(), view) != watched.end()) return;
  watched.push_back(view);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), nullptr);
  g_object_weak_ref(
      G_OBJECT(view),
      [](gpointer, GObject* gone) {
        auto* v = reinterpret_cast<WebKitWebView*>(gone);
        forgetView(v);
        watched.erase(std::remove(watched.begin(), watched.end(), v), watched.end());
      },
      nullptr);
}

// Event names are plain identifiers: letters, digits, "-", "/", ":" and "_".
std::string eventName(const Call& call) {
  std::string name = stringArg(call, "event");
  const bool valid = !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
  if (!valid) throw CommandError("invalid event name: " + name);
  return name;
}

void deliver(const std::string& event, const json& payload, const std::optional<std::string>& targetLabel) {
  // Copy first: a callback cannot run synchronously here, but keep the loop independent of
  // the list anyway.
  const std::vector<Listener> current = listeners();
  for (const Listener& l : current) {
    if (l.event != event) continue;
    if (targetLabel && *targetLabel != l.windowLabel && *targetLabel != l.webviewLabel) continue;
    const json message = {{"event", event}, {"id", l.id}, {"payload", payload}};
    const std::string script = "(function(){var f=window['_" + std::to_string(l.callback) +
                               "'];if(typeof f==='function')f(" + message.dump(-1, ' ', true) + ");})();";
    webkit_web_view_evaluate_javascript(l.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

json payloadOf(const Call& call) {
  auto it = call.args.find("payload");
  return it == call.args.end() ? json(nullptr) : *it;
}

void eventEmit(const Call& call) {
  deliver(eventName(call), payloadOf(call), std::nullopt);
  call.ok(nullptr);
}

void eventEmitTo(const Call& call) {
  const json& target = arg(call, "target");
  std::string label;
  if (target.is_string()) {
    label = target.get<std::string>();
  } else if (target.is_object() && target.contains("label") && target["label"].is_string()) {
    label = target["label"].get<std::string>();
  } else {
    throw CommandError("argument target must be a label or an object with a label");
  }
  deliver(eventName(call), payloadOf(call), label);
  call.ok(nullptr);
}

void eventListen(const Call& call) {
  const std::string event = eventName(call);
  const json& handler = arg(call, "handler");
  if (!handler.is_number_unsigned()) throw CommandError("argument handler must be a callback number");
  WebKitWebView* view = call.ctx.webview;
  if (!view) throw CommandError("web view not found: " + call.ctx.webviewLabel);
  watchView(view);
  static unsigned nextId = 1;
  const unsigned id = nextId++;
  listeners().push_back({id, event, view, call.ctx.windowLabel, call.ctx.webviewLabel, handler.get<std::uint64_t>()});
  call.ok(id);
}

void eventUnlisten(const Call& call) {
  const std::string event = eventName(call);
  const json& id = arg(call, "eventId");
  if (!id.is_number_unsigned()) throw CommandError("argument eventId must be a listener number");
  auto& all = listeners();
  const auto listenerId = id.get<unsigned>();
  WebKitWebView* view = call.ctx.webview;
  all.erase(std::remove_if(all.begin(), all.end(),
                           [&](const Listener& l) { return l.id == listenerId && l.event == event && l.view == view; }),
            all.end());
  call.ok(nullptr);
}

// ---- opener ---------------------------------------------------------------------------------

void openerOpenUrl(const Call& call) {
  const std::string url = stringArg(call, "url");
  // The URL goes to the desktop's default handler for its scheme only; a page does not get to
  // pick the program that runs.
  if (auto with = call.args.find("with"); with != call.args.end() && !with->is_null())
    throw CommandError("opening with a chosen program is not supported");
  const auto decision = permissions::decideOpenUrl(call.scope, url);
  if (!decision.allowed) throw CommandError(decision.error);
  opener::openUrl(url, call.completion());
}

void openerRevealItemInDir(const Call& call) { opener::revealItemInDir(stringArg(call, "path"), call.completion()); }

// ---- path -----------------------------------------------------------------------------------
//
// Pure text operations on POSIX paths (nothing is read from disk), and the user's well-known
// folders from GLib.

namespace fs = std::filesystem;

std::string withoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string normalized(const fs::path& path) {
  std::string text = path.lexically_normal().string();
  if (text.empty()) return ".";
  return withoutTrailingSeparators(text);
}

std::string baseDirectory(const std::string& name) {
  const std::string identifier(config::product().identifier);
  auto under = [&](const char* base) { return (fs::path(base) / identifier).string(); };
  auto special = [&](GUserDirectory which) -> std::string {
    const char* dir = g_get_user_special_dir(which);
    if (!dir) throw CommandError("the " + name + " folder is not set up for this user");
    return dir;
  };
  if (name == "home") return g_get_home_dir();
  if (name == "temp") return g_get_tmp_dir();
  if (name == "data" || name == "localData") return g_get_user_data_dir();
  if (name == "config") return g_get_user_config_dir();
  if (name == "cache") return g_get_user_cache_dir();
  if (name == "runtime") return g_get_user_runtime_dir();
  if (name == "appData" || name == "appLocalData") return under(g_get_user_data_dir());
  if (name == "appConfig") return under(g_get_user_config_dir());
  if (name == "appCache") return under(g_get_user_cache_dir());
  if (name == "appLog") return under(g_get_user_state_dir());
  if (name == "desktop") return special(G_USER_DIRECTORY_DESKTOP);
  if (name == "document") return special(G_USER_DIRECTORY_DOCUMENTS);
  if (name == "download") return special(G_USER_DIRECTORY_DOWNLOAD);
  if (name == "music" || name == "audio") return special(G_USER_DIRECTORY_MUSIC);
  if (name == "picture") return special(G_USER_DIRECTORY_PICTURES);
  if (name == "public") return special(G_USER_DIRECTORY_PUBLIC_SHARE);
  if (name == "template") return special(G_USER_DIRECTORY_TEMPLATES);
  if (name == "video") return special(G_USER_DIRECTORY_VIDEOS);
  throw CommandError("unknown base folder: " + name);
}

void pathResolveDirectory(const Call& call) { call.ok(baseDirectory(stringArg(call, "directory"))); }

void pathResolve(const Call& call) {
  call.ok(normalized(fs::path(baseDirectory(stringArg(call, "directory"))) / stringArg(call, "path")));
}

void pathNormalize(const Call& call) { call.ok(normalized(stringArg(call, "path"))); }

void pathJoin(const Call& call) {
  const json& parts = arg(call, "paths");
  if (!parts.is_array()) throw CommandError("argument paths must be a list of strings");
  fs::path joined;
  for (const json& part : parts) {
    if (!part.is_string()) throw CommandError("argument paths must be a list of strings");
    joined /= part.get<std::string>();
  }
  call.ok(normalized(joined));
}

void pathBasename(const Call& call) {
  std::string name = fs::path(withoutTrailingSeparators(stringArg(call, "path"))).filename().string();
  if (name == "/") name.clear();
  if (auto ext = call.args.find("ext"); ext != call.args.end() && ext->is_string()) {
    const std::string suffix = ext->get<std::string>();
    if (!suffix.empty() && name.size() > suffix.size() && name.ends_with(suffix)) name.resize(name.size() - suffix.size());
  }
  call.ok(name);
}

void pathDirname(const Call& call) {
  const std::string path = withoutTrailingSeparators(stringArg(call, "path"));
  if (path == "/") {
    call.ok("/");
    return;
  }
  const std::string parent = fs::path(path).parent_path().string();
  call.ok(parent.empty() ? "." : withoutTrailingSeparators(parent));
}

// The extension without its dot ("tar.gz" -> "gz"); "" when the name has none.
void pathExtname(const Call& call) {
  const std::string ext = fs::path(withoutTrailingSeparators(stringArg(call, "path"))).extension().string();
  call.ok(ext.empty() ? "" : ext.substr(1));
}

void pathIsAbsolute(const Call& call) { call.ok(fs::path(stringArg(call, "path")).is_absolute()); }

// ---- the table ------------------------------------------------------------------------------

// Commands of the permission set that this desktop runs. An admitted command missing here
// (menus, tray, images, resources, the developer tools, the mobile-only queries) fails with
// "<command> is not supported on this platform".
const std::map<std::string_view, Command>& implemented() {
  static const std::map<std::string_view, Command> table = {
      {"plugin:app|name", appName},
      {"plugin:app|version", appVersion},
      {"plugin:app|shell_version", appShellVersion},
      {"plugin:app|identifier", appIdentifier},
      {"plugin:app|bundle_type", appBundleType},
      {"plugin:app|supports_multiple_windows", appSupportsMultipleWindows},

      {"plugin:event|emit", eventEmit},
      {"plugin:event|emit_to", eventEmitTo},
      {"plugin:event|listen", eventListen},
      {"plugin:event|unlisten", eventUnlisten},

      {"plugin:opener|open_url", openerOpenUrl},
      {"plugin:opener|reveal_item_in_dir", openerRevealItemInDir},

      {"plugin:path|resolve_directory", pathResolveDirectory},
      {"plugin:path|resolve", pathResolve},
      {"plugin:path|normalize", pathNormalize},
      {"plugin:path|join", pathJoin},
      {"plugin:path|basename", pathBasename},
      {"plugin:path|dirname", pathDirname},
      {"plugin:path|extname", pathExtname},
      {"plugin:path|is_absolute", pathIsAbsolute},

      {"plugin:webview|get_all_webviews", webviewList},
      {"plugin:webview|webview_position", webviewPosition},
      {"plugin:webview|webview_size", webviewSize},

      {"plugin:window|get_all_windows", windowList},
      {"plugin:window|title", windowTitle},
      {"plugin:window|theme", windowTheme},
      {"plugin:window|scale_factor", windowScaleFactor},
      {"plugin:window|inner_position", windowInnerPosition},
      {"plugin:window|outer_position", windowOuterPosition},
      {"plugin:window|inner_size", windowInnerSize},
      {"plugin:window|outer_size", windowOuterSize},
      {"plugin:window|current_monitor", windowCurrentMonitor},
      {"plugin:window|primary_monitor", windowPrimaryMonitor},
      {"plugin:window|available_monitors", windowAvailableMonitors},
      {"plugin:window|monitor_from_point", windowMonitorFromPoint},
      {"plugin:window|cursor_position", windowCursorPosition},
      {"plugin:window|is_visible", windowIsVisible},
      {"plugin:window|is_focused", windowIsFocused},
      {"plugin:window|is_fullscreen", windowIsFullscreen},
      {"plugin:window|is_maximized", windowIsMaximized},
      {"plugin:window|is_minimized", windowIsMinimized},
      {"plugin:window|is_maximizable", windowIsMaximizable},
      {"plugin:window|is_minimizable", windowIsMinimizable},
      {"plugin:window|is_closable", windowIsClosable},
      {"plugin:window|is_decorated", windowIsDecorated},
      {"plugin:window|is_resizable", windowIsResizable},
      {"plugin:window|is_enabled", windowIsEnabled},
      {"plugin:window|is_always_on_top", windowIsAlwaysOnTop},
      {"plugin:window|internal_toggle_maximize", windowToggleMaximize},
  };
  return table;
}

const permissions::PermissionSet& permissionSet() {
  static const permissions::PermissionSet set = permissions::buildPermissionSet();
  return set;
}

}  // namespace

void dispatchCommand(const CallContext& ctx, const std::string& command, const std::string& argsJson,
                     std::function<void(bool ok, std::string payload)> reply) {
  // The check comes first, before the arguments are even read.
  const permissions::Caller caller{ctx.windowLabel, ctx.webviewLabel, ctx.localPage, ctx.pageUrl};
  permissions::Admission admission = permissions::checkCall(permissionSet(), command, caller);
  if (!admission.admitted) {
    reply(false, admission.error);
    return;
  }

  json args = json::parse(argsJson, nullptr, /*allow_exceptions=*/false);
  if (args.is_null()) args = json::object();
  if (args.is_discarded() || !args.is_object()) {
    reply(false, "invalid arguments for " + command + ": expected an object");
    return;
  }

  auto entry = implemented().find(command);
  if (entry == implemented().end()) {
    reply(false, command + " is not supported on this platform");
    return;
  }

  Call call(ctx, std::move(args), std::move(admission.scope), std::move(reply));
  try {
    entry->second(call);
  } catch (const CommandError& e) {
    call.fail(e.what());
  } catch (const std::exception& e) {
    call.fail(command + " failed: " + e.what());
  }
}

}  // namespace ovrin::platform::gtk
