/*
 * Finds the executable's folder through Linux's /proc/self/exe link, and passes arguments and
 * paths on unconverted.
 */
#include "executable_dir.h"

namespace ovrin::demo {

std::string besideExecutable(const std::string& name) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return name;
  return (exe.parent_path() / name).string();
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  // argc may be 0, and argv + 1 would then lie past argv + argc.
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

std::filesystem::path systemPath(const std::string& utf8) { return std::filesystem::path(utf8); }

}  // namespace ovrin::demo
