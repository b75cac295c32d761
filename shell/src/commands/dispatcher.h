// The command dispatcher behind the script bridge of both desktop windows: every call a page
// makes through window.__OVRIN_INTERNALS__.invoke arrives here with where it came from.
//
// A call is checked against the permission set it was given before its arguments are read; a
// refusal answers "Command <name> not allowed by ACL". Admitted commands answer a JSON value;
// admitted commands this desktop has nothing to run on (menus, tray, images, resources,
// developer tools, mobile-only queries) answer "<name> is not supported on this platform".
// Event listeners name a callback number N; events reach them as window["_" + N]({event, id, payload}).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/window_host.h"
#include "permissions/permission_set.h"

namespace ovrin::commands {

// Where a call comes from. host is the window whose page sent it.
struct CallContext {
  std::string windowLabel;
  std::string webviewLabel;
  std::string pageUrl;
  bool localPage = false;  // sent by a document of the local origin
  WindowHost* host = nullptr;
};

// Answers a call: ok with a JSON text, or failed with an error text.
using Reply = std::function<void(bool ok, std::string payload)>;

// Event listeners of the pages, by window. A small in-process bus: emitting an event calls
// every listener of its name in the listener's page.
class EventBus {
 public:
  struct Listener {
    unsigned id;
    std::string event;
    WindowHost* host;
    std::string windowLabel;
    std::string webviewLabel;
    std::uint64_t callback;
  };
  unsigned add(std::string event, WindowHost* host, std::string windowLabel, std::string webviewLabel,
               std::uint64_t callback);
  void remove(unsigned id, const std::string& event, const WindowHost* host);
  void removeAll(const WindowHost* host);
  const std::vector<Listener>& listeners() const { return listeners_; }

 private:
  std::vector<Listener> listeners_;
  unsigned nextId_ = 1;
};

class CommandDispatcher {
 public:
  // permissions must outlive the dispatcher: it is the application context's set.
  explicit CommandDispatcher(const permissions::PermissionSet& permissions) : permissions_(permissions) {}

  // Checks the call, runs it if admitted, and answers exactly once through reply (possibly
  // later, for commands that hand work to the desktop).
  void dispatch(const CallContext& ctx, const std::string& command, const std::string& argsJson, Reply reply);
  // The same, with the arguments' JSON text made only once the call is admitted: a refused
  // call costs nothing however large its arguments.
  void dispatch(const CallContext& ctx, const std::string& command, const std::function<std::string()>& argsJson,
                Reply reply);

  // The page in host's web view was replaced: its event listeners go with it, so a callback
  // number can never reach a function of a later document.
  void pageReplaced(const WindowHost* host) { events_.removeAll(host); }

 private:
  const permissions::PermissionSet& permissions_;
  EventBus events_;
};

}  // namespace ovrin::commands
