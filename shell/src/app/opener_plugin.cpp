/*
 * Builds the plugin record with the link-interception script as its one document-start script.
 */
#include "app/opener_plugin.h"

#include "platform/opener.h"

namespace ovrin::app {

OpenerPlugin openerPlugin() { return OpenerPlugin{true, {std::string(opener::linkInterceptionScript())}}; }

}  // namespace ovrin::app
