// The program's compiled-in configuration: product identity, the one main window, and the
// security settings with the content security policy. Read-only for the life of the process;
// the window shell creates the window from `mainWindow()` and the request handler completes
// `contentSecurityPolicy()` for every document it serves.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ovrin::config {

struct ProductIdentity {
  std::string_view name;         // also the main window's title
  std::string_view version;
  std::string_view identifier;   // reverse-domain; names the web view's profile folder
  std::string_view authors;
  std::string_view description;  // shown nowhere
};

struct Size {
  int width;
  int height;
};

// The main window as the window shell creates it. Only what the shell acts on is here;
// everything else the window is (maximizable, minimizable, shadowed, not transparent, no
// theme, colour, user agent, proxy or parent of its own) is the toolkit's default.
struct WindowConfig {
  std::string_view label;        // the permission set is bound to this label
  std::string_view url;          // first document, relative to the local origin
  std::string_view title;
  Size innerSize;                // logical pixels; the monitor's scale factor applies
  std::optional<Size> minInnerSize;  // no maximum
  bool centered;                 // no initial position of its own
  bool resizable, closable;
  bool maximized, fullscreen;
  bool decorations;
  bool focus, focusable;
  bool alwaysOnTop, alwaysOnBottom, visibleOnAllWorkspaces;
  bool skipTaskbar;
  bool dragDropHandledByShell;   // files dropped on the window go to the shell, not the page
  bool zoomHotkeys;
  bool incognito;                // private profile: nothing kept on disk between runs
  bool javascript;
  bool devtools;
};

struct SecurityConfig {
  std::string contentSecurityPolicy;  // completed for every served document by the handler
};

const ProductIdentity& product();
const WindowConfig& mainWindow();
const SecurityConfig& security();
const std::string& contentSecurityPolicy();

// The policy's seven directives for the given maker domain and back-end base URLs. The two
// origins in connect-src are derived from the URLs and listed as given, duplicates included.
std::string buildContentSecurityPolicy(std::string_view makerDomain, std::string_view authBaseUrl,
                                       std::string_view vipBaseUrl);

// The serialised origin of an absolute URL: lower-case scheme and host, port only when it is
// not the scheme's default ("https://Auth.X.cn:443/a" → "https://auth.x.cn"). Empty when
// the text has no "scheme://host".
std::string originOf(std::string_view url);

}  // namespace ovrin::config
