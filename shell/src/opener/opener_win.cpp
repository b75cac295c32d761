// The URL opener on Windows: the shell's default handler for the URL's scheme, and Explorer
// with the item selected. Called only after the permission and URL-scope checks; ShellExecuteW
// takes the URL as the document to open, never as a command line.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <string>

#include "opener/opener.h"

namespace ovrin::opener {
namespace {

std::wstring widen(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), nullptr, 0);
  std::wstring wide(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), n);
  return wide;
}

}  // namespace

void openUrl(const std::string& url, Done done) {
  const std::wstring wide = widen(url);
  if (wide.empty()) return done("cannot open " + url);
  // ShellExecuteW returns a value above 32 on success.
  const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result > 32) return done(std::nullopt);
  done("cannot open " + url + " (error " + std::to_string(result) + ")");
}

void revealItemInDir(const std::string& path, Done done) {
  const std::wstring wide = widen(path);
  PIDLIST_ABSOLUTE item = nullptr;
  if (wide.empty() || FAILED(SHParseDisplayName(wide.c_str(), nullptr, &item, 0, nullptr)))
    return done("no such item: " + path);
  const HRESULT shown = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
  CoTaskMemFree(item);
  if (SUCCEEDED(shown)) return done(std::nullopt);
  done("cannot show " + path);
}

}  // namespace ovrin::opener
