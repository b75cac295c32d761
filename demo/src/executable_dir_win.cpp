#include "executable_dir.h"

#include <windows.h>

#include <vector>

namespace ovrin::demo {

// In the system's narrow code page, as the command line's paths and the C++ streams take them.
std::string besideExecutable(const std::string& name) {
  std::vector<char> path(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return name;
    if (n < path.size()) break;
    path.resize(path.size() * 2);  // truncated: a path longer than MAX_PATH
  }
  std::string exe(path.data());
  std::size_t slash = exe.find_last_of("\\/");
  return slash == std::string::npos ? name : exe.substr(0, slash + 1) + name;
}

}  // namespace ovrin::demo
