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

struct WindowConfig {
  std::string_view label;        // the permission set is bound to this label
  bool createAtStartup;
  std::string_view url;          // first document, relative to the local origin
  std::string_view title;
  Size innerSize;                // logical pixels; the monitor's scale factor applies
  std::optional<Size> minInnerSize;
  std::optional<Size> maxInnerSize;
  std::optional<int> x, y;       // no initial position: the window is centred instead
  bool centered;
  bool resizable, maximizable, minimizable, closable;
  bool maximized, fullscreen;
  bool decorations;
  bool visible, focus, focusable;
  bool transparent;
  bool alwaysOnTop, alwaysOnBottom, visibleOnAllWorkspaces;
  bool skipTaskbar;
  bool contentProtected;
  bool shadow;
  std::optional<std::string_view> theme;             // none: follow the system's light/dark setting
  std::optional<std::string_view> backgroundColor;   // none: web view default
  bool dragDropHandledByShell;   // files dropped on the window go to the shell, not the page
  bool zoomHotkeys;
  bool browserExtensions;
  bool incognito;                // private profile
  bool useHttpsScheme;           // the secure form of the local origin
  bool javascript;
  bool devtools;
  bool autofill;
  std::optional<std::string_view> userAgent;
  std::optional<std::string_view> additionalBrowserArgs;
  std::optional<std::string_view> proxyUrl;
  std::optional<std::string_view> dataDirectory;
  std::optional<std::string_view> dataStoreIdentifier;
  std::optional<std::string_view> parent;
  std::optional<std::string_view> windowClassName;
  std::optional<std::string_view> backgroundThrottling;
};

struct SecurityConfig {
  std::string contentSecurityPolicy;
  std::optional<std::string> devContentSecurityPolicy;  // none
  bool freezePrototype;
  bool completePolicyPerDocument;  // hashes and nonces added for each served document
  bool assetProtocol;              // local file protocol, with an empty scope
  bool isolationPattern;           // none: pages talk to the shell directly
  bool capabilitiesRestricted;     // false: every capability of the application applies
  bool extraResponseHeaders;       // none on served documents
  bool trayIcon;
  bool injectPublicApi;            // the public script API object is never injected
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
