// The URL opener on Windows: the shell's default handler for the URL's scheme, and Explorer
// with the item selected. Called only after the permission and URL-scope checks, from the
// window's message loop (the window posts the work out of the web view's event handlers, in
// which the runtime does not allow modal UI).
//
// The address goes to ShellExecuteExW as the document to open, never as a command line; the
// handler registered for the scheme then gets it in its own command line, typically as "%1".
// So only the normalised form is handed over, which cannot close that quote or start another
// argument, and no error UI of the shell's own comes up (SEE_MASK_FLAG_NO_UI): a failure is
// the page's answer.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <string>

#include "opener/local_item.h"
#include "platform/common/external_address.h"
#include "platform/opener.h"
#include "platform/win/utf8.h"

namespace ovrin::opener {

using platform::win::widen;

void openUrl(const std::string& url, Done done) {
  const auto address = platform::normaliseExternalAddress(url);
  if (!address) return done("Not allowed to open url " + url);
  const std::wstring file = widen(*address);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&info)) return done(std::nullopt);
  done("cannot open " + *address + " (error " + std::to_string(GetLastError()) + ")");
}

// Only a path that passed localItemRefusal reaches the shell: SHParseDisplayName takes any
// parsing name, a share on another machine or a shell folder as readily as a file.
void revealItemInDir(const std::string& path, Done done) {
  if (auto refusal = localItemRefusal(path)) return done(*refusal);
  std::wstring wide = widen(path);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';  // the shell's parser wants the system's separator
  }
  PIDLIST_ABSOLUTE item = nullptr;
  if (FAILED(SHParseDisplayName(wide.c_str(), nullptr, &item, 0, nullptr))) return done("no such item: " + path);
  const HRESULT shown = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
  CoTaskMemFree(item);
  if (SUCCEEDED(shown)) return done(std::nullopt);
  done("cannot show " + path);
}

}  // namespace ovrin::opener
