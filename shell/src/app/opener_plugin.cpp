#include "app/opener_plugin.h"

namespace ovrin::app {

// The link interception script is added to documentStartScripts once the opener provides it.
OpenerPlugin openerPlugin() { return OpenerPlugin{}; }

}  // namespace ovrin::app
