// The GTK window behind the shared command dispatcher. Positions and sizes go to the page in
// physical pixels (GTK's logical pixels times the scale factor), like the monitors' geometry.
#include "platform/gtk/window_host.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>

#include "platform/opener.h"

namespace ovrin::platform::gtk {
namespace {

using commands::CommandError;
using commands::Monitor;
using commands::Rect;
using commands::WindowState;

// Converts logical to physical pixels: position 100, 50 and size 800 by 600 at scale 2 become 200,
// 100 and 1600 by 1200.
Rect rect(int x, int y, int width, int height, int scale) {
  return {{double(x) * scale, double(y) * scale}, {double(width) * scale, double(height) * scale}};
}

// Gives no value for a null monitor, so callers can pass GDK's lookups straight in. Both
// rectangles use the monitor's own scale factor, not the window's; the work area leaves out space
// reserved by panels and docks.
std::optional<Monitor> monitorOf(GdkMonitor* monitor) {
  if (!monitor) return std::nullopt;
  GdkRectangle geometry, workarea;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &workarea);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  Monitor m;
  if (model) m.name = model;
  m.geometry = rect(geometry.x, geometry.y, geometry.width, geometry.height, scale);
  m.workArea = rect(workarea.x, workarea.y, workarea.width, workarea.height, scale);
  m.scaleFactor = scale;
  return m;
}

}  // namespace

GtkWindowHost::GtkWindowHost(GtkWindow* window, WebKitWebView* view, commands::CommandDispatcher* dispatcher)
    : window_(window), view_(view), dispatcher_(dispatcher) {
  // The signal holds this as a bare pointer, so the host has to stay alive for as long as view can
  // emit it.
  g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
}

void GtkWindowHost::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* host = static_cast<GtkWindowHost*>(self);
  // Commit is when the new page starts to replace the old one; a load that has only started can
  // still fail and leave the old page, with its listeners, in place. A null dispatcher skips the
  // step.
  if (event == WEBKIT_LOAD_COMMITTED && host->dispatcher_) host->dispatcher_->pageReplaced(host);
}

// The GdkWindow exists only once the widget is realized. Throwing before that gives the command an
// error message instead of handing GDK a null window.
GdkWindow* GtkWindowHost::realized() {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!gdk) throw CommandError("the window is not shown yet");
  return gdk;
}

int GtkWindowHost::scale() { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); }

// These functions report the library loaded at run time, which can be newer than the headers the
// program was built with.
std::string GtkWindowHost::shellVersion() {
  return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
         "." + std::to_string(webkit_get_micro_version());
}

// "deb" when this process is the executable the Debian package installed; none when it runs
// from a build folder or was copied somewhere by hand.
std::optional<std::string> GtkWindowHost::bundleType() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  // The path alone would also match a binary copied there by hand, so dpkg's file list for the
  // package must exist too. A failed read_symlink sets error and ends the test at its first term.
  const bool fromPackage = !error && self == "/usr/bin/ovrin-console" &&
                           std::filesystem::exists("/var/lib/dpkg/info/ovrin-console.list", error);
  if (fromPackage) return "deb";
  return std::nullopt;
}

std::string GtkWindowHost::title() {
  const char* title = gtk_window_get_title(window_);
  // GTK returns null for a window without a title, and a std::string must not be built from null.
  return title ? title : "";
}

// The window follows the desktop's light or dark setting; report which one is in effect.
bool GtkWindowHost::isDark() {
  GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(window_));
  gboolean preferDark = FALSE;
  gchar* themeName = nullptr;
  // g_object_get returns a newly allocated theme name, which is freed once name holds its own
  // copy.
  g_object_get(settings, "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name", &themeName, nullptr);
  std::string name = themeName ? themeName : "";
  g_free(themeName);
  // Lowercasing lets the suffix test match Adwaita-dark and Example-Dark alike. The unsigned char
  // parameter matters because std::tolower is undefined for negative values other than EOF.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return preferDark || name.ends_with("-dark") || name.ends_with(":dark");
}

double GtkWindowHost::scaleFactor() { return scale(); }

Rect GtkWindowHost::innerBounds() {
  GdkWindow* gdk = realized();
  int x = 0, y = 0;
  // The origin is in root window coordinates, unlike gdk_window_get_position, which is relative to
  // the parent window.
  gdk_window_get_origin(gdk, &x, &y);
  return rect(x, y, gdk_window_get_width(gdk), gdk_window_get_height(gdk), scale());
}

Rect GtkWindowHost::outerBounds() {
  GdkRectangle frame;
  // Frame extents take in the title bar and borders added by the window manager, which innerBounds
  // leaves out.
  gdk_window_get_frame_extents(realized(), &frame);
  return rect(frame.x, frame.y, frame.width, frame.height, scale());
}

std::optional<Monitor> GtkWindowHost::currentMonitor() {
  return monitorOf(gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(window_)), realized()));
}

std::optional<Monitor> GtkWindowHost::primaryMonitor() {
  // GDK may name no primary monitor; monitorOf turns that null into no value.
  return monitorOf(gdk_display_get_primary_monitor(gtk_widget_get_display(GTK_WIDGET(window_))));
}

std::vector<Monitor> GtkWindowHost::monitors() {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  std::vector<Monitor> all;
  // Every index below the monitor count names an existing monitor, so the result of monitorOf can
  // be dereferenced.
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
    all.push_back(*monitorOf(gdk_display_get_monitor(display, i)));
  return all;
}

commands::Point GtkWindowHost::cursorPosition() {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) throw CommandError("no pointer device");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // The window's scale factor applies here: at scale 2 a pointer at 300, 200 is reported as 600,
  // 400.
  return {double(x) * scale(), double(y) * scale()};
}

bool GtkWindowHost::state(WindowState which) {
  // Only the cases that read GDK state bits go through realized(), so those throw before the
  // window is realized, while the others answer from GTK's own properties at any time.
  auto has = [this](GdkWindowState s) { return (gdk_window_get_state(realized()) & s) != 0; };
  switch (which) {
    case WindowState::Visible: return gtk_widget_get_visible(GTK_WIDGET(window_));
    case WindowState::Focused: return gtk_window_is_active(window_);
    case WindowState::Fullscreen: return has(GDK_WINDOW_STATE_FULLSCREEN);
    case WindowState::Maximized: return has(GDK_WINDOW_STATE_MAXIMIZED);
    case WindowState::Minimized: return has(GDK_WINDOW_STATE_ICONIFIED);
    case WindowState::AlwaysOnTop: return has(GDK_WINDOW_STATE_ABOVE);
    // GTK 3 ties maximizing to resizing: a window that cannot be resized offers no maximize.
    case WindowState::Maximizable: return gtk_window_get_resizable(window_);
    // GTK 3 has no per-window minimize switch; window managers offer it on ordinary top-levels.
    case WindowState::Minimizable: return gtk_window_get_type_hint(window_) == GDK_WINDOW_TYPE_HINT_NORMAL;
    case WindowState::Closable: return gtk_window_get_deletable(window_);
    case WindowState::Decorated: return gtk_window_get_decorated(window_);
    case WindowState::Resizable: return gtk_window_get_resizable(window_);
    case WindowState::Enabled: return gtk_widget_is_sensitive(GTK_WIDGET(window_));
  }
  return false;
}

void GtkWindowHost::toggleMaximize() {
  // Keeps to the answer state gives for Maximizable: a window that cannot be resized is left as it
  // is.
  if (!gtk_window_get_resizable(window_)) return;
  if (gtk_window_is_maximized(window_)) {
    gtk_window_unmaximize(window_);
  } else {
    gtk_window_maximize(window_);
  }
}

// Position of the web view inside its window's client area.
Rect GtkWindowHost::webviewBounds() {
  GtkWidget* view = GTK_WIDGET(view_);
  int x = 0, y = 0;
  GtkWidget* top = gtk_widget_get_toplevel(view);
  // A view that is itself the top level needs no translation and keeps the offset 0, 0. Otherwise
  // the translation fails while either widget is unrealized, and x and y would not hold a real
  // position.
  if (top != view && !gtk_widget_translate_coordinates(view, top, 0, 0, &x, &y))
    throw CommandError("the web view is not shown yet");
  return rect(x, y, gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view),
              gtk_widget_get_scale_factor(view));
}

void GtkWindowHost::evaluateScript(const std::string& script) {
  // The length -1 tells WebKit to read up to the terminating null. With no callback given, the
  // call returns without waiting for the script, and its result is dropped.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkWindowHost::openUrl(const std::string& url, commands::Done done) { opener::openUrl(url, std::move(done)); }

void GtkWindowHost::revealItemInDir(const std::string& path, commands::Done done) {
  opener::revealItemInDir(path, std::move(done));
}

std::optional<std::string> GtkWindowHost::folder(std::string_view kind) {
  auto special = [](GUserDirectory which) -> std::optional<std::string> {
    // GLib owns the returned string, so it is copied into the result and not freed. Null means
    // that the user has no such folder set up.
    const char* dir = g_get_user_special_dir(which);
    if (!dir) return std::nullopt;
    return dir;
  };
  if (kind == "home") return g_get_home_dir();
  if (kind == "temp") return g_get_tmp_dir();
  // GLib has a single per-user data directory, so both kinds give the same path.
  if (kind == "data" || kind == "localData") return g_get_user_data_dir();
  if (kind == "config") return g_get_user_config_dir();
  if (kind == "cache") return g_get_user_cache_dir();
  if (kind == "runtime") return g_get_user_runtime_dir();
  if (kind == "state") return g_get_user_state_dir();
  if (kind == "desktop") return special(G_USER_DIRECTORY_DESKTOP);
  if (kind == "document") return special(G_USER_DIRECTORY_DOCUMENTS);
  if (kind == "download") return special(G_USER_DIRECTORY_DOWNLOAD);
  if (kind == "music") return special(G_USER_DIRECTORY_MUSIC);
  if (kind == "picture") return special(G_USER_DIRECTORY_PICTURES);
  if (kind == "public") return special(G_USER_DIRECTORY_PUBLIC_SHARE);
  if (kind == "template") return special(G_USER_DIRECTORY_TEMPLATES);
  if (kind == "video") return special(G_USER_DIRECTORY_VIDEOS);
  // An unknown kind gives the same answer as a special folder that is not set up, so the caller
  // cannot tell the two apart.
  return std::nullopt;
}

}  // namespace ovrin::platform::gtk
