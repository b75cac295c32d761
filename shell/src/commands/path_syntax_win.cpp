#include "commands/path_syntax.h"

#include <filesystem>

namespace ovrin::commands {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool isRoot(const std::string& path) {
  namespace fs = std::filesystem;
  return !path.empty() && fs::path(path) == fs::path(path).root_path();  // "\", "C:\"
}

}  // namespace ovrin::commands
