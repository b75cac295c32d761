// The reveal-path rule on Windows: a drive-letter path on a local drive that exists
// (opener/local_item.h lists the names refused and why).
#include "opener/local_item.h"

#include <windows.h>

#include "platform/win/utf8.h"

namespace ovrin::opener {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }
bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::optional<std::string> localItemRefusal(const std::string& path) {
  // A NUL would end the path early at the system call: another item than the one asked for.
  if (path.find('\0') != std::string::npos) return "invalid path: " + path;
  // Two leading separators in any mix start a UNC, device or verbatim name.
  if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) return "not a local path: " + path;
  // Only "X:\..." is absolute; "X:name", "\name", "shell:..." and "::{...}" are not.
  if (path.size() < 3 || !isAsciiLetter(path[0]) || path[1] != ':' || !isSeparator(path[2]))
    return "path is not absolute: " + path;
  // Past the drive a colon names an alternate data stream or a shell parsing name.
  if (path.find(':', 2) != std::string::npos) return "invalid path: " + path;
  // A drive letter mapped to another machine's share is as remote as the share's own name, and
  // even the existence check below would contact that machine. The drive's type comes from the
  // local mapping, without a look at the share.
  const wchar_t root[] = {static_cast<wchar_t>(path[0]), L':', L'\\', L'\0'};
  if (GetDriveTypeW(root) == DRIVE_REMOTE) return "not a local path: " + path;
  if (GetFileAttributesW(platform::win::widen(path).c_str()) == INVALID_FILE_ATTRIBUTES)
    return "no such file or directory: " + path;
  return std::nullopt;
}

}  // namespace ovrin::opener
