// One console per user: a named mutex in the user's session (the "Local\" namespace) says a
// console runs, and its main window, found by its class (the installer finds it the same way),
// is asked to come to the front. Also the facts a start-up failure about the profile folder
// names: whether the process runs elevated, and as whom.
#include <windows.h>

#include <memory>

#include "platform/common/second_start.h"
#include "platform/win/utf8.h"
#include "platform/win/win_shell.h"

namespace ovrin::platform::win {
namespace {

// One try's bound for the running console's answer: it answers from its message loop at once
// unless it is hung.
constexpr UINT kAnswerMs = 1000;
constexpr DWORD kPauseMs = 200;

// One try: the mutex is created (this process owns the name and keeps the handle) or found
// held, and then the window of the holder is asked.
HandoverTry tryOnce(const std::wstring& name, UINT message, HANDLE& held) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (mutex && GetLastError() != ERROR_ALREADY_EXISTS) {
    held = mutex;
    return HandoverTry::Owner;
  }
  // Not kept: a handle of ours would keep the name alive after the running console ended.
  if (mutex) CloseHandle(mutex);
  HWND window = FindWindowW(kWindowClass, nullptr);
  if (!window) return HandoverTry::NoWindow;
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  // The foreground belongs to this process now (the user started it); the running console may
  // take it only when it is handed on.
  if (process) AllowSetForegroundWindow(process);
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutW(window, message, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, kAnswerMs, &answer))
    return HandoverTry::NoAnswer;
  return static_cast<LRESULT>(answer) == kHandoverAccepted ? HandoverTry::Accepted : HandoverTry::NoAnswer;
}

// The user a token belongs to, as a copied SID.
std::unique_ptr<BYTE[]> tokenUser(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return nullptr;
  auto buffer = std::make_unique<BYTE[]>(size);
  if (!GetTokenInformation(token, TokenUser, buffer.get(), size, &size)) return nullptr;
  return buffer;
}

std::unique_ptr<BYTE[]> processUser(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return nullptr;
  auto user = tokenUser(token);
  CloseHandle(token);
  return user;
}

}  // namespace

UINT handoverMessage(const std::string& identifier) {
  return RegisterWindowMessageW(widen("OvrinConsoleHandover:" + identifier).c_str());
}

HandoverStep claimConsole(const std::string& identifier, HANDLE& held) {
  const std::wstring name = widen("Local\\" + identifier);
  const UINT message = handoverMessage(identifier);
  SecondStart second;
  for (;;) {
    const HandoverStep step = second.next(tryOnce(name, message, held), SecondStart::Clock::now());
    if (step != HandoverStep::TryAgain) return step;
    Sleep(kPauseMs);
  }
}

ProfileAccess profileAccess(const std::string& folder) {
  ProfileAccess access;
  access.folder = folder;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return access;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size))
    access.elevated = elevation.TokenIsElevated != 0;
  auto self = tokenUser(token);
  CloseHandle(token);
  // The desktop's user is the user of the shell's process (Explorer); a process it cannot
  // read belongs to someone else as well.
  DWORD shellProcess = 0;
  if (HWND shell = GetShellWindow()) GetWindowThreadProcessId(shell, &shellProcess);
  if (!self || !shellProcess) return access;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, shellProcess);
  if (!process) {
    access.otherUser = GetLastError() == ERROR_ACCESS_DENIED;
    return access;
  }
  auto desktop = processUser(process);
  CloseHandle(process);
  if (desktop)
    access.otherUser = !EqualSid(reinterpret_cast<TOKEN_USER*>(self.get())->User.Sid,
                                 reinterpret_cast<TOKEN_USER*>(desktop.get())->User.Sid);
  return access;
}

}  // namespace ovrin::platform::win
