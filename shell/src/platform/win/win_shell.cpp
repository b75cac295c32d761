// The window shell on Win32 + WebView2: the main window, its web view, the local origin
// answered by the request hook, the script bridge, popups, crash recovery and the message loop.
//
// The local origin is the plain-HTTP form http://ovrin.localhost, answered through
// WebResourceRequested, rather than a custom scheme registered with the environment: pages
// under "*.localhost" are a secure context (service workers, stable localStorage) with an
// ordinary origin that "'self'" and the service worker's scope "/" mean as written, while a
// custom scheme would give an origin WebView2 treats as its own kind, without service workers.
// "*.localhost" resolves to loopback, so whatever the request hook does not answer would go to
// whatever listens on port 80 there: every web view of this process gets the hook (popups
// included), and where the runtime cannot route a service worker's requests through it, the
// window does without the worker (see addRequestHook).
//
// Every decision (placement, new windows, failed processes, addresses for the system handler,
// the bridge's format) is shared code beside platform/; this file is the glue.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "WebView2.h"
#include "commands/dispatcher.h"
#include "opener/opener.h"
#include "platform/bridge_key.h"
#include "platform/local_url.h"
#include "platform/new_window.h"
#include "platform/process_failure.h"
#include "platform/reload_guard.h"
#include "platform/shell.h"
#include "platform/web_resource.h"
#include "platform/webview_bridge.h"
#include "platform/window_placement.h"
#include "platform/win/com_callback.h"
#include "platform/win/utf8.h"
#include "platform/win/window_host.h"

namespace ovrin::platform {
namespace {

using win::callback;
using win::ComPtr;
using win::narrow;
using win::query;
using win::widen;

constexpr wchar_t kWindowClass[] = L"OvrinConsoleWindow";
constexpr wchar_t kPopupClass[] = L"OvrinPopupWindow";
constexpr int kIconResource = 32512;  // the executable's icon group
constexpr char kPopupLabel[] = "popup";  // no grant names it: the bridge refuses popups everything
constexpr int kPopupWidth = 1024, kPopupHeight = 768;

// Messages the shell posts to the main window, to act after a web view's handler has returned.
constexpr UINT kRebuildMessage = WM_APP + 2;  // the browser process is gone: build the web view again
constexpr UINT kFailMessage = WM_APP + 3;     // lParam: a heap std::wstring saying what failed

constexpr int kStartupFailure = 101;

// Where the runtime cannot send a service worker's requests through the request hook, the
// worker's script, its update checks and everything it fetches would go to port 80 of
// loopback. This runs at document start in those windows: registering is refused (the app
// wrapper ignores a failed registration and the pages work without the worker) and
// registrations an earlier run left behind are removed.
constexpr char kNoServiceWorkerScript[] = R"js((function () {
  'use strict';
  var container = navigator.serviceWorker;
  if (!container || typeof ServiceWorkerContainer === 'undefined') return;
  Object.defineProperty(ServiceWorkerContainer.prototype, 'register', {
    value: function register() {
      return Promise.reject(new DOMException('service workers are off in this window', 'SecurityError'));
    },
    writable: false, configurable: false,
  });
  container.getRegistrations().then(function (all) {
    all.forEach(function (registration) { registration.unregister(); });
  }, function () {});
})();)js";

// WebView2 runs document-created scripts in every frame. The bridge and the link interception
// belong to the top-level document only (a frame's messages do not reach this host, so its
// bridge calls would never settle), as in the Linux window: each script is guarded.
std::wstring topFrameOnly(const std::string& script) {
  return widen("if (window.top === window) {\n" + script + "\n}");
}

// COM identity: the same object, whichever of its interfaces the pointers are.
bool sameObject(IUnknown* a, IUnknown* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  auto identityA = query<IUnknown>(a, IID_IUnknown);
  auto identityB = query<IUnknown>(b, IID_IUnknown);
  return identityA && identityA.Get() == identityB.Get();
}

std::string hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// ---- the WebView2 loader and the runtime ---------------------------------------------------

// WebView2Loader.dll is loaded from beside the executable at run time. The SDK's static
// loader is an MSVC library that needs MSVC's runtime, which a mingw-w64 build does not have.
struct Loader {
  using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
  using AvailableVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
  CreateEnvironment createEnvironment = nullptr;
  AvailableVersion availableVersion = nullptr;
};

std::wstring executableFolder() {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n);
  return path.substr(0, path.find_last_of(L'\\'));
}

Result<Loader> loadLoader() {
  HMODULE dll = LoadLibraryExW((executableFolder() + L"\\WebView2Loader.dll").c_str(), nullptr,
                               LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!dll) return Error{"WebView2Loader.dll is missing beside the executable"};
  Loader loader;
  loader.createEnvironment = reinterpret_cast<Loader::CreateEnvironment>(
      reinterpret_cast<void*>(GetProcAddress(dll, "CreateCoreWebView2EnvironmentWithOptions")));
  loader.availableVersion = reinterpret_cast<Loader::AvailableVersion>(
      reinterpret_cast<void*>(GetProcAddress(dll, "GetAvailableCoreWebView2BrowserVersionString")));
  if (!loader.createEnvironment || !loader.availableVersion) return Error{"WebView2Loader.dll is not the WebView2 loader"};
  return loader;
}

bool runtimeInstalled(const Loader& loader) {
  LPWSTR version = nullptr;
  const HRESULT hr = loader.availableVersion(nullptr, &version);
  const bool found = SUCCEEDED(hr) && version && *version;
  CoTaskMemFree(version);
  return found;
}

// ---- what the user sees of a failure -------------------------------------------------------

// The modal task dialog of a machine without the runtime; its link opens the download page.
void showNoRuntimeDialog(const std::wstring& title) {
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION | TDF_SIZE_TO_CONTENT;
  config.pszWindowTitle = title.c_str();
  config.pszMainIcon = TD_ERROR_ICON;
  config.pszContent =
      L"Could not find the WebView2 Runtime. Make sure it is installed or download the runtime installer from "
      L"<a href=\"https://developer.microsoft.com/en-us/microsoft-edge/webview2/\">"
      L"https://developer.microsoft.com/en-us/microsoft-edge/webview2/</a>. "
      L"You may have it installed on another user account, but it is not available for this one.";
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pfCallback = [](HWND, UINT message, WPARAM, LPARAM link, LONG_PTR) -> HRESULT {
    if (message == TDN_HYPERLINK_CLICKED) opener::openUrl(narrow(reinterpret_cast<LPCWSTR>(link)), [](auto) {});
    return S_OK;
  };
  TaskDialogIndirect(&config, nullptr, nullptr, nullptr);
}

// A GUI program's standard error goes nowhere a user looks: a failure is shown in a task
// dialog saying what failed (the caller still writes its line to stderr, for whoever starts
// the program from a console). instruction says whether it failed to start or stopped later.
void showFailure(HWND owner, const std::wstring& title, const std::string& what,
                 const wchar_t* instruction = L"\u65e0\u6cd5\u542f\u52a8\u63a7\u5236\u53f0") {  // 无法启动控制台
  const std::wstring content = widen(what);
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = owner && IsWindow(owner) ? owner : nullptr;
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_SIZE_TO_CONTENT;
  config.pszWindowTitle = title.c_str();
  config.pszMainIcon = TD_ERROR_ICON;
  config.pszMainInstruction = instruction;
  config.pszContent = content.c_str();
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  TaskDialogIndirect(&config, nullptr, nullptr, nullptr);
}

// ---- one window with its web view ----------------------------------------------------------

struct View {
  HWND window = nullptr;
  bool main = false;
  std::string label;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> webview;
  std::unique_ptr<win::WinWindowHost> host;  // lives as long as the window
  unsigned document = 0;  // counts documents, so a late answer never reaches the next page
  ProcessFailurePolicy failures;
};

// ---- the shell -------------------------------------------------------------------------------

class WinShell final : public Shell {
 public:
  WinShell(std::string identifier, bool privateProfile, std::wstring productName)
      : identifier_(std::move(identifier)), privateProfile_(privateProfile), productName_(std::move(productName)) {}

  Status registerLocalScheme(SchemeHandler handler) override {
    handler_ = std::move(handler);
    return Ok{};
  }

  void exposeScriptBridge(const permissions::PermissionSet& permissions) override {
    dispatcher_ = std::make_unique<commands::CommandDispatcher>(permissions);
    key_ = bridgeKey();
  }

  void addDocumentStartScript(std::string source) override { scripts_.push_back(std::move(source)); }

  Status createWindow(const WindowSpec& spec) override;

  int runLoop() override {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
  }

  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  LRESULT onMessage(View& view, UINT message, WPARAM wParam, LPARAM lParam);
  void placeMainWindow();

  // Start-up, in this order; each step's completion starts the next.
  Status startWebView();
  HRESULT onEnvironment(HRESULT result, ICoreWebView2Environment* environment);
  HRESULT createController(HWND window, std::function<void(HRESULT, ICoreWebView2Controller*)> done);
  void onMainController(HRESULT result, ICoreWebView2Controller* controller);
  void navigateFirst();

  // The set-up every web view gets, main window and popups alike.
  HRESULT setUpView(View& view, ICoreWebView2Controller* controller, std::function<void(HRESULT)> ready);
  HRESULT applySettings(View& view);
  HRESULT addRequestHook(View& view);
  HRESULT watchEvents(View& view);
  void addScripts(View& view, std::function<void(HRESULT)> done);
  void fitWebView(View& view);
  void moveFocus(View& view);

  // Events.
  HRESULT onResourceRequested(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT onWebMessage(View& view, ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT onNewWindow(View& view, ICoreWebView2NewWindowRequestedEventArgs* args);
  HRESULT onProcessFailed(View& view, ICoreWebView2ProcessFailedEventArgs* args);
  void openPopup(ComPtr<ICoreWebView2NewWindowRequestedEventArgs> args);

  // Failures.
  void failLater(const std::string& what, HRESULT hr);
  void failNow(const std::string& what);
  void rebuildWebView();
  void closeWebView(View& view);

  std::string identifier_;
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

LRESULT CALLBACK WinShell::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* shell = reinterpret_cast<WinShell*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!shell) return DefWindowProcW(window, message, wParam, lParam);
  if (window == shell->main_.window) return shell->onMessage(shell->main_, message, wParam, lParam);
  if (auto popup = shell->popups_.find(window); popup != shell->popups_.end())
    return shell->onMessage(*popup->second, message, wParam, lParam);
  return DefWindowProcW(window, message, wParam, lParam);
}

// The frame's share of a window at dpi, for a client area of the window's style.
FrameInsets frameInsets(HWND window, UINT dpi) {
  RECT r{0, 0, 0, 0};
  AdjustWindowRectExForDpi(&r, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)), dpi);
  return {-r.left, -r.top, r.right, r.bottom};
}

// The main window's size rule for the monitor it is on now.
PlacementRequest placementFor(HWND window, const WindowSpec& spec) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const UINT dpi = GetDpiForWindow(window);
  PlacementRequest r;
  r.workArea = {monitor.rcWork.left, monitor.rcWork.top, monitor.rcWork.right, monitor.rcWork.bottom};
  r.scale = dpi / double(USER_DEFAULT_SCREEN_DPI);
  r.frame = frameInsets(window, dpi);
  r.width = spec.width;
  r.height = spec.height;
  r.minWidth = spec.minWidth;
  r.minHeight = spec.minHeight;
  r.centred = spec.centred;
  return r;
}

LRESULT WinShell::onMessage(View& view, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND window = view.window;
  switch (message) {
    case WM_GETMINMAXINFO:
      if (view.main && spec_.minWidth > 0) {
        int width = 0, height = 0;
        minimumTrackSize(placementFor(window, spec_), width, height);
        reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize = {width, height};
      }
      return 0;
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<RECT*>(lParam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      // A minimized window's web view is hidden, so the page stops painting and its timers
      // slow down, as in a browser's background tab.
      if (view.controller) {
        view.controller->put_IsVisible(wParam == SIZE_MINIMIZED ? FALSE : TRUE);
        if (wParam != SIZE_MINIMIZED) fitWebView(view);
      }
      return 0;
    case WM_MOVE:
      if (view.controller) view.controller->NotifyParentWindowPositionChanged();
      return 0;
    // The keyboard focus belongs to the page: at activation (Alt+Tab, a click on the taskbar,
    // a restore) and whenever the window itself is given the focus.
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE && !HIWORD(wParam) && view.controller) {
        moveFocus(view);
        return 0;
      }
      break;
    case WM_SETFOCUS:
      moveFocus(view);
      return 0;
    case win::kRunTaskMessage:
      win::runPostedTask(lParam);
      return 0;
    case kRebuildMessage:
      rebuildWebView();
      return 0;
    case kFailMessage: {
      std::unique_ptr<std::string> what(reinterpret_cast<std::string*>(lParam));
      failNow(*what);
      return 0;
    }
    case WM_DESTROY:
      closeWebView(view);
      if (view.main) {
        closing_ = true;
        PostQuitMessage(exitCode_);
      } else {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        popups_.erase(window);  // view is gone from here on
      }
      return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Taken out of the View before Close(): closing moves the focus back to the window, whose
// WM_SETFOCUS must not reach the closed controller.
void WinShell::closeWebView(View& view) {
  ComPtr<ICoreWebView2Controller> controller = std::move(view.controller);
  view.webview.Reset();
  if (view.host) {
    if (dispatcher_) dispatcher_->pageReplaced(view.host.get());
    view.host->attach(nullptr, nullptr);
  }
  if (controller) controller->Close();
}

void WinShell::placeMainWindow() {
  const Placement placement = placeWindow(placementFor(main_.window, spec_));
  const PixelRect& r = placement.window;
  SetWindowPos(main_.window, nullptr, r.left, r.top, r.width(), r.height(), SWP_NOZORDER | SWP_NOACTIVATE);
}

Status WinShell::createWindow(const WindowSpec& spec) {
  if (main_.window) return Error{"the main window exists already"};
  auto loader = loadLoader();
  if (!loader.ok()) {
    showFailure(nullptr, productName_, loader.error().message);
    return loader.error();
  }
  loader_ = loader.value();
  const std::wstring title = widen(spec.title);
  if (!runtimeInstalled(loader_)) {
    showNoRuntimeDialog(title);
    return Error{"Could not find the WebView2 Runtime."};
  }
  spec_ = spec;

  DWORD style = WS_OVERLAPPEDWINDOW;
  if (!spec.resizable) style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
  if (!spec.decorations) style = WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX | (spec.resizable ? WS_THICKFRAME : 0);
  DWORD exStyle = 0;
  if (spec.alwaysOnTop) exStyle |= WS_EX_TOPMOST;
  if (spec.skipTaskbar) exStyle |= WS_EX_TOOLWINDOW;
  main_.main = true;
  main_.label = spec.label;
  main_.window = CreateWindowExW(exStyle, kWindowClass, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                                 CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (!main_.window) {
    showFailure(nullptr, productName_, "cannot create the main window (error " + std::to_string(GetLastError()) + ")");
    return Error{"cannot create the main window"};
  }
  main_.host = std::make_unique<win::WinWindowHost>(main_.window);
  placeMainWindow();
  if (!spec.closable) EnableMenuItem(GetSystemMenu(main_.window, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  ShowWindow(main_.window, spec.maximized ? SW_SHOWMAXIMIZED : spec.focused ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE);
  UpdateWindow(main_.window);
  auto started = startWebView();
  if (!started.ok()) showFailure(main_.window, productName_, started.error().message);
  return started;
}

// ---- start-up --------------------------------------------------------------------------------

// The profile lives in %LOCALAPPDATA%\<identifier>, so localStorage survives a restart.
Status WinShell::startWebView() {
  PWSTR local = nullptr;
  const HRESULT folder = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &local);
  if (FAILED(folder)) {
    CoTaskMemFree(local);
    return Error{"no local application data folder (HRESULT " + hex(folder) + ")"};
  }
  const std::wstring profile = std::wstring(local) + L"\\" + widen(identifier_);
  CoTaskMemFree(local);

  const HRESULT hr = loader_.createEnvironment(
      nullptr, profile.c_str(), nullptr,
      callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
          IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
          [this](HRESULT result, ICoreWebView2Environment* environment) { return onEnvironment(result, environment); })
          .Get());
  if (FAILED(hr)) return Error{"cannot create the WebView2 environment (HRESULT " + hex(hr) + ")"};
  return Ok{};
}

HRESULT WinShell::onEnvironment(HRESULT result, ICoreWebView2Environment* environment) {
  if (closing_) return S_OK;  // closed during start-up: the loop ends with status 0
  if (FAILED(result) || !environment) {
    failLater("cannot create the WebView2 environment", FAILED(result) ? result : E_POINTER);
    return S_OK;
  }
  environment_ = environment;
  const HRESULT hr = createController(
      main_.window, [this](HRESULT created, ICoreWebView2Controller* controller) { onMainController(created, controller); });
  // Failing here means no completion will come: without this the window would stay blank.
  if (FAILED(hr)) failLater("cannot create the web view", hr);
  return S_OK;
}

// A controller on window; in a private profile (nothing kept on disk) through the controller
// options, the only place the runtime offers that switch.
HRESULT WinShell::createController(HWND window, std::function<void(HRESULT, ICoreWebView2Controller*)> done) {
  auto handler = callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [done = std::move(done)](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
        done(result, controller);
        return S_OK;
      });
  if (privateProfile_) {
    auto environment10 = query<ICoreWebView2Environment10>(environment_.Get(), IID_ICoreWebView2Environment10);
    if (!environment10) return E_NOINTERFACE;  // the runtime is too old to keep a profile off disk
    ComPtr<ICoreWebView2ControllerOptions> options;
    HRESULT hr = environment10->CreateCoreWebView2ControllerOptions(options.GetAddressOf());
    if (SUCCEEDED(hr)) hr = options->put_IsInPrivateModeEnabled(TRUE);
    if (FAILED(hr)) return hr;
    return environment10->CreateCoreWebView2ControllerWithOptions(window, options.Get(), handler.Get());
  }
  return environment_->CreateCoreWebView2Controller(window, handler.Get());
}

void WinShell::onMainController(HRESULT result, ICoreWebView2Controller* controller) {
  if (closing_) {
    if (controller) controller->Close();
    return;
  }
  if (FAILED(result) || !controller) return failLater("cannot create the web view", FAILED(result) ? result : E_POINTER);
  const HRESULT hr = setUpView(main_, controller, [this](HRESULT added) {
    if (closing_) return;
    if (FAILED(added)) return failLater("cannot add the page scripts", added);
    navigateFirst();
  });
  if (FAILED(hr)) failLater("cannot set up the web view", hr);
}

// The first document, once every document-start script is in place. Where service workers
// are off, the registrations an earlier run may have left are cleared before it, so no worker
// of this origin serves anything again.
void WinShell::navigateFirst() {
  auto navigate = [this] {
    if (closing_ || !main_.webview) return;
    const HRESULT hr = main_.webview->Navigate(widen(spec_.url).c_str());
    if (FAILED(hr)) return failLater("cannot load " + spec_.url, hr);
    started_ = true;
  };
  if (!workerRouted_) {
    auto webview13 = query<ICoreWebView2_13>(main_.webview.Get(), IID_ICoreWebView2_13);
    ComPtr<ICoreWebView2Profile> profile;
    if (webview13 && SUCCEEDED(webview13->get_Profile(profile.GetAddressOf())) && profile) {
      if (auto profile2 = query<ICoreWebView2Profile2>(profile.Get(), IID_ICoreWebView2Profile2)) {
        const HRESULT hr = profile2->ClearBrowsingData(
            COREWEBVIEW2_BROWSING_DATA_KINDS_SERVICE_WORKERS,
            callback<ICoreWebView2ClearBrowsingDataCompletedHandler>(IID_ICoreWebView2ClearBrowsingDataCompletedHandler,
                                                                    [navigate](HRESULT) -> HRESULT {
                                                                      navigate();
                                                                      return S_OK;
                                                                    })
                .Get());
        if (SUCCEEDED(hr)) return;
      }
    }
  }
  navigate();
}

// ---- the set-up of a web view ------------------------------------------------------------------

// ready runs once every document-start script is in place (with the first failure otherwise).
HRESULT WinShell::setUpView(View& view, ICoreWebView2Controller* controller, std::function<void(HRESULT)> ready) {
  view.controller = controller;
  HRESULT hr = controller->get_CoreWebView2(view.webview.GetAddressOf());
  if (FAILED(hr) || !view.webview) return FAILED(hr) ? hr : E_POINTER;
  view.host->attach(view.controller, view.webview);
  if (FAILED(hr = applySettings(view))) return hr;
  if (FAILED(hr = addRequestHook(view))) return hr;
  if (FAILED(hr = watchEvents(view))) return hr;
  fitWebView(view);
  if (FAILED(hr = view.controller->put_IsVisible(IsIconic(view.window) ? FALSE : TRUE))) return hr;
  if (!view.main || spec_.focused) moveFocus(view);
  addScripts(view, std::move(ready));
  return S_OK;
}

HRESULT WinShell::applySettings(View& view) {
  ComPtr<ICoreWebView2Settings> settings;
  HRESULT hr = view.webview->get_Settings(settings.GetAddressOf());
  if (FAILED(hr)) return hr;
  const HRESULT results[] = {
      settings->put_IsScriptEnabled(spec_.javascript ? TRUE : FALSE),
      settings->put_IsWebMessageEnabled(TRUE),
      settings->put_AreHostObjectsAllowed(FALSE),
      settings->put_AreDevToolsEnabled(spec_.developerTools ? TRUE : FALSE),
      settings->put_IsZoomControlEnabled(spec_.zoomKeys ? TRUE : FALSE),  // Ctrl with wheel, plus or minus
      settings->put_IsStatusBarEnabled(TRUE),                            // the web view's default
  };
  for (HRESULT result : results)
    if (FAILED(result)) return result;
  // Optional interfaces: an older runtime keeps its defaults, which are these.
  if (auto s3 = query<ICoreWebView2Settings3>(settings.Get(), IID_ICoreWebView2Settings3))
    s3->put_AreBrowserAcceleratorKeysEnabled(TRUE);
  if (auto s4 = query<ICoreWebView2Settings4>(settings.Get(), IID_ICoreWebView2Settings4))
    s4->put_IsGeneralAutofillEnabled(TRUE);
  // Files dragged onto the window are the shell's, never drop events of the page.
  if (auto controller4 = query<ICoreWebView2Controller4>(view.controller.Get(), IID_ICoreWebView2Controller4))
    controller4->put_AllowExternalDrop(spec_.fileDropsToShell ? FALSE : TRUE);
  return S_OK;
}

// Every request to the local origin goes to the request handler: from documents, and where
// the runtime can filter by request source (ICoreWebView2_22) from service and shared workers
// too. Without that the worker's requests would pass the hook by, so those windows do without
// the worker (kNoServiceWorkerScript, navigateFirst).
HRESULT WinShell::addRequestHook(View& view) {
  const std::wstring filter = widen(std::string(kLocalOrigin) + "/*");
  HRESULT hr;
  if (auto webview22 = query<ICoreWebView2_22>(view.webview.Get(), IID_ICoreWebView2_22)) {
    hr = webview22->AddWebResourceRequestedFilterWithRequestSourceKinds(
        filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
    workerRouted_ = SUCCEEDED(hr);
  } else {
    hr = view.webview->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    workerRouted_ = false;
  }
  if (FAILED(hr)) return hr;
  EventRegistrationToken token;
  return view.webview->add_WebResourceRequested(
      callback<ICoreWebView2WebResourceRequestedEventHandler>(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) { return onResourceRequested(args); })
          .Get(),
      &token);
}

// The handlers find their View again through its window: a popup's View goes away with it,
// and a web view closed for a rebuild may still report, which then concerns nothing.
HRESULT WinShell::watchEvents(View& view) {
  const HWND window = view.window;
  auto viewOf = [this, window](ICoreWebView2* sender) -> View* {
    View* v = nullptr;
    if (window == main_.window) {
      v = &main_;
    } else if (auto popup = popups_.find(window); popup != popups_.end()) {
      v = popup->second.get();
    }
    return v && sameObject(v->webview.Get(), sender) ? v : nullptr;
  };
  EventRegistrationToken token;
  HRESULT hr = S_OK;
  if (dispatcher_) {
    hr = view.webview->add_WebMessageReceived(
        callback<ICoreWebView2WebMessageReceivedEventHandler>(
            IID_ICoreWebView2WebMessageReceivedEventHandler,
            [this, viewOf](ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
              View* v = viewOf(sender);
              return v ? onWebMessage(*v, args) : S_OK;
            })
            .Get(),
        &token);
    if (FAILED(hr)) return hr;
  }
  hr = view.webview->add_NewWindowRequested(
      callback<ICoreWebView2NewWindowRequestedEventHandler>(
          IID_ICoreWebView2NewWindowRequestedEventHandler,
          [this, viewOf](ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
            View* v = viewOf(sender);
            return v ? onNewWindow(*v, args) : S_OK;
          })
          .Get(),
      &token);
  if (FAILED(hr)) return hr;
  // A new document: the old page's listeners and late answers go nowhere.
  hr = view.webview->add_ContentLoading(
      callback<ICoreWebView2ContentLoadingEventHandler>(
          IID_ICoreWebView2ContentLoadingEventHandler,
          [this, viewOf](ICoreWebView2* sender, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
            if (View* v = viewOf(sender)) {
              ++v->document;
              if (dispatcher_) dispatcher_->pageReplaced(v->host.get());
            }
            return S_OK;
          })
          .Get(),
      &token);
  if (FAILED(hr)) return hr;
  hr = view.webview->add_ProcessFailed(
      callback<ICoreWebView2ProcessFailedEventHandler>(
          IID_ICoreWebView2ProcessFailedEventHandler,
          [this, viewOf](ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
            View* v = viewOf(sender);
            return v ? onProcessFailed(*v, args) : S_OK;
          })
          .Get(),
      &token);
  if (FAILED(hr) || view.main) return hr;
  // window.close() in a popup closes its window.
  return view.webview->add_WindowCloseRequested(
      callback<ICoreWebView2WindowCloseRequestedEventHandler>(IID_ICoreWebView2WindowCloseRequestedEventHandler,
                                                              [window](ICoreWebView2*, IUnknown*) -> HRESULT {
                                                                PostMessageW(window, WM_CLOSE, 0, 0);
                                                                return S_OK;
                                                              })
          .Get(),
      &token);
}

// The scripts of every document start, in this order: the bridge, then (main window only) the
// start-up's scripts, then, where service workers are off, the refusal. AddScriptTo...
// completes asynchronously; done runs after the last completion, so nothing is loaded before
// all of them are in place.
void WinShell::addScripts(View& view, std::function<void(HRESULT)> done) {
  std::vector<std::wstring> scripts;
  if (dispatcher_) scripts.push_back(topFrameOnly(webviewBridgeScript(key_)));
  if (view.main)
    for (const std::string& script : scripts_) scripts.push_back(topFrameOnly(script));
  if (!workerRouted_) scripts.push_back(topFrameOnly(kNoServiceWorkerScript));

  struct Pending {
    std::size_t left;
    HRESULT failure = S_OK;
    std::function<void(HRESULT)> done;
  };
  auto pending = std::make_shared<Pending>(Pending{scripts.size(), S_OK, std::move(done)});
  if (scripts.empty()) return pending->done(S_OK);
  for (const std::wstring& script : scripts) {
    auto completed = [pending](HRESULT result, LPCWSTR) -> HRESULT {
      if (FAILED(result) && SUCCEEDED(pending->failure)) pending->failure = result;
      if (--pending->left == 0) pending->done(pending->failure);
      return S_OK;
    };
    const HRESULT hr = view.webview->AddScriptToExecuteOnDocumentCreated(
        script.c_str(), callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, completed)
                            .Get());
    if (FAILED(hr)) completed(hr, nullptr);  // no completion will come for this one
  }
}

void WinShell::fitWebView(View& view) {
  if (!view.controller) return;
  RECT client;
  GetClientRect(view.window, &client);
  view.controller->put_Bounds(client);
}

void WinShell::moveFocus(View& view) {
  if (view.controller && !IsIconic(view.window)) view.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

// ---- events -------------------------------------------------------------------------------------

HRESULT WinShell::onResourceRequested(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  LPWSTR uri = nullptr;
  if (FAILED(args->get_Request(request.GetAddressOf())) || !request || FAILED(request->get_Uri(&uri))) return S_OK;
  const std::string url = narrow(uri ? uri : L"");
  CoTaskMemFree(uri);
  if (!hasOrigin(url, kLocalOrigin) || !environment_) return S_OK;  // not the local origin: the runtime's own

  SchemeResponse answer;
  try {
    answer = handler_(requestTarget(url));
  } catch (const std::exception& e) {
    answer = {500, {{"Access-Control-Allow-Origin", kLocalOrigin}}, e.what()};
  }
  ComPtr<IStream> body;
  body.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()), static_cast<UINT>(answer.body.size())));
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (body && SUCCEEDED(environment_->CreateWebResourceResponse(body.Get(), answer.status,
                                                               widen(reasonPhrase(answer.status)).c_str(),
                                                               widen(headerBlock(answer.headers)).c_str(),
                                                               response.GetAddressOf()))) {
    args->put_Response(response.Get());
  }
  return S_OK;
}

// A bridge call. "Local" is decided by the address of the document that sent the message, as
// the runtime reports it (only top-level documents' messages arrive here).
HRESULT WinShell::onWebMessage(View& view, ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR source = nullptr, text = nullptr;
  if (FAILED(args->get_Source(&source))) source = nullptr;
  const std::string from = source ? narrow(source) : "";
  CoTaskMemFree(source);
  if (FAILED(args->TryGetWebMessageAsString(&text)) || !text) return S_OK;
  auto call = parseBridgeCall(narrow(text), key_);
  CoTaskMemFree(text);
  if (!call) return S_OK;

  const commands::CallContext ctx{view.label, view.label, from, hasOrigin(from, kLocalOrigin), view.host.get()};
  const HWND window = view.window;
  const unsigned document = view.document;
  const std::uint64_t id = call->id;
  dispatcher_->dispatch(ctx, call->command, call->argsJson, [this, window, document, id](bool ok, std::string payload) {
    View* v = window == main_.window ? &main_ : nullptr;
    if (!v)
      if (auto popup = popups_.find(window); popup != popups_.end()) v = popup->second.get();
    if (v && v->webview && document == v->document)
      v->webview->PostWebMessageAsJson(widen(bridgeAnswer(id, ok, payload)).c_str());
  });
  return S_OK;
}

// The one new-window rule of every window (decideNewWindow): web pages (remote sessions) and
// the console's own pages a script opens get a popup of our own that carries the
// request hook and the bridge like every window here, mail and telephone addresses go to the
// system's handler, anything else opens nothing. A request left to the runtime would open a
// popup without the hook, in which the local origin would go to the network.
HRESULT WinShell::onNewWindow(View& view, ICoreWebView2NewWindowRequestedEventArgs* args) {
  LPWSTR uri = nullptr;
  if (FAILED(args->get_Uri(&uri))) uri = nullptr;
  const std::string url = narrow(uri ? uri : L"");
  CoTaskMemFree(uri);
  switch (decideNewWindow(url, kLocalOrigin)) {
    case NewWindowAction::SystemHandler:
      args->put_Handled(TRUE);
      win::postTask(view.window, [url] { opener::openUrl(url, [](auto) {}); });
      return S_OK;
    case NewWindowAction::Refuse:
      args->put_Handled(TRUE);
      return S_OK;
    case NewWindowAction::Popup:
      openPopup(ComPtr<ICoreWebView2NewWindowRequestedEventArgs>(args));
      return S_OK;
  }
  return S_OK;
}

// A popup: a top-level window of ours with a web view set up like every other, handed to the
// runtime as the new window once its scripts are in place (the runtime then loads the request
// in it). Until then the request waits on its deferral.
void WinShell::openPopup(ComPtr<ICoreWebView2NewWindowRequestedEventArgs> args) {
  ComPtr<ICoreWebView2Deferral> deferral;
  if (!environment_ || FAILED(args->GetDeferral(deferral.GetAddressOf())) || !deferral) {
    args->put_Handled(TRUE);
    return;
  }
  const UINT dpi = GetDpiForWindow(main_.window);
  HWND window = CreateWindowExW(0, kPopupClass, widen(spec_.title).c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, MulDiv(kPopupWidth, dpi, USER_DEFAULT_SCREEN_DPI),
                                MulDiv(kPopupHeight, dpi, USER_DEFAULT_SCREEN_DPI), nullptr, nullptr,
                                GetModuleHandleW(nullptr), this);
  auto refuse = [args, deferral] {
    args->put_Handled(TRUE);
    deferral->Complete();
  };
  if (!window) return refuse();
  auto popup = std::make_unique<View>();
  popup->window = window;
  popup->label = kPopupLabel;
  popup->host = std::make_unique<win::WinWindowHost>(window);
  popups_.emplace(window, std::move(popup));
  ShowWindow(window, SW_SHOWNORMAL);

  const HRESULT hr = createController(window, [this, window, args, deferral, refuse](HRESULT result,
                                                                              ICoreWebView2Controller* controller) {
    auto found = popups_.find(window);
    if (found == popups_.end() || FAILED(result) || !controller) {
      if (controller) controller->Close();
      if (found != popups_.end()) DestroyWindow(window);
      return refuse();
    }
    const HRESULT set = setUpView(*found->second, controller, [this, window, args, deferral, refuse](HRESULT added) {
      auto popup = popups_.find(window);
      if (popup == popups_.end() || FAILED(added) || FAILED(args->put_NewWindow(popup->second->webview.Get()))) {
        if (popup != popups_.end()) DestroyWindow(window);
        return refuse();
      }
      deferral->Complete();
    });
    if (FAILED(set)) {
      DestroyWindow(window);
      refuse();
    }
  });
  if (FAILED(hr)) {
    DestroyWindow(window);
    refuse();
  }
}

HRESULT WinShell::onProcessFailed(View& view, ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind;
  if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
  ProcessFailure failure = ProcessFailure::Other;
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED: failure = ProcessFailure::RendererExited; break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE: failure = ProcessFailure::RendererUnresponsive; break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED: failure = ProcessFailure::BrowserExited; break;
    default: break;
  }
  // Every web view reports the browser process; the main window's report decides for all.
  if (failure == ProcessFailure::BrowserExited && !view.main) return S_OK;
  switch (view.failures.onFailure(failure, ReloadGuard::Clock::now())) {
    case FailureResponse::Reload:
      if (view.webview) view.webview->Reload();
      break;
    case FailureResponse::ShowCrashPage:
      if (view.webview)
        view.webview->NavigateToString(
            widen(crashPageHtml(view.main ? CrashedWindow::Console : CrashedWindow::Session)).c_str());
      break;
    case FailureResponse::RebuildWebView:
      // Not from inside the handler: the runtime still holds this web view while it reports.
      PostMessageW(main_.window, kRebuildMessage, 0, 0);
      break;
    case FailureResponse::GiveUp:
      failLater("the WebView2 browser process ended a second time", S_OK);
      break;
    case FailureResponse::Nothing:
      break;
  }
  return S_OK;
}

// ---- failures ------------------------------------------------------------------------------------

// From inside a web view's handler: the dialog comes up from the message loop. hr is left out
// of the text when it is no failure code.
void WinShell::failLater(const std::string& what, HRESULT hr) {
  auto* text = new std::string(FAILED(hr) ? what + " (HRESULT " + hex(hr) + ")" : what);
  if (!PostMessageW(main_.window, kFailMessage, 0, reinterpret_cast<LPARAM>(text))) {
    std::fprintf(stderr, "failed to set up the application: %s\n", text->c_str());
    delete text;
    std::exit(kStartupFailure);
  }
}

void WinShell::failNow(const std::string& what) {
  if (closing_) return;
  exitCode_ = kStartupFailure;
  std::fprintf(stderr, "failed to set up the application: %s\n", what.c_str());
  // Once the first document was asked for, the console was running: it stopped, it did not fail to start.
  showFailure(main_.window, productName_, what,
              started_ ? L"\u63a7\u5236\u53f0\u5df2\u505c\u6b62\u8fd0\u884c"  // 控制台已停止运行
                       : L"\u65e0\u6cd5\u542f\u52a8\u63a7\u5236\u53f0");  // 无法启动控制台
  DestroyWindow(main_.window);  // ends the loop with exitCode_
}

// The browser process is gone and every web view with it: the popups close, the main window
// gets a new environment and web view, and loads the first document again. Its host stays (the
// dispatcher's listeners refer to it) and is attached to the new web view.
void WinShell::rebuildWebView() {
  if (closing_) return;
  std::vector<HWND> popups;
  for (const auto& [window, view] : popups_) popups.push_back(window);
  for (HWND window : popups) DestroyWindow(window);
  closeWebView(main_);
  environment_.Reset();
  auto started = startWebView();
  if (!started.ok()) failNow(started.error().message);
}

}  // namespace

// Per-monitor DPI awareness is set here, once, before any window exists (the manifest leaves
// it alone): sizes are then physical pixels on every monitor and WM_DPICHANGED arrives.
Result<std::unique_ptr<Shell>> createShell(const ShellOptions& options) {
  const std::wstring product = widen(options.productName);
  auto failed = [&product](const std::string& what) {
    showFailure(nullptr, product, what);
    return Error{what};
  };
  // A system without per-monitor awareness (or a process already set) keeps what it has: the
  // window is then placed in that system's pixels, which is still inside the work area.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  if (const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(hr))
    return failed("cannot initialise COM (HRESULT " + hex(hr) + ")");
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = WinShell::windowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = kWindowClass;
  // The shield artwork from the executable's icon group, at the sizes the title bar and the
  // taskbar ask for.
  windowClass.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                                    GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
  windowClass.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                                      GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  if (!RegisterClassExW(&windowClass)) return failed("cannot register the window class");
  windowClass.lpszClassName = kPopupClass;
  if (!RegisterClassExW(&windowClass)) return failed("cannot register the popup window class");
  return std::unique_ptr<Shell>(std::make_unique<WinShell>(options.identifier, options.privateProfile, product));
}

}  // namespace ovrin::platform
