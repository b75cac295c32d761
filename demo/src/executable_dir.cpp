/*
 * Finds files beside the running program by resolving the /proc/self/exe link that Linux provides.
 */
#include "executable_dir.h"

#include <filesystem>

namespace ovrin::demo {

std::string besideExecutable(const std::string& name) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return name;
  return (exe.parent_path() / name).string();
}

}  // namespace ovrin::demo
