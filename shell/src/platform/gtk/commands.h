// The command dispatcher behind the script bridge: every call a page makes through
// window.__OVRIN_INTERNALS__.invoke arrives here with where it came from.
//
// A call is checked against the permission set before its arguments are read; a refusal
// answers "Command <name> not allowed by ACL". Admitted commands answer a JSON value; admitted
// commands this desktop has nothing to run on (menus, tray, images, resources, developer
// tools, mobile-only queries) answer "<name> is not supported on this platform".
// Event listeners name a callback number N; events reach them as window["_" + N]({event, id, payload}).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace ovrin::platform::gtk {

struct CallContext {
  std::string windowLabel;
  std::string webviewLabel;
  std::string pageUrl;
  bool localPage;
  GtkWindow* window;
  WebKitWebView* webview;
};

// Checks the call against the permission set, runs it if admitted, and answers exactly once through reply(ok, json_or_error_text).
void dispatchCommand(const CallContext& ctx, const std::string& command, const std::string& argsJson, std::function<void(bool ok, std::string payload)> reply);

}  // namespace ovrin::platform::gtk
