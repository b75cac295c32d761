// The window shell on Win32 + WebView2: the windows and their messages, the set-up every web
// view gets, the local origin answered by the request hook, and the script bridge. Start-up,
// popups and failure recovery have files of their own beside this one (see win_shell.h).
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
// the bridge's format and size cap) is shared code beside platform/; these files are the glue.
#include "platform/win/win_shell.h"

#include <windows.h>
#include <shlwapi.h>

#include <cwchar>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/common/bridge_key.h"
#include "platform/common/local_url.h"
#include "platform/common/web_resource.h"
#include "platform/common/webview_bridge.h"
#include "platform/common/window_placement.h"
#include "platform/win/utf8.h"

namespace ovrin::platform::win {

constexpr int kIconResource = 32512;  // the executable's icon group

namespace {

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

}  // namespace

LRESULT CALLBACK WinShell::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* shell = reinterpret_cast<WinShell*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!shell) return DefWindowProcW(window, message, wParam, lParam);
  if (View* view = shell->viewOf(window)) return shell->onMessage(*view, message, wParam, lParam);
  return DefWindowProcW(window, message, wParam, lParam);
}

FrameInsets frameInsets(HWND window, UINT dpi) {
  RECT r{0, 0, 0, 0};
  AdjustWindowRectExForDpi(&r, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)), dpi);
  return {-r.left, -r.top, r.right, r.bottom};
}

namespace {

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

}  // namespace

void WinShell::exposeScriptBridge(const permissions::PermissionSet& permissions) {
  dispatcher_ = std::make_unique<commands::CommandDispatcher>(permissions);
  key_ = bridgeKey();
}

int WinShell::runLoop() {
  if (!main_.window) return 0;  // handed over to the running console
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

View* WinShell::viewOf(HWND window) {
  if (window && window == main_.window) return &main_;
  auto popup = popups_.find(window);
  return popup != popups_.end() ? popup->second.get() : nullptr;
}

LRESULT WinShell::onMessage(View& view, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND window = view.window;
  // A second start hands over: the window as the user left it (page, panel, typed text), only
  // restored and in front. The second start allowed this process to take the foreground.
  if (message == handover_ && handover_ != 0 && view.main) {
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
    return kHandoverAccepted;
  }
  switch (message) {
    case WM_QUERYENDSESSION:
    case WM_ENDSESSION:
      if (view.main) return onEndSession(message, wParam);
      break;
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
    case kRunTaskMessage:
      runPostedTask(lParam);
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

void WinShell::placeMainWindow() {
  const Placement placement = placeWindow(placementFor(main_.window, spec_));
  const PixelRect& r = placement.window;
  SetWindowPos(main_.window, nullptr, r.left, r.top, r.width(), r.height(), SWP_NOZORDER | SWP_NOACTIVATE);
}

Status WinShell::createWindow(const WindowSpec& spec) {
  if (main_.window) return Error{"the main window exists already"};
  auto loader = loadLoader();
  if (!loader.ok()) {
    reportFailure(nullptr, productName_, loader.error().message);
    return loader.error();
  }
  loader_ = loader.value();
  const std::wstring title = widen(spec.title);
  if (!runtimeInstalled(loader_)) {
    showNoRuntimeDialog(title);
    return Error{"Could not find the WebView2 Runtime."};
  }
  // One console per user: a second start brings the running one forward and opens nothing;
  // runLoop then ends at once with 0.
  handover_ = handoverMessage(identifier_);
  switch (claimConsole(identifier_, console_)) {
    case HandoverStep::Start: break;
    case HandoverStep::End: return Ok{};
    case HandoverStep::TryAgain:
    case HandoverStep::ReportNotAnswering: {
      const std::string text = consoleNotAnsweringText();
      reportFailure(nullptr, productName_, text);
      return Error{text};
    }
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
    reportFailure(nullptr, productName_, "cannot create the main window (error " + std::to_string(GetLastError()) + ")");
    return Error{"cannot create the main window"};
  }
  main_.host = std::make_unique<WinWindowHost>(main_.window);
  placeMainWindow();
  if (!spec.closable) EnableMenuItem(GetSystemMenu(main_.window, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  ShowWindow(main_.window, spec.maximized ? SW_SHOWMAXIMIZED : spec.focused ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE);
  UpdateWindow(main_.window);
  auto started = startWebView();
  if (!started.ok()) reportFailure(main_.window, productName_, started.error().message);
  return started;
}

// ---- the set-up of a web view ------------------------------------------------------------------

// The web view of controller in view's window, with its settings, bounds and visibility.
HRESULT WinShell::setUpView(View& view, ICoreWebView2Controller* controller) {
  view.controller = controller;
  HRESULT hr = controller->get_CoreWebView2(view.webview.GetAddressOf());
  if (FAILED(hr) || !view.webview) return FAILED(hr) ? hr : E_POINTER;
  view.host->attach(view.controller, view.webview);
  if (FAILED(hr = applySettings(view))) return hr;
  fitWebView(view);
  if (FAILED(hr = view.controller->put_IsVisible(IsIconic(view.window) ? FALSE : TRUE))) return hr;
  if (!view.main || spec_.focused) moveFocus(view);
  return S_OK;
}

// The request hook and the event handlers.
HRESULT WinShell::hookView(View& view) {
  HRESULT hr = addRequestHook(view);
  if (SUCCEEDED(hr)) hr = watchEvents(view);
  return hr;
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
    View* v = this->viewOf(window);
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
  // The bridge's size cap, before the text is converted or parsed: the bridge script refuses a
  // longer call in the page, so a message this long was posted past it and is dropped unread.
  // Nothing is parsed on the UI thread for it, and the page's next call is answered as usual.
  std::optional<BridgeCall> call;
  if (bridgeCallFits(std::wcslen(text))) call = parseBridgeCall(narrow(text), key_);
  CoTaskMemFree(text);
  if (!call) return S_OK;

  const commands::CallContext ctx{view.label, view.label, from, hasOrigin(from, kLocalOrigin), view.host.get()};
  const HWND window = view.window;
  const unsigned document = view.document;
  const std::uint64_t id = call->id;
  dispatcher_->dispatch(ctx, call->command, call->argsJson, [this, window, document, id](bool ok, std::string payload) {
    View* v = viewOf(window);
    if (v && v->webview && document == v->document)
      v->webview->PostWebMessageAsJson(widen(bridgeAnswer(id, ok, payload)).c_str());
  });
  return S_OK;
}

}  // namespace ovrin::platform::win

namespace ovrin::platform {

using win::hresultText;
using win::reportFailure;
using win::WinShell;
using win::widen;

// Per-monitor DPI awareness is set here, once, before any window exists (the manifest leaves
// it alone): sizes are then physical pixels on every monitor and WM_DPICHANGED arrives.
Result<std::unique_ptr<Shell>> createShell(const ShellOptions& options) {
  const std::wstring product = widen(options.productName);
  auto failed = [&product](const std::string& what) {
    reportFailure(nullptr, product, what);
    return Error{what};
  };
  // A system without per-monitor awareness (or a process already set) keeps what it has: the
  // window is then placed in that system's pixels, which is still inside the work area.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  if (const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(hr))
    return failed("cannot initialise COM (HRESULT " + hresultText(hr) + ")");
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = WinShell::windowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = win::kWindowClass;
  // The shield artwork from the executable's icon group, at the sizes the title bar and the
  // taskbar ask for.
  windowClass.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(win::kIconResource), IMAGE_ICON,
                                                    GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
  windowClass.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(win::kIconResource), IMAGE_ICON,
                                                      GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  if (!RegisterClassExW(&windowClass)) return failed("cannot register the window class");
  windowClass.lpszClassName = win::kPopupClass;
  if (!RegisterClassExW(&windowClass)) return failed("cannot register the popup window class");
  return std::unique_ptr<Shell>(std::make_unique<WinShell>(options.identifier, options.privateProfile, product));
}

}  // namespace ovrin::platform