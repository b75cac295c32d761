// The window shell on Win32 + WebView2: the main window, its web view, the local origin
// answered by the request hook, the script bridge, crash recovery and the message loop.
//
// The local origin is the plain-HTTP form http://ovrin.localhost, answered through
// WebResourceRequested, rather than a custom scheme registered with the environment: pages
// under "*.localhost" are a secure context (service workers, stable localStorage) with an
// ordinary origin that "'self'" and the service worker's scope "/" mean as written, while a
// custom scheme would give an origin WebView2 treats as its own kind, without service workers.
// "*.localhost" never leaves the machine, and the filter answers every request to the host
// before the network is asked.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "WebView2.h"
#include "commands/dispatcher.h"
#include "platform/local_url.h"
#include "platform/shell.h"
#include "platform/web_resource.h"
#include "platform/webview_bridge.h"
#include "platform/win/com_callback.h"
#include "platform/win/window_host.h"
#include "platform/bridge_key.h"
#include "platform/reload_guard.h"

namespace ovrin::platform {
namespace {

using win::callback;
using win::narrow;
using win::widen;

constexpr wchar_t kWindowClass[] = L"OvrinConsoleWindow";
constexpr int kIconResource = 32512;  // the executable's icon group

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
    if (message == TDN_HYPERLINK_CLICKED)
      ShellExecuteW(nullptr, L"open", reinterpret_cast<LPCWSTR>(link), nullptr, nullptr, SW_SHOWNORMAL);
    return S_OK;
  };
  TaskDialogIndirect(&config, nullptr, nullptr, nullptr);
}

// A failure once the loop runs ends the program like a failed window creation at start-up.
[[noreturn]] void failRunning(const std::string& what, HRESULT hr) {
  std::fprintf(stderr, "failed to set up the application: %s (HRESULT 0x%08lx)\n", what.c_str(),
               static_cast<unsigned long>(hr));
  std::exit(101);
}

// ---- the shell -------------------------------------------------------------------------------

class WinShell final : public Shell {
 public:
  explicit WinShell(std::string identifier) : identifier_(std::move(identifier)) {}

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

  Status openUrl(const std::string& url) override {
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result > 32) return Ok{};
    return Error{"cannot open " + url};
  }

  // The window procedure of the main window's class.
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  int runLoop() override {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
  }

 private:
  void startWebView();
  void onController(ICoreWebView2Controller* controller);
  HRESULT onResourceRequested(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT onWebMessage(ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT onProcessFailed(ICoreWebView2ProcessFailedEventArgs* args);
  void fitWebView();

  std::string identifier_;
  SchemeHandler handler_;
  std::unique_ptr<commands::CommandDispatcher> dispatcher_;
  std::string key_;
  std::vector<std::string> scripts_;
  WindowSpec spec_;
  Loader loader_;
  HWND window_ = nullptr;
  ICoreWebView2Environment* environment_ = nullptr;
  ICoreWebView2Controller* controller_ = nullptr;
  ICoreWebView2* webview_ = nullptr;
  std::unique_ptr<win::WinWindowHost> host_;
  unsigned document_ = 0;  // counts documents, so a late answer never reaches the next page
  ReloadGuard reloadGuard_;  // bounds the reloads after renderer crashes
};

// The window's size for a client area of (width, height) logical pixels at the window's DPI.
SIZE outerSizeFor(HWND window, int width, int height) {
  const UINT dpi = GetDpiForWindow(window);
  RECT r{0, 0, MulDiv(width, dpi, USER_DEFAULT_SCREEN_DPI), MulDiv(height, dpi, USER_DEFAULT_SCREEN_DPI)};
  AdjustWindowRectExForDpi(&r, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)), dpi);
  return {r.right - r.left, r.bottom - r.top};
}

LRESULT CALLBACK WinShell::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<WinShell*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_GETMINMAXINFO:
      if (self && self->spec_.minWidth > 0) {
        const SIZE min = outerSizeFor(window, self->spec_.minWidth, self->spec_.minHeight);
        reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize = {min.cx, min.cy};
      }
      return 0;
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<RECT*>(lParam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      if (self) self->fitWebView();
      return 0;
    case WM_MOVE:
      if (self && self->controller_) self->controller_->NotifyParentWindowPositionChanged();
      return 0;
    case WM_DESTROY:
      if (self && self->controller_) self->controller_->Close();
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

Status WinShell::createWindow(const WindowSpec& spec) {
  if (window_) return Error{"the main window exists already"};
  auto loader = loadLoader();
  if (!loader.ok()) return loader.error();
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
  window_ = CreateWindowExW(exStyle, kWindowClass, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                            CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!window_) return Error{"cannot create the main window"};
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));

  // Size for the DPI of the monitor the window opened on, then centre it in that monitor's work area.
  const SIZE size = outerSizeFor(window_, spec.width, spec.height);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& work = monitor.rcWork;
  int x = work.left, y = work.top;
  if (spec.centred) {
    x = work.left + (work.right - work.left - size.cx) / 2;
    y = work.top + (work.bottom - work.top - size.cy) / 2;
  }
  SetWindowPos(window_, nullptr, x, y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  if (!spec.closable) EnableMenuItem(GetSystemMenu(window_, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  ShowWindow(window_, spec.maximized ? SW_SHOWMAXIMIZED : spec.focused ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE);
  UpdateWindow(window_);
  startWebView();
  return Ok{};
}

// The profile lives in %LOCALAPPDATA%\<identifier>, so localStorage survives a restart.
void WinShell::startWebView() {
  PWSTR local = nullptr;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &local)))
    failRunning("no local application data folder", E_FAIL);
  const std::wstring profile = std::wstring(local) + L"\\" + widen(identifier_);
  CoTaskMemFree(local);

  const HRESULT hr = loader_.createEnvironment(
      nullptr, profile.c_str(), nullptr,
      callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
          IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
          [this](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
            if (FAILED(result) || !environment) failRunning("cannot create the web view environment", result);
            if (environment_) environment_->Release();
            environment_ = environment;
            environment_->AddRef();
            return environment_->CreateCoreWebView2Controller(
                window_, callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                             IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                             [this](HRESULT created, ICoreWebView2Controller* controller) -> HRESULT {
                               if (FAILED(created) || !controller) failRunning("cannot create the web view", created);
                               onController(controller);
                               return S_OK;
                             }));
          }));
  if (FAILED(hr)) failRunning("cannot start the web view", hr);
}

template <class T>
T* queryInterface(IUnknown* object, REFIID iid) {
  T* result = nullptr;
  if (FAILED(object->QueryInterface(iid, reinterpret_cast<void**>(&result)))) return nullptr;
  return result;
}

void WinShell::onController(ICoreWebView2Controller* controller) {
  controller_ = controller;
  controller_->AddRef();
  controller_->get_CoreWebView2(&webview_);
  host_ = std::make_unique<win::WinWindowHost>(window_, controller_, webview_);

  ICoreWebView2Settings* settings = nullptr;
  webview_->get_Settings(&settings);
  settings->put_IsScriptEnabled(spec_.javascript ? TRUE : FALSE);
  settings->put_IsWebMessageEnabled(TRUE);
  settings->put_AreHostObjectsAllowed(FALSE);
  settings->put_AreDevToolsEnabled(spec_.developerTools);
  settings->put_IsZoomControlEnabled(spec_.zoomKeys);  // Ctrl with wheel, plus or minus
  settings->put_IsStatusBarEnabled(TRUE);              // the web view's default
  // Files dragged onto the window from outside are the shell's, never drop events of the page.
  if (auto* controller4 = queryInterface<ICoreWebView2Controller4>(controller_, IID_ICoreWebView2Controller4)) {
    controller4->put_AllowExternalDrop(spec_.fileDropsToShell ? FALSE : TRUE);
    controller4->Release();
  }
  if (auto* s3 = queryInterface<ICoreWebView2Settings3>(settings, IID_ICoreWebView2Settings3)) {
    s3->put_AreBrowserAcceleratorKeysEnabled(TRUE);  // the default; zoom and developer keys follow the two above
    s3->Release();
  }
  if (auto* s4 = queryInterface<ICoreWebView2Settings4>(settings, IID_ICoreWebView2Settings4)) {
    s4->put_IsGeneralAutofillEnabled(TRUE);  // form autofill on
    s4->Release();
  }
  settings->Release();
  // Files dragged onto the window never reach the page as drop events.
  if (auto* c4 = queryInterface<ICoreWebView2Controller4>(controller_, IID_ICoreWebView2Controller4)) {
    c4->put_AllowExternalDrop(FALSE);
    c4->Release();
  }

  // Every request to the local origin, from documents and workers alike where the runtime
  // can filter by source, goes to the request handler.
  const std::wstring filter = widen(std::string(kLocalOrigin) + "/*");
  if (auto* w22 = queryInterface<ICoreWebView2_22>(webview_, IID_ICoreWebView2_22)) {
    w22->AddWebResourceRequestedFilterWithRequestSourceKinds(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                                                             COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
    w22->Release();
  } else {
    webview_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  }
  EventRegistrationToken token;
  webview_->add_WebResourceRequested(
      callback<ICoreWebView2WebResourceRequestedEventHandler>(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) { return onResourceRequested(args); }),
      &token);

  // Scripts run in this order at every document start: the bridge, then the start-up's scripts.
  if (dispatcher_) {
    webview_->AddScriptToExecuteOnDocumentCreated(widen(webviewBridgeScript(key_)).c_str(), nullptr);
    webview_->add_WebMessageReceived(
        callback<ICoreWebView2WebMessageReceivedEventHandler>(
            IID_ICoreWebView2WebMessageReceivedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) { return onWebMessage(args); }),
        &token);
  }
  for (const std::string& script : scripts_) webview_->AddScriptToExecuteOnDocumentCreated(widen(script).c_str(), nullptr);

  // A new document: the old page's listeners and late answers go nowhere.
  webview_->add_ContentLoading(callback<ICoreWebView2ContentLoadingEventHandler>(
                                   IID_ICoreWebView2ContentLoadingEventHandler,
                                   [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
                                     ++document_;
                                     if (dispatcher_) dispatcher_->pageReplaced(host_.get());
                                     return S_OK;
                                   }),
                               &token);
  webview_->add_ProcessFailed(
      callback<ICoreWebView2ProcessFailedEventHandler>(
          IID_ICoreWebView2ProcessFailedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) { return onProcessFailed(args); }),
      &token);
  // NewWindowRequested is left alone: window.open gets the runtime's own popup window.

  fitWebView();
  controller_->put_IsVisible(TRUE);
  webview_->Navigate(widen(spec_.url).c_str());
}

void WinShell::fitWebView() {
  if (!controller_) return;
  RECT client;
  GetClientRect(window_, &client);
  controller_->put_Bounds(client);
}

HRESULT WinShell::onResourceRequested(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ICoreWebView2WebResourceRequest* request = nullptr;
  LPWSTR uri = nullptr;
  if (FAILED(args->get_Request(&request)) || FAILED(request->get_Uri(&uri))) {
    if (request) request->Release();
    return S_OK;
  }
  const std::string url = narrow(uri);
  CoTaskMemFree(uri);
  request->Release();
  if (!hasOrigin(url, kLocalOrigin)) return S_OK;  // not the local origin: the runtime's own

  SchemeResponse answer;
  try {
    answer = handler_(requestTarget(url));
  } catch (const std::exception& e) {
    answer = {500, {{"Access-Control-Allow-Origin", kLocalOrigin}}, e.what()};
  }
  IStream* body = SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()), static_cast<UINT>(answer.body.size()));
  ICoreWebView2WebResourceResponse* response = nullptr;
  const HRESULT hr = environment_->CreateWebResourceResponse(body, answer.status, widen(reasonPhrase(answer.status)).c_str(),
                                                             widen(headerBlock(answer.headers)).c_str(), &response);
  if (SUCCEEDED(hr)) {
    args->put_Response(response);
    response->Release();
  }
  if (body) body->Release();
  return S_OK;
}

// A bridge call. "Local" is decided by the address of the document that sent the message, as
// the runtime reports it (only the top-level document's messages arrive here).
HRESULT WinShell::onWebMessage(ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR source = nullptr, text = nullptr;
  args->get_Source(&source);
  const std::string from = source ? narrow(source) : "";
  CoTaskMemFree(source);
  if (FAILED(args->TryGetWebMessageAsString(&text))) return S_OK;
  auto call = parseBridgeCall(narrow(text), key_);
  CoTaskMemFree(text);
  if (!call) return S_OK;

  const commands::CallContext ctx{spec_.label, spec_.label, from, hasOrigin(from, kLocalOrigin), host_.get()};
  const unsigned document = document_;
  const std::uint64_t id = call->id;
  dispatcher_->dispatch(ctx, call->command, call->argsJson, [this, document, id](bool ok, std::string payload) {
    if (document == document_ && webview_) webview_->PostWebMessageAsJson(widen(bridgeAnswer(id, ok, payload)).c_str());
  });
  return S_OK;
}

// The page's renderer died or hangs: load the page again (the profile is on disk, so the
// engineer is still signed in), within the bounds of the ReloadGuard the GTK shell uses too:
// after a few quick failures the crash page is shown instead of starting the next one. When
// the browser process itself is gone, the web view is built anew on the same window.
HRESULT WinShell::onProcessFailed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind;
  if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    controller_->Close();
    controller_->Release();
    webview_->Release();
    controller_ = nullptr;
    webview_ = nullptr;
    host_.reset();
    startWebView();
  } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
             kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
    switch (reloadGuard_.onCrash(ReloadGuard::Clock::now())) {
      case ReloadGuard::Action::Reload:
        webview_->Reload();
        break;
      case ReloadGuard::Action::ShowErrorPage:
        webview_->NavigateToString(widen(crashPageHtml()).c_str());
        break;
      case ReloadGuard::Action::Nothing:
        break;
    }
  }
  return S_OK;
}

}  // namespace

Result<std::unique_ptr<Shell>> createShell(const ShellOptions& options) {
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return Error{"cannot initialise COM"};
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
  if (!RegisterClassExW(&windowClass)) return Error{"cannot register the window class"};
  return std::unique_ptr<Shell>(std::make_unique<WinShell>(options.identifier));
}

}  // namespace ovrin::platform
