// The script bridge transport: window.__OVRIN_INTERNALS__.invoke(command, args) in the page,
// a script world of the bridge's own that adds the key and the sender's address, WebKit's
// script message with reply from there to the shell, the command dispatcher behind it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "commands/dispatcher.h"

namespace ovrin::platform::gtk {

// The web view whose pages get the bridge, and the labels its calls carry.
struct BridgeEndpoint {
  std::string windowLabel;
  std::string webviewLabel;
  GtkWindow* window = nullptr;
  WebKitWebView* webview = nullptr;
  commands::CommandDispatcher* dispatcher = nullptr;  // the shared dispatcher the calls go to
  commands::WindowHost* host = nullptr;               // the window as the dispatcher sees it
  std::string key;  // random per process; only the bridge's world knows it (filled by installBridge)
};

// The allow list of WebKit user scripts that confines them to documents of the local origin:
// a remote page shown in the window gets neither the bridge nor the link interception.
const char* const* localOriginOnly();

// Adds the bridge's scripts (document start, top frame, local origin only) to manager and answers its messages
// through endpoint->dispatcher. endpoint must live as long as manager. Throws std::system_error
// when the random source cannot give the bridge its key.
void installBridge(WebKitUserContentManager* manager, BridgeEndpoint* endpoint);

}  // namespace ovrin::platform::gtk
