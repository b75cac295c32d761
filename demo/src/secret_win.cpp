// The token secret on Windows: the folder is %LOCALAPPDATA%\ovrin-demo, the file "token-secret"
// in it, in the same format as on Linux (64 hex digits and a new line). Both are made with a
// protected access list that grants the signed-in user alone, so the file does not inherit the
// read access a folder above may give to others. A secret file whose access list lets anyone
// other than the user, the system account or the administrators read it is refused, as is
// anything that is not a plain file (a folder, a link or another reparse point).
#include "secret.h"

#include "tokens.h"

#include "primitives/primitives.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <memory>
#include <vector>

namespace ovrin::demo {

namespace {

constexpr const wchar_t kFolder[] = L"ovrin-demo";
constexpr const char kFile[] = "token-secret";

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string errorText(DWORD code) {
  wchar_t* message = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::wstring text = n ? std::wstring(message, n) : L"error " + std::to_wstring(code);
  LocalFree(message);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  return narrow(text);
}

struct HandleCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;
Handle own(HANDLE h) { return Handle(h == INVALID_HANDLE_VALUE ? nullptr : h); }

struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};

// The signed-in user's SID, owned by the returned buffer.
std::vector<BYTE> currentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  Handle owner = own(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> info(size);
  if (size == 0 || !GetTokenInformation(token, TokenUser, info.data(), size, &size)) return {};
  PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
  std::vector<BYTE> out(GetLengthSid(sid));
  CopySid(static_cast<DWORD>(out.size()), out.data(), sid);
  return out;
}

// A security descriptor granting the user alone full access, protected from inheritance, and
// passed on to what is made inside a folder that carries it.
std::unique_ptr<void, LocalFreer> privateDescriptor(const std::vector<BYTE>& user) {
  wchar_t* sidText = nullptr;
  if (user.empty() || !ConvertSidToStringSidW(const_cast<BYTE*>(user.data()), &sidText)) return nullptr;
  std::wstring sddl = std::wstring(L"D:P(A;OICI;FA;;;") + sidText + L")";
  LocalFree(sidText);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return nullptr;
  }
  return std::unique_ptr<void, LocalFreer>(descriptor);
}

// Makes dir and any missing parents; the ones made here carry the private descriptor.
bool makeDirs(const std::wstring& dir, SECURITY_ATTRIBUTES* attributes, std::string& error) {
  int made = SHCreateDirectoryExW(nullptr, dir.c_str(), attributes);
  if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS && made != ERROR_FILE_EXISTS) {
    error = "cannot make the folder " + narrow(dir) + ": " + errorText(static_cast<DWORD>(made));
    return false;
  }
  DWORD attrs = GetFileAttributesW(dir.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    error = narrow(dir) + " is not a folder";
    return false;
  }
  return true;
}

bool writeAll(HANDLE file, const std::string& text) {
  DWORD written = 0;
  return WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size() &&
         FlushFileBuffers(file);
}

// Writes a fresh secret to a private temporary file and renames it to `path`; false with `lost`
// set when another process put its own there first (the rename never replaces a file).
bool publishNewSecret(const std::wstring& dir, const std::wstring& path, SECURITY_ATTRIBUTES* attributes, bool& lost,
                      std::string& error) {
  std::string bytes = primitives::randomBytes(TokenSigner::kSecretBytes);
  std::wstring temp = dir + L"\\." + widen(kFile) + L"." + widen(primitives::hex(primitives::randomBytes(6)));
  Handle file = own(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    error = "cannot write in " + narrow(dir) + ": " + errorText(GetLastError());
    return false;
  }
  bool written = writeAll(file.get(), primitives::hex(bytes) + "\n");
  file.reset();
  bool moved = written && MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH);
  DWORD moveError = GetLastError();
  if (!moved) DeleteFileW(temp.c_str());
  if (!written) {
    error = "cannot write " + narrow(temp);
    return false;
  }
  if (!moved) {
    lost = moveError == ERROR_ALREADY_EXISTS || moveError == ERROR_FILE_EXISTS;
    if (!lost) error = "cannot make " + narrow(path) + ": " + errorText(moveError);
    return false;
  }
  return true;
}

// True when the access list lets someone other than the user, the system account or the
// administrators read the file. No access list at all means everyone may.
bool othersMayRead(HANDLE file, const std::vector<BYTE>& user) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &descriptor) !=
      ERROR_SUCCESS) {
    return true;
  }
  std::unique_ptr<void, LocalFreer> owner(descriptor);
  if (!dacl) return true;
  constexpr ACCESS_MASK kRead = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL | MAXIMUM_ALLOWED;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) return true;
    auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (!(allowed->Mask & kRead)) continue;
    PSID sid = &allowed->SidStart;
    if (EqualSid(sid, const_cast<BYTE*>(user.data())) || IsWellKnownSid(sid, WinLocalSystemSid) ||
        IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) {
      continue;
    }
    return true;
  }
  return false;
}

}  // namespace

std::string defaultStateDir() {
  wchar_t* folder = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder))) {
    out = narrow(std::wstring(folder) + L"\\" + kFolder);
  }
  CoTaskMemFree(folder);
  return out;
}

SecretFile loadOrCreateSecret(const std::string& dir) {
  SecretFile out;
  if (dir.empty()) {
    out.error = "no folder for the token secret (%LOCALAPPDATA% is not known)";
    return out;
  }
  out.path = dir + "\\" + kFile;
  std::vector<BYTE> user = currentUserSid();
  auto descriptor = privateDescriptor(user);
  if (!descriptor) {
    out.error = "cannot describe a folder private to this user: " + errorText(GetLastError());
    return out;
  }
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};
  std::wstring wideDir = widen(dir);
  std::wstring widePath = widen(out.path);
  if (!makeDirs(wideDir, &attributes, out.error)) return out;

  // Opened without following a link, and so that a folder in its place opens too and is told
  // apart. Another demo starting at the same moment, or a virus scanner looking at the new file,
  // may hold it for a moment: a sharing violation is waited out (for up to a second).
  auto open = [&] {
    for (int attempt = 0;; ++attempt) {
      Handle h = own(CreateFileW(widePath.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
      if (h || GetLastError() != ERROR_SHARING_VIOLATION || attempt == 20) return h;
      Sleep(50);
    }
  };
  Handle file = open();
  if (!file && (GetLastError() == ERROR_FILE_NOT_FOUND)) {
    bool lost = false;
    if (publishNewSecret(wideDir, widePath, &attributes, lost, out.error)) {
      out.created = true;
    } else if (!lost) {
      return out;
    }
    file = open();
  }
  if (!file) {
    out.error = "cannot read " + out.path + ": " + errorText(GetLastError());
    return out;
  }

  BY_HANDLE_FILE_INFORMATION info{};
  bool regular = GetFileInformationByHandle(file.get(), &info) &&
                 !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
  if (!regular) {
    out.error = out.path + " is not a regular file";
    return out;
  }
  if (othersMayRead(file.get(), user)) {
    out.error = out.path + " may be read by other users; remove it and a new one is made";
    return out;
  }
  std::string text;
  char buffer[256];
  DWORD n = 0;
  while (text.size() < 1024 && ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::optional<std::string> bytes = text.size() == 2 * TokenSigner::kSecretBytes ? primitives::fromHex(text) : std::nullopt;
  if (!bytes) {
    out.error = out.path + " does not hold a token secret (64 hex digits); remove it and a new one is made";
    return out;
  }
  out.secret = std::move(bytes);
  return out;
}

}  // namespace ovrin::demo
