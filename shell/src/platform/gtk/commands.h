// The command dispatcher behind the script bridge: every call a page makes through
// window.__OVRIN_INTERNALS__.invoke arrives here with where it came from.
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
