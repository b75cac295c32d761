// The request record's file on Windows: the C runtime's descriptors over a file handle, in
// binary mode so each line ends in "\n" as on Linux, not inherited by child processes, and
// shared so that a test can read it while the demo writes. As on Linux, a link (or any other
// reparse point) is never followed, and the file, new or there before, gets a protected access
// list that grants the signed-in user alone.
#include "recorder.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace ovrin::demo {

namespace {

std::wstring widen(const std::string& text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};

// Gives the open file a protected access list granting the signed-in user alone; false when
// that could not be done.
bool makeOwnerOnly(HANDLE file) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> info(size);
  bool gotUser = size != 0 && GetTokenInformation(token, TokenUser, info.data(), size, &size);
  CloseHandle(token);
  if (!gotUser) return false;
  wchar_t* sidText = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid, &sidText)) return false;
  std::wstring sddl = std::wstring(L"D:P(A;;FA;;;") + sidText + L")";
  LocalFree(sidText);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return false;
  }
  std::unique_ptr<void, LocalFreer> owned(descriptor);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present) return false;
  return SetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                         nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS;
}

}  // namespace

Recorder::Recorder(const std::string& path) {
  HANDLE file = CreateFileW(widen(path).c_str(), GENERIC_WRITE | READ_CONTROL | WRITE_DAC,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("cannot open " + path + ": error " + std::to_string(GetLastError()));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  std::string refused;
  if (!GetFileInformationByHandle(file, &info)) refused = "cannot read what it is";
  else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) refused = "it is a symbolic link";
  else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || GetFileType(file) != FILE_TYPE_DISK) refused = "not a regular file";
  else if (!makeOwnerOnly(file)) refused = "cannot make it readable by you only";
  if (refused.empty()) {
    fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_APPEND | _O_BINARY);
    if (fd_ < 0) refused = "cannot open it for writing";
  }
  if (!refused.empty()) {
    CloseHandle(file);
    throw std::runtime_error("will not record to " + path + ": " + refused);
  }
}

Recorder::~Recorder() {
  if (fd_ >= 0) _close(fd_);
}

void Recorder::record(const Request& request, int status) {
  std::string line = recordLine(request, status);
  std::lock_guard lock(mutex_);
  size_t done = 0;
  while (done < line.size()) {
    int n = _write(fd_, line.data() + done, static_cast<unsigned>(line.size() - done));
    if (n <= 0) return;  // a full disk loses the record, never the answer
    done += static_cast<size_t>(n);
  }
}

}  // namespace ovrin::demo
