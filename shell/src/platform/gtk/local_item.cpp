// The reveal-path rule on a POSIX file system: an absolute path that exists.
#include "opener/local_item.h"

#include <sys/stat.h>

namespace ovrin::opener {

std::optional<std::string> localItemRefusal(const std::string& path) {
  // A NUL would end the path early at the system call: another item than the one asked for.
  if (path.find('\0') != std::string::npos) return "invalid path: " + path;
  if (path.empty() || path[0] != '/') return "path is not absolute: " + path;
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return "no such file or directory: " + path;
  return std::nullopt;
}

}  // namespace ovrin::opener
