#include "executable_dir.h"

#include <windows.h>
#include <shellapi.h>

namespace ovrin::demo {
namespace {

std::string narrow(const wchar_t* text, int size) {
  if (size <= 0) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text, size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, size, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

}  // namespace

// GetModuleFileNameW: the narrow form has "?" for every character outside the code page, and
// the data file beside the executable would never be found in such a folder.
std::string besideExecutable(const std::string& name) {
  std::vector<wchar_t> path(MAX_PATH);
  DWORD n = 0;
  for (;;) {
    n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return name;
    if (n < path.size()) break;
    path.resize(path.size() * 2);  // truncated: a path longer than MAX_PATH
  }
  std::string exe = narrow(path.data(), static_cast<int>(n));
  std::size_t slash = exe.find_last_of("\\/");
  return slash == std::string::npos ? name : exe.substr(0, slash + 1) + name;
}

std::vector<std::string> commandLineArguments(int, char**) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> out;
  if (!wide) return out;
  for (int i = 1; i < count; ++i) out.push_back(narrow(wide[i], static_cast<int>(wcslen(wide[i]))));
  LocalFree(wide);
  return out;
}

std::filesystem::path systemPath(const std::string& utf8) { return std::filesystem::path(widen(utf8)); }

}  // namespace ovrin::demo
