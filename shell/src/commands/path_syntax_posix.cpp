#include "commands/path_syntax.h"

namespace ovrin::commands {

bool isSeparator(char c) { return c == '/'; }

bool isRoot(const std::string& path) { return path == "/"; }

}  // namespace ovrin::commands
