// What the command dispatcher asks of the window it serves. Each platform's window implements
// this with its toolkit (platform/gtk with GTK, platform/win with Win32 and WebView2); every
// decision about a command (permission check, arguments, answer format) stays in the
// dispatcher, which is shared by both platforms and tested without a window.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ovrin::commands {

// A failure a command reports to the page as the text of its failed result.
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Positions and sizes in physical pixels, as the page is told them.
struct Point {
  double x = 0, y = 0;
};
struct Size {
  double width = 0, height = 0;
};
struct Rect {
  Point position;
  Size size;
};

struct Monitor {
  std::optional<std::string> name;
  Rect geometry;
  Rect workArea;
  double scaleFactor = 1;
};

// The yes-or-no queries of the window module, one entry each.
enum class WindowState {
  Visible, Focused, Fullscreen, Maximized, Minimized, Maximizable, Minimizable,
  Closable, Decorated, Resizable, Enabled, AlwaysOnTop,
};

// Called once when a hand-over to the desktop has finished: no value on success, else the reason.
using Done = std::function<void(std::optional<std::string> error)>;

// One window with its one web view. Methods run on the main thread and may throw CommandError
// (for instance when the window is not shown yet).
class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // The web-view engine and its version, e.g. "WebKitGTK 2.44.1".
  virtual std::string shellVersion() = 0;
  // How this copy of the program was installed ("deb", "nsis"); none when run from a build.
  virtual std::optional<std::string> bundleType() = 0;

  virtual std::string title() = 0;
  virtual bool isDark() = 0;  // the theme in effect: the window follows the desktop's setting
  virtual double scaleFactor() = 0;
  virtual Rect innerBounds() = 0;  // client area on the screen
  virtual Rect outerBounds() = 0;  // with the frame
  virtual std::optional<Monitor> currentMonitor() = 0;
  virtual std::optional<Monitor> primaryMonitor() = 0;
  virtual std::vector<Monitor> monitors() = 0;
  virtual Point cursorPosition() = 0;
  virtual bool state(WindowState which) = 0;
  // What a double click on the title bar does; a window that cannot be resized stays as it is.
  virtual void toggleMaximize() = 0;

  virtual Rect webviewBounds() = 0;  // inside the window's client area
  // Runs script in the page the web view shows now.
  virtual void evaluateScript(const std::string& script) = 0;

  // Hands url to the system's default handler for its scheme (already checked against the scope).
  virtual void openUrl(const std::string& url, Done done) = 0;
  // Shows the item at path selected in its folder.
  virtual void revealItemInDir(const std::string& path, Done done) = 0;

  // The user's folder of one kind: "home", "temp", "data", "localData", "config", "cache",
  // "runtime", "state", "desktop", "document", "download", "music", "picture", "public",
  // "template", "video". None when the system has no such folder for this user.
  virtual std::optional<std::string> folder(std::string_view kind) = 0;
};

}  // namespace ovrin::commands
