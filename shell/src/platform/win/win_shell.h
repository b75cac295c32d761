// The window shell on Win32 + WebView2, shared by its four files:
//   win_shell.cpp  the windows, their messages, the set-up every web view gets, requests and bridge calls
//   startup.cpp    the loader, the environment and the main window's first document
//   popups.cpp     new-window requests and the popup windows the host opens for them
//   recovery.cpp   failed processes, rebuilding the web view, and what the user is told of a failure
//   one_console.cpp  one console per user: the second start hands over to the running one
// Private to platform/win: the rest of the program sees createShell() in platform/shell.h only.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "WebView2.h"
#include "commands/dispatcher.h"
#include "platform/common/process_failure.h"
#include "platform/common/second_start.h"
#include "platform/common/startup_advice.h"
#include "platform/shell.h"
#include "platform/common/window_placement.h"
#include "platform/win/com_callback.h"
#include "platform/win/window_host.h"

namespace ovrin::platform::win {

inline constexpr wchar_t kWindowClass[] = L"OvrinConsoleWindow";
inline constexpr wchar_t kPopupClass[] = L"OvrinPopupWindow";
inline constexpr char kPopupLabel[] = "popup";  // no grant names it: the bridge refuses popups everything

// Messages the shell posts to the main window, to act after a web view's handler has returned.
inline constexpr UINT kRebuildMessage = WM_APP + 2;  // the browser process is gone: build the web view again
inline constexpr UINT kFailMessage = WM_APP + 3;     // lParam: a heap std::string saying what failed

inline constexpr int kStartupFailure = 101;

// The running console's answer to the handover message: its window is restored and in front.
inline constexpr LRESULT kHandoverAccepted = 0x4F56;

// The message a second start sends the running console's main window (registered by name, so
// both processes agree on its number).
UINT handoverMessage(const std::string& identifier);
// Claims the user's console for this process (Start; held then keeps the name until the
// process ends) or hands over to the running console (End), trying for a bounded time before
// it gives up on one that does not answer (ReportNotAnswering).
HandoverStep claimConsole(const std::string& identifier, HANDLE& held);
// The facts a failure about the profile folder names.
ProfileAccess profileAccess(const std::string& folder);

// "0x80070005": an HRESULT as Windows' documentation and error lookups write it.
std::string hresultText(HRESULT hr);

// A GUI program's standard error goes nowhere a user looks: a failure is shown in a task
// dialog saying what failed (its line on stderr is the caller's). stopped: the console had been running (its first document was asked for), so the
// dialog says it stopped rather than that it could not start.
void reportFailure(HWND owner, const std::wstring& title, const std::string& what, bool stopped = false);

// The modal task dialog of a machine without the runtime; its link opens the download page.
void showNoRuntimeDialog(const std::wstring& title);

// WebView2Loader.dll, loaded from beside the executable at run time. The SDK's static loader is
// an MSVC library that needs MSVC's runtime, which a mingw-w64 build does not have.
struct Loader {
  using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
  using AvailableVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
  CreateEnvironment createEnvironment = nullptr;
  AvailableVersion availableVersion = nullptr;
};
Result<Loader> loadLoader();
bool runtimeInstalled(const Loader& loader);

// The frame's share of a window of window's style at dpi.
FrameInsets frameInsets(HWND window, UINT dpi);

// One window with its web view.
struct View {
  HWND window = nullptr;
  bool main = false;
  std::string label;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> webview;
  std::unique_ptr<WinWindowHost> host;  // lives as long as the window
  unsigned document = 0;  // counts documents, so a late answer never reaches the next page
  ProcessFailurePolicy failures;
};

class WinShell final : public Shell {
 public:
  WinShell(std::string identifier, bool privateProfile, std::wstring productName)
      : identifier_(std::move(identifier)), privateProfile_(privateProfile), productName_(std::move(productName)) {}

  Status registerLocalScheme(SchemeHandler handler) override {
    handler_ = std::move(handler);
    return Ok{};
  }
  void exposeScriptBridge(const permissions::PermissionSet& permissions) override;
  void addDocumentStartScript(std::string source) override { scripts_.push_back(std::move(source)); }
  Status createWindow(const WindowSpec& spec) override;
  int runLoop() override;

  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  LRESULT onMessage(View& view, UINT message, WPARAM wParam, LPARAM lParam);
  View* viewOf(HWND window);
  void placeMainWindow();

  // Start-up, in this order; each step's completion starts the next (startup.cpp).
  Status startWebView();
  HRESULT onEnvironment(HRESULT result, ICoreWebView2Environment* environment);
  HRESULT createController(HWND window, std::function<void(HRESULT, ICoreWebView2Controller*)> done);
  void onMainController(HRESULT result, ICoreWebView2Controller* controller);
  void navigateFirst();

  // The set-up every web view gets, main window and popups alike: first what must be in place
  // before the web view is handed to anything (settings, bounds, scripts), then the request
  // hook and the event handlers. A popup gets the second part only once it is the runtime's new
  // window (popups.cpp).
  HRESULT setUpView(View& view, ICoreWebView2Controller* controller);
  HRESULT applySettings(View& view);
  void addScripts(View& view, std::function<void(HRESULT)> done);
  HRESULT hookView(View& view);
  HRESULT addRequestHook(View& view);
  HRESULT watchEvents(View& view);
  void fitWebView(View& view);
  void moveFocus(View& view);

  // Events.
  HRESULT onResourceRequested(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT onWebMessage(View& view, ICoreWebView2WebMessageReceivedEventArgs* args);

  // Popups (popups.cpp).
  HRESULT onNewWindow(View& view, ICoreWebView2NewWindowRequestedEventArgs* args);
  void openPopup(ComPtr<ICoreWebView2NewWindowRequestedEventArgs> args);
  HWND createPopupWindow(ICoreWebView2NewWindowRequestedEventArgs* args);

  // Failures (recovery.cpp).
  HRESULT onProcessFailed(View& view, ICoreWebView2ProcessFailedEventArgs* args);
  void failLater(const std::string& what, HRESULT hr);
  // The same for a failure to create the environment or a controller: with the advice for it.
  void failStarting(const std::string& what, HRESULT hr);
  void failNow(const std::string& what);
  void rebuildWebView();
  void closeWebView(View& view);
  // The Windows session ends (sign-out, shut-down): its browser processes may be gone first.
  LRESULT onEndSession(UINT message, WPARAM wParam);

  std::string identifier_;
  std::wstring profile_;  // the web view's user-data folder, once startWebView has found it
  UINT handover_ = 0;     // the registered handover message
  HANDLE console_ = nullptr;  // the user's console name, held while this process runs
  bool sessionEnding_ = false;  // WM_QUERYENDSESSION came: nothing is rebuilt or reported
  bool lostWhileEnding_ = false;  // the browser process went while the session was ending
  bool privateProfile_;
  std::wstring productName_;
  SchemeHandler handler_;
  std::unique_ptr<commands::CommandDispatcher> dispatcher_;
  std::string key_;
  std::vector<std::string> scripts_;
  WindowSpec spec_;
  Loader loader_;
  ComPtr<ICoreWebView2Environment> environment_;
  View main_;
  std::map<HWND, std::unique_ptr<View>> popups_;
  bool workerRouted_ = false;  // the runtime sends service-worker requests through the hook
  bool closing_ = false;       // the main window is being destroyed
  bool started_ = false;       // the first document was asked for
  int exitCode_ = 0;
};

}  // namespace ovrin::platform::win
