// The window shell as the start-up sees it: one small interface over the desktop toolkit and
// its system web view. gtk/ implements it with GTK 3 + WebKitGTK 4.1, win/ with Win32 +
// WebView2. Nothing outside platform/ includes toolkit headers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "permissions/permission_set.h"

namespace ovrin::platform {

// Every page of the window runs under this one origin; its localStorage hangs on it. WebKitGTK
// serves a registered custom scheme; WebView2 sees the plain-HTTP form under ".localhost",
// answered by its request hook (platform/win explains why).
#ifdef _WIN32
inline constexpr char kLocalScheme[] = "http";
inline constexpr char kLocalHost[] = "ovrin.localhost";
inline constexpr char kLocalOrigin[] = "http://ovrin.localhost";
#else
inline constexpr char kLocalScheme[] = "ovrin";
inline constexpr char kLocalHost[] = "localhost";
inline constexpr char kLocalOrigin[] = "ovrin://localhost";
#endif

// A failure as a value, worded for the start-up failure message.
struct Error {
  std::string message;
};

// A value or an Error (std::expected arrives with C++23).
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}
  bool ok() const { return v_.index() == 0; }
  T& value() { return std::get<0>(v_); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// Result<Ok> is the "nothing to return" case.
struct Ok {};
using Status = Result<Ok>;

// One answer of the local scheme: status, headers (Content-Type among them) and body.
struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Answers one request to the local origin. target is the request's path and query
// ("/devices/?tab=1"), still percent-encoded.
using SchemeHandler = std::function<SchemeResponse(std::string_view target)>;

// The window to create. Sizes are logical pixels; the toolkit applies the monitor's scale.
struct WindowSpec {
  std::string label;  // "main": the label the command permissions are bound to
  std::string title;
  int width = 0, height = 0;        // inner size
  int minWidth = 0, minHeight = 0;  // minimum inner size; no maximum
  bool centred = true;
  bool resizable = true;
  bool closable = true;
  bool maximized = false, fullscreen = false;  // at start
  bool decorations = true;
  bool focused = true;    // takes the keyboard focus when it opens
  bool focusable = true;
  bool alwaysOnTop = false, alwaysOnBottom = false, onAllWorkspaces = false;
  bool skipTaskbar = false;
  bool fileDropsToShell = true;  // files dragged onto the window never reach the page as drop events
  bool javascript = true;
  bool developerTools = false;
  bool zoomKeys = false;  // Ctrl with wheel, plus or minus
  std::string url;        // first document, absolute: "ovrin://localhost/index.html"
  std::vector<std::uint8_t> iconRgba;  // square RGBA icon, rows top to bottom; empty for none
  int iconSize = 0;                    // its width and height in pixels
};

// What the toolkit needs before any window exists.
struct ShellOptions {
  std::string identifier;       // names the web view's profile folders in the user's data and cache dirs
  bool privateProfile = false;  // keep nothing on disk: no profile folders, storage gone at exit
  std::string productName;      // titles the messages a start-up failure shows, where the platform shows any
};

// The platform shell. Call order: registerLocalScheme, exposeScriptBridge, addDocumentStartScript,
// createWindow, runLoop. Every method runs on the main thread.
class Shell {
 public:
  virtual ~Shell() = default;
  // Answers every request to kLocalOrigin with handler.
  virtual Status registerLocalScheme(SchemeHandler handler) = 0;
  // Gives the main window's pages window.__OVRIN_INTERNALS__; every call through it is checked
  // against permissions (the application context's set, which outlives the shell).
  virtual void exposeScriptBridge(const permissions::PermissionSet& permissions) = 0;
  // Runs source at document start in the main window's pages, after the bridge, in call order.
  virtual void addDocumentStartScript(std::string source) = 0;
  // Creates the window and its web view from spec, shows it and starts loading spec.url.
  virtual Status createWindow(const WindowSpec& spec) = 0;
  // Runs the event loop until the main window closes; returns the process exit code.
  virtual int runLoop() = 0;
};

// Starts the platform's toolkit as the user's one console of options.identifier; fails (for
// instance without a display) with the reason. When that console runs already, it is asked to
// bring its window forward and the result holds no shell: the caller ends with status 0. A
// console that does not answer in time is a failure, worded for the user.
Result<std::unique_ptr<Shell>> createShell(const ShellOptions& options);

}  // namespace ovrin::platform
