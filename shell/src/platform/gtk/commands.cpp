// Placeholder dispatcher until the permission set is wired in: refuses every command the way
// the permission check refuses one that no grant admits.
#include "platform/gtk/commands.h"

namespace ovrin::platform::gtk {

void dispatchCommand(const CallContext&, const std::string& command, const std::string&,
                     std::function<void(bool ok, std::string payload)> reply) {
  reply(false, "Command " + command + " not allowed by ACL");
}

}  // namespace ovrin::platform::gtk
