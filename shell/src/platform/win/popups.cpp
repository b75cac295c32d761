// New-window requests and the popup windows the host opens for them.
#include <windows.h>

#include "platform/opener.h"
#include "platform/common/local_url.h"
#include "platform/common/new_window.h"
#include "platform/win/utf8.h"
#include "platform/win/win_shell.h"

namespace ovrin::platform::win {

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
      postTask(view.window, [url] { opener::openUrl(url, [](auto) {}); });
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

// The popup's window, hidden, placed by the main window's rule on the main window's monitor:
// the client size the page's window features ask for, else the default, inside the work area.
HWND WinShell::createPopupWindow(ICoreWebView2NewWindowRequestedEventArgs* args) {
  PopupSize asked;
  ComPtr<ICoreWebView2WindowFeatures> features;
  BOOL hasSize = FALSE;
  UINT32 width = 0, height = 0;
  if (SUCCEEDED(args->get_WindowFeatures(features.GetAddressOf())) && features &&
      SUCCEEDED(features->get_HasSize(&hasSize)) && hasSize && SUCCEEDED(features->get_Width(&width)) &&
      SUCCEEDED(features->get_Height(&height)) && width <= 100000 && height <= 100000)
    asked = {true, static_cast<int>(width), static_cast<int>(height)};

  HMONITOR monitor = MonitorFromWindow(main_.window, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(monitor, &info);
  const RECT& work = info.rcWork;
  // Created on that monitor (its work area's corner), so the window and its frame take the
  // monitor's scale from the start.
  HWND window = CreateWindowExW(0, kPopupClass, widen(spec_.title).c_str(), WS_OVERLAPPEDWINDOW, work.left, work.top,
                                kPopupWidth, kPopupHeight, nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (!window) return nullptr;
  const UINT dpi = GetDpiForWindow(window);
  const Placement placement =
      placeWindow(popupRequest({work.left, work.top, work.right, work.bottom}, dpi / double(USER_DEFAULT_SCREEN_DPI),
                               frameInsets(window, dpi), asked));
  const PixelRect& r = placement.window;
  SetWindowPos(window, nullptr, r.left, r.top, r.width(), r.height(), SWP_NOZORDER | SWP_NOACTIVATE);
  return window;
}

// A popup: a top-level window of ours with a web view, handed to the runtime as the new window,
// which then loads the request in it. Until then the request waits on its deferral. The order
// is the runtime's (NewWindow's remarks): "Changes to settings should be made before setting
// NewWindow"; AddScriptToExecuteOnDocumentCreated "has to be called and completed before setting
// NewWindow"; "Other methods which should affect the new web contents like WebResourceRequested
// have to be called after setting NewWindow". A request hook added earlier would not apply to the
// popup's contents, and its first document (a console page, say) would go to whatever listens on
// port 80 of loopback.
void WinShell::openPopup(ComPtr<ICoreWebView2NewWindowRequestedEventArgs> args) {
  ComPtr<ICoreWebView2Deferral> deferral;
  if (!environment_ || FAILED(args->GetDeferral(deferral.GetAddressOf())) || !deferral) {
    args->put_Handled(TRUE);
    return;
  }
  auto refuse = [args, deferral] {
    args->put_Handled(TRUE);
    deferral->Complete();
  };
  HWND window = createPopupWindow(args.Get());
  if (!window) return refuse();
  auto popup = std::make_unique<View>();
  popup->window = window;
  popup->label = kPopupLabel;
  popup->host = std::make_unique<WinWindowHost>(window);
  popups_.emplace(window, std::move(popup));
  ShowWindow(window, SW_SHOWNORMAL);

  auto fail = [this, window, refuse] {
    if (popups_.count(window)) DestroyWindow(window);
    refuse();
  };
  const HRESULT hr = createController(window, [this, window, args, deferral, fail](HRESULT result,
                                                                                  ICoreWebView2Controller* controller) {
    auto found = popups_.find(window);
    if (found == popups_.end() || FAILED(result) || !controller) {
      if (controller) controller->Close();
      return fail();
    }
    if (FAILED(setUpView(*found->second, controller))) return fail();
    addScripts(*found->second, [this, window, args, deferral, fail](HRESULT added) {
      auto popup = popups_.find(window);
      if (popup == popups_.end() || FAILED(added)) return fail();
      View& view = *popup->second;
      if (FAILED(args->put_NewWindow(view.webview.Get())) || FAILED(hookView(view))) return fail();
      deferral->Complete();
    });
  });
  if (FAILED(hr)) fail();
}

}  // namespace ovrin::platform::win
