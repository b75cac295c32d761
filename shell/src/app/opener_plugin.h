// The URL-opener plugin as the start-up registers it: link interception switched on.
#pragma once

#include <string>
#include <vector>

namespace ovrin::app {

struct OpenerPlugin {
  bool linkInterception = true;
  std::vector<std::string> documentStartScripts;  // run after the bridge in every page
};

// The plugin with link interception on; its commands run in the command dispatcher.
OpenerPlugin openerPlugin();

}  // namespace ovrin::app
