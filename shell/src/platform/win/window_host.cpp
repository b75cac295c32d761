// Window, monitor and folder queries for the command dispatcher, in Win32 calls. Positions
// and sizes are physical pixels, which is what a per-monitor DPI aware process gets.
#include "platform/win/window_host.h"

#include <knownfolders.h>
#include <shellscalingapi.h>
#include <shlobj.h>

#include <filesystem>
#include <memory>

#include "platform/opener.h"
#include "platform/win/utf8.h"

namespace ovrin::platform::win {
namespace {

using commands::Monitor;
using commands::Rect;
using commands::WindowState;

// RECT's right and bottom edges are exclusive, so plain differences give the size: left 100 and
// right 900 make a width of 800.
Rect rectOf(const RECT& r) {
  return {{double(r.left), double(r.top)}, {double(r.right - r.left), double(r.bottom - r.top)}};
}

std::optional<Monitor> monitorOf(HMONITOR handle) {
  MONITORINFOEXW info{};
  // GetMonitorInfoW tells the extended structure from the plain one by cbSize, so it must be set
  // first; szDevice exists only in the extended one.
  info.cbSize = sizeof info;
  if (!handle || !GetMonitorInfoW(handle, &info)) return std::nullopt;
  // Both start at 96, so a failed DPI query, whose result is ignored, yields a scale of 1; 144 dpi
  // yields 1.5.
  UINT dpiX = USER_DEFAULT_SCREEN_DPI, dpiY = USER_DEFAULT_SCREEN_DPI;
  GetDpiForMonitor(handle, MDT_EFFECTIVE_DPI, &dpiX, &dpiY);
  return Monitor{narrow(info.szDevice), rectOf(info.rcMonitor), rectOf(info.rcWork), dpiX / double(USER_DEFAULT_SCREEN_DPI)};
}

std::optional<std::string> knownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::optional<std::string> result;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path))) result = narrow(path);
  // The buffer is the caller's to free even when the call failed, and CoTaskMemFree accepts null,
  // so this runs on both paths.
  CoTaskMemFree(path);
  return result;
}

}  // namespace

// A message carries only pointer-sized values, so the task travels as a heap object. A successful
// post hands its ownership to the message, and runPostedTask takes it back; after a failed post
// nobody else would free it.
void postTask(HWND window, std::function<void()> task) {
  auto* posted = new std::function<void()>(std::move(task));
  if (!PostMessageW(window, kRunTaskMessage, 0, reinterpret_cast<LPARAM>(posted))) delete posted;
}

void runPostedTask(LPARAM task) {
  // Ownership is taken before the call, so the task is freed even if it throws. Each posted
  // pointer may therefore be passed here only once.
  std::unique_ptr<std::function<void()>> posted(reinterpret_cast<std::function<void()>*>(task));
  (*posted)();
}

// Both references are replaced together, so the controller and the web view always belong to the
// same instance; the move releases whatever was held before.
void WinWindowHost::attach(ComPtr<ICoreWebView2Controller> controller, ComPtr<ICoreWebView2> webview) {
  controller_ = std::move(controller);
  webview_ = std::move(webview);
}

std::string WinWindowHost::shellVersion() {
  std::string version = "WebView2";
  ComPtr<ICoreWebView2Environment> environment;
  // The environment is reachable only through the ICoreWebView2_2 interface. If any step fails,
  // the answer is the bare engine name instead of an error.
  if (auto webview2 = query<ICoreWebView2_2>(webview_.Get(), IID_ICoreWebView2_2);
      webview2 && SUCCEEDED(webview2->get_Environment(environment.GetAddressOf())) && environment) {
    LPWSTR text = nullptr;
    if (SUCCEEDED(environment->get_BrowserVersionString(&text)) && text) version += " " + narrow(text);
    CoTaskMemFree(text);
  }
  return version;
}

// "nsis" when this copy runs from the folder the installer puts it in; none otherwise.
std::optional<std::string> WinWindowHost::bundleType() {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  auto programs = knownFolder(FOLDERID_UserProgramFiles);
  // A return equal to the buffer size means the path was cut off, so it cannot be compared.
  if (n == 0 || n == MAX_PATH || !programs) return std::nullopt;
  const auto folder = std::filesystem::path(self).parent_path();
  // The executable must sit exactly one folder below the per-user programs folder P: P\App\x.exe
  // can match, P\App\bin\x.exe cannot. The uninstaller beside it is required too, so a copy merely
  // placed there does not count as installed.
  if (folder.parent_path() == std::filesystem::path(widen(*programs)) &&
      std::filesystem::exists(folder / L"uninstall.exe"))
    return "nsis";
  return std::nullopt;
}

std::string WinWindowHost::title() {
  // The reported length leaves out the terminator, hence the extra character. The second resize
  // cuts the buffer to what was really copied, since the first length may be an overestimate; an
  // empty title ends as an empty string.
  std::wstring text(size_t(GetWindowTextLengthW(window_)) + 1, L'\0');
  text.resize(size_t(GetWindowTextW(window_, text.data(), int(text.size()))));
  return narrow(text);
}

// Windows' "app mode" setting: AppsUseLightTheme is 0 when apps are asked to be dark.
bool WinWindowHost::isDark() {
  // Starting at 1 makes a missing registry value read as light, because the call's result is not
  // checked.
  DWORD light = 1, size = sizeof light;
  RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
               L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  return light == 0;
}

double WinWindowHost::scaleFactor() { return GetDpiForWindow(window_) / double(USER_DEFAULT_SCREEN_DPI); }

Rect WinWindowHost::innerBounds() {
  // A client rectangle is relative to itself, with left and top at 0, so right and bottom are
  // already the size. Only the origin has to be converted to screen coordinates.
  RECT client;
  GetClientRect(window_, &client);
  POINT origin{0, 0};
  ClientToScreen(window_, &origin);
  return {{double(origin.x), double(origin.y)}, {double(client.right), double(client.bottom)}};
}

Rect WinWindowHost::outerBounds() {
  RECT frame;
  GetWindowRect(window_, &frame);
  return rectOf(frame);
}

// The nearest-monitor flag still gives an answer when the window lies outside every screen.
std::optional<Monitor> WinWindowHost::currentMonitor() { return monitorOf(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST)); }

// The primary monitor's top left corner is the origin of the desktop's coordinates, so the point
// (0, 0) finds it.
std::optional<Monitor> WinWindowHost::primaryMonitor() { return monitorOf(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY)); }

std::vector<Monitor> WinWindowHost::monitors() {
  std::vector<Monitor> all;
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR handle, HDC, LPRECT, LPARAM data) -> BOOL {
        // The callback can capture nothing, so the vector arrives through the LPARAM. A monitor
        // that cannot be queried is skipped, and returning TRUE keeps the enumeration going.
        if (auto m = monitorOf(handle)) reinterpret_cast<std::vector<Monitor>*>(data)->push_back(*m);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return all;
}

commands::Point WinWindowHost::cursorPosition() {
  POINT p{};
  if (!GetCursorPos(&p)) throw commands::CommandError("no pointer device");
  return {double(p.x), double(p.y)};
}

bool WinWindowHost::state(WindowState which) {
  const LONG_PTR style = GetWindowLongPtrW(window_, GWL_STYLE);
  switch (which) {
    case WindowState::Visible: return IsWindowVisible(window_);
    // The foreground window is a top-level one, so this holds even while the keyboard focus is in
    // the web view inside it.
    case WindowState::Focused: return GetForegroundWindow() == window_;
    case WindowState::Fullscreen: return false;  // the console has no full-screen mode
    case WindowState::Maximized: return IsZoomed(window_);
    case WindowState::Minimized: return IsIconic(window_);
    case WindowState::Maximizable: return style & WS_MAXIMIZEBOX;
    case WindowState::Minimizable: return style & WS_MINIMIZEBOX;
    case WindowState::Closable: {
      // FALSE asks for the menu as it stands; TRUE would reset it. GetMenuState returns -1, all
      // bits set, when there is no close item, so that also reads as not closable.
      HMENU menu = GetSystemMenu(window_, FALSE);
      return menu && !(GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND) & (MF_DISABLED | MF_GRAYED));
    }
    case WindowState::Decorated: return style & WS_CAPTION;
    case WindowState::Resizable: return style & WS_THICKFRAME;
    case WindowState::Enabled: return IsWindowEnabled(window_);
    case WindowState::AlwaysOnTop: return GetWindowLongPtrW(window_, GWL_EXSTYLE) & WS_EX_TOPMOST;
  }
  return false;
}

void WinWindowHost::toggleMaximize() {
  // This is the same style bit that state() reports as Resizable. Without the check, ShowWindow
  // would maximize a fixed-size window as well.
  if (!(GetWindowLongPtrW(window_, GWL_STYLE) & WS_THICKFRAME)) return;
  ShowWindow(window_, IsZoomed(window_) ? SW_RESTORE : SW_MAXIMIZE);
}

commands::Rect WinWindowHost::webviewBounds() {
  RECT bounds{};
  if (!controller_ || FAILED(controller_->get_Bounds(&bounds))) throw commands::CommandError("the web view is not shown yet");
  return rectOf(bounds);
}

void WinWindowHost::evaluateScript(const std::string& script) {
  // Before attach there is no page, and the script is silently dropped. The null handler means
  // that neither its result nor its failure is reported back.
  if (webview_) webview_->ExecuteScript(widen(script).c_str(), nullptr);
}

// Both start shell UI of the system's, so they run from the message loop, not inside the web
// view's message handler that made the call.
void WinWindowHost::openUrl(const std::string& url, commands::Done done) {
  // The task outlives this call, so it holds its own copy of url. Moving done out needs a mutable
  // lambda and leaves the task fit for a single run.
  postTask(window_, [url, done = std::move(done)]() mutable { opener::openUrl(url, std::move(done)); });
}

void WinWindowHost::revealItemInDir(const std::string& path, commands::Done done) {
  postTask(window_, [path, done = std::move(done)]() mutable { opener::revealItemInDir(path, std::move(done)); });
}

std::optional<std::string> WinWindowHost::folder(std::string_view kind) {
  if (kind == "home") return knownFolder(FOLDERID_Profile);
  if (kind == "temp") {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    // On success n excludes the terminator; when the buffer is too small, n is the size needed,
    // which is above MAX_PATH. Unlike the known folders, this path ends with a backslash.
    if (n == 0 || n > MAX_PATH) return std::nullopt;
    return narrow(std::wstring_view(temp, n));
  }
  // Several kinds share one folder, here and on the next line, so a caller that must keep them
  // apart has to add its own subfolder.
  if (kind == "data" || kind == "config") return knownFolder(FOLDERID_RoamingAppData);
  if (kind == "localData" || kind == "cache" || kind == "state") return knownFolder(FOLDERID_LocalAppData);
  if (kind == "desktop") return knownFolder(FOLDERID_Desktop);
  if (kind == "document") return knownFolder(FOLDERID_Documents);
  if (kind == "download") return knownFolder(FOLDERID_Downloads);
  if (kind == "music") return knownFolder(FOLDERID_Music);
  if (kind == "picture") return knownFolder(FOLDERID_Pictures);
  if (kind == "public") return knownFolder(FOLDERID_Public);
  if (kind == "template") return knownFolder(FOLDERID_Templates);
  if (kind == "video") return knownFolder(FOLDERID_Videos);
  return std::nullopt;  // "runtime": Windows has no such folder
}

}  // namespace ovrin::platform::win
