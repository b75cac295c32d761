/*
 * Claims a user-data folder by holding a lock file open and settles conflicts by comparing texts.
 * claimUserDataFolder creates the folders, then either writes this process's version and options
 * into the lock or reads the holder's text and compares the two. Handles it wins stay in gHeld,
 * which has no guard of its own, so claims must not run concurrently.
 */
#include "user_data.h"

#include <map>

#include "WebView2.h"
#include "stub_log.h"

namespace ovrin::testrt {
namespace {

// The folders this process's browser process holds (it holds them until the process ends).
std::map<std::wstring, HANDLE> gHeld;

// Owns text: it is freed even when hr is a failure, and a failure or null gives an empty string.
std::wstring take(HRESULT hr, LPWSTR text) {
  std::wstring value = SUCCEEDED(hr) && text ? text : L"";
  CoTaskMemFree(text);
  return value;
}

// HRESULT_FROM_WIN32 already maps ERROR_ACCESS_DENIED to E_ACCESSDENIED; the test matters for
// write-protected media.
HRESULT denied(const std::wstring& what, DWORD error) {
  log("note", "user-data " + utf8(what.c_str()) + " error=" + std::to_string(error));
  return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT ? E_ACCESSDENIED : HRESULT_FROM_WIN32(error);
}

// Each missing folder of path, from the top down, as the runtime creates them.
DWORD createFolders(const std::wstring& path) {
  // Starting at index 3 skips the root: C:\a\b yields C:\a, then C:\a\b.
  for (size_t at = path.find(L'\\', 3); ; at = path.find(L'\\', at + 1)) {
    const std::wstring part = path.substr(0, at);
    if (!CreateDirectoryW(part.c_str(), nullptr)) {
      const DWORD error = GetLastError();
      if (error != ERROR_ALREADY_EXISTS) return error;
      // A plain file of that name also reports ERROR_ALREADY_EXISTS.
      if (!(GetFileAttributesW(part.c_str()) & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_DIRECTORY;
    }
    // Must precede the next find: npos + 1 wraps to 0 and would restart the walk.
    if (at == std::wstring::npos) return ERROR_SUCCESS;
  }
}

}  // namespace

std::wstring optionsText(ICoreWebView2EnvironmentOptions* options) {
  if (!options) return L"";
  LPWSTR arguments = nullptr, language = nullptr;
  const std::wstring a = take(options->get_AdditionalBrowserArguments(&arguments), arguments);
  const std::wstring l = take(options->get_Language(&language), language);
  return L"arguments=" + a + L" language=" + l;
}

HRESULT claimUserDataFolder(const std::wstring& folder, const std::wstring& version, const std::wstring& options) {
  if (folder.empty()) return S_OK;  // the runtime's default folder beside the executable: not checked here
  const std::wstring inner = folder + L"\\EBWebView";
  // Opening the lock again would hit the sharing violation of our own handle.
  if (gHeld.count(inner)) return S_OK;  // this process's browser process holds it already
  if (const DWORD error = createFolders(inner); error != ERROR_SUCCESS) return denied(inner, error);
  const std::wstring lock = inner + L"\\ovrin-test-runtime.lock";
  const std::wstring mine = L"version=" + version + L" options=" + options;
  // Sharing only reads makes a second claimant's open fail while still letting it read the text.
  HANDLE file = CreateFileW(lock.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    const std::string text = utf8(mine.c_str());
    DWORD written = 0;
    // Cuts off text left by an earlier holder, as the file pointer is still at 0.
    SetEndOfFile(file);
    WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr);
    FlushFileBuffers(file);
    gHeld[inner] = file;
    log("note", "user-data held " + utf8(folder.c_str()) + " " + text);
    return S_OK;
  }
  const DWORD error = GetLastError();
  if (error != ERROR_SHARING_VIOLATION) return denied(lock, error);
  // Another process's browser process runs on the folder: joined when it matches.
  HANDLE other = CreateFileW(lock.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  // Stays empty if the lock cannot be read, which never equals mine.
  std::string theirs;
  if (other != INVALID_HANDLE_VALUE) {
    char buffer[1024];
    DWORD n = 0;
    if (ReadFile(other, buffer, sizeof buffer, &n, nullptr)) theirs.assign(buffer, n);
    CloseHandle(other);
  }
  // Byte for byte: language=en against language=de is refused.
  if (theirs == utf8(mine.c_str())) {
    log("note", "user-data shared " + utf8(folder.c_str()) + " " + theirs);
    return S_OK;
  }
  log("note", "user-data in use " + utf8(folder.c_str()) + " by " + theirs + ", this one " + utf8(mine.c_str()));
  return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
}

}  // namespace ovrin::testrt
