// Where the running executable lies, for the files that travel with it (the data file).
#pragma once

#include <string>

namespace ovrin::demo {

// The path of `name` in the running executable's folder; `name` alone when that folder is unknown.
std::string besideExecutable(const std::string& name);

}  // namespace ovrin::demo
