/*
 * Supplies the program's fixed settings: the product identity, the main window's properties and
 * the content security policy. The accessors build their object on first call and return the same
 * constant one afterwards, so callers may keep the references. The window takes its title from the
 * identity, and the policy is put together from a domain and two service URLs in the settings,
 * with the URLs first cut down to their origins.
 */
#include "config/config.h"

#include <algorithm>
#include <cctype>

#include "ovrin/settings.h"

namespace ovrin::config {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
  // above 127 can be as plain char.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

const ProductIdentity& product() {
  static const ProductIdentity identity{
      .name = "Ovrin 运维控制台",
      .version = "0.1.0",
      .identifier = settings::kIdentifier,
      .authors = "Ovrin",
      .description = "面向现场工程师的远程设备运维控制台",
  };
  return identity;
}

const WindowConfig& mainWindow() {
  // Every value is spelled out, defaults included, so that no window shell's own default
  // decides anything here.
  static const WindowConfig window{
      .label = "main",
      .url = "index.html",
      .title = product().name,
      .innerSize = {1280, 820},
      .minInnerSize = Size{980, 640},
      .centered = true,
      .resizable = true,
      .closable = true,
      .maximized = false,
      .fullscreen = false,
      .decorations = true,
      .focus = true,
      .focusable = true,
      .alwaysOnTop = false,
      .alwaysOnBottom = false,
      .visibleOnAllWorkspaces = false,
      .skipTaskbar = false,
      .dragDropHandledByShell = true,
      .zoomHotkeys = false,
      .incognito = false,
      .javascript = true,
      .devtools = false,
  };
  return window;
}

const SecurityConfig& security() {
  static const SecurityConfig config{
      .contentSecurityPolicy =
          buildContentSecurityPolicy(settings::kMakerDomain, settings::kAuthBaseUrl, settings::kVipBaseUrl),
  };
  return config;
}

const std::string& contentSecurityPolicy() { return security().contentSecurityPolicy; }

std::string originOf(std::string_view url) {
  size_t schemeEnd = url.find("://");
  // Text without a scheme gives an empty origin, not an error.
  if (schemeEnd == std::string_view::npos || schemeEnd == 0) return {};
  std::string scheme = lower(url.substr(0, schemeEnd));
  std::string_view rest = url.substr(schemeEnd + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  // A port follows the last ":" unless that colon sits inside an IPv6 literal.
  std::string_view host = authority, port;
  // In "[::1]" a "]" follows the last colon, so there is no port; in "[::1]:8080" none does, and
  // the port is "8080".
  if (size_t colon = authority.rfind(':');
      colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return {};
  std::string origin = scheme + "://" + lower(host);
  // Browsers leave default ports out of an origin, so https with 443 loses its port while https
  // with 8443 keeps it.
  bool defaultPort = (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
  if (!port.empty() && !defaultPort) origin += ":" + std::string(port);
  return origin;
}

std::string buildContentSecurityPolicy(std::string_view makerDomain, std::string_view authBaseUrl,
                                       std::string_view vipBaseUrl) {
  std::string policy;
  policy += "default-src 'self'; ";
  // The domain is appended directly after "*.", so it must be bare, with no scheme or leading dot.
  policy += "connect-src 'self' https://*.";
  policy += makerDomain;
  policy += ' ';
  policy += originOf(authBaseUrl);
  policy += ' ';
  policy += originOf(vipBaseUrl);
  policy += "; ";
  policy += "img-src 'self' data: https:; ";
  policy += "style-src 'self' 'unsafe-inline'; ";
  policy += "script-src 'self' 'unsafe-inline'; ";
  policy += "font-src 'self' data:; ";
  policy += "frame-src https:";
  return policy;
}

}  // namespace ovrin::config
