// Failure recovery: a web view's failed processes, the web view built again after its browser
// process is gone, and the task dialog that tells the user what failed.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>

#include "platform/opener.h"
#include "platform/win/utf8.h"
#include "platform/win/win_shell.h"

namespace ovrin::platform::win {
namespace {

constexpr wchar_t kCannotStart[] = L"\u65e0\u6cd5\u542f\u52a8\u63a7\u5236\u53f0";  // 无法启动控制台
constexpr wchar_t kStopped[] = L"\u63a7\u5236\u53f0\u5df2\u505c\u6b62\u8fd0\u884c";  // 控制台已停止运行

// The start-up's own line for a failure (app/run.cpp writes it for what createWindow returns);
// a failure after createWindow has returned writes it here.
void writeFailure(const std::string& what) { std::fprintf(stderr, "failed to set up the application: %s\n", what.c_str()); }

}  // namespace

std::string hresultText(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

void reportFailure(HWND owner, const std::wstring& title, const std::string& what, bool stopped) {
  const std::wstring content = widen(what);
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = owner && IsWindow(owner) ? owner : nullptr;
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_SIZE_TO_CONTENT;
  config.pszWindowTitle = title.c_str();
  config.pszMainIcon = TD_ERROR_ICON;
  config.pszMainInstruction = stopped ? kStopped : kCannotStart;
  config.pszContent = content.c_str();
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  TaskDialogIndirect(&config, nullptr, nullptr, nullptr);
}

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
  // At sign-out or shut-down the runtime's processes can end before this one: that is no
  // failure to recover from or to report.
  if (sessionEnding_) {
    if (failure == ProcessFailure::BrowserExited) lostWhileEnding_ = true;
    return S_OK;
  }
  switch (view.failures.onFailure(failure, ReloadGuard::Clock::now())) {
    case FailureResponse::Reload:
      // "A new render process is created automatically and navigated to an error page":
      // Reload brings the page back in place of the runtime's error page.
      if (view.webview) view.webview->Reload();
      break;
    case FailureResponse::ShowCrashPage:
      if (view.webview)
        view.webview->NavigateToString(
            widen(crashPageHtml(view.main ? CrashedWindow::Console : CrashedWindow::Session)).c_str());
      break;
    case FailureResponse::RebuildWebView:
      // "The WebView automatically moves to the Closed state. The app has to recreate a new
      // WebView to recover from this failure." Not from inside the handler: the runtime still
      // holds this web view while it reports.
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

// From inside a web view's handler: the dialog comes up from the message loop. hr is left out
// of the text when it is no failure code.
void WinShell::failLater(const std::string& what, HRESULT hr) {
  auto* text = new std::string(FAILED(hr) ? what + " (HRESULT " + hresultText(hr) + ")" : what);
  if (!PostMessageW(main_.window, kFailMessage, 0, reinterpret_cast<LPARAM>(text))) {
    writeFailure(*text);
    delete text;
    std::exit(kStartupFailure);
  }
}

// A failure to create the environment or a controller: the user is told what to do about
// the codes that have a remedy (an open console, a runtime update, the profile folder).
void WinShell::failStarting(const std::string& what, HRESULT hr) {
  if (!FAILED(hr)) return failLater(what, hr);
  const std::string technical = what + " (HRESULT " + hresultText(hr) + ")";
  failLater(withAdvice(technical, static_cast<std::uint32_t>(hr), profileAccess(narrow(profile_))), S_OK);
}

void WinShell::failNow(const std::string& what) {
  if (closing_ || sessionEnding_) return;
  exitCode_ = kStartupFailure;
  writeFailure(what);
  reportFailure(main_.window, productName_, what, started_);
  DestroyWindow(main_.window);  // ends the loop with exitCode_
}

// The browser process is gone and every web view with it: the popups close, the main window
// gets a new environment and web view, and loads the first document again. Its host stays (the
// dispatcher's listeners refer to it) and is attached to the new web view.
void WinShell::rebuildWebView() {
  if (closing_) return;
  if (sessionEnding_) {
    lostWhileEnding_ = true;
    return;
  }
  std::vector<HWND> popups;
  for (const auto& [window, view] : popups_) popups.push_back(window);
  for (HWND window : popups) DestroyWindow(window);
  closeWebView(main_);
  environment_.Reset();
  auto started = startWebView();
  if (!started.ok()) failNow(started.error().message);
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

// WM_QUERYENDSESSION: the session may end; the console lets it (nothing of its own to save)
// and from now on neither rebuilds a web view nor shows its stop dialog, since the runtime's
// processes may be ended first. WM_ENDSESSION: if it ends, the console ends quietly with 0;
// if it was cancelled, a web view lost meanwhile is built again.
LRESULT WinShell::onEndSession(UINT message, WPARAM wParam) {
  if (message == WM_QUERYENDSESSION) {
    sessionEnding_ = true;
    return TRUE;
  }
  if (wParam) {
    sessionEnding_ = true;
    exitCode_ = 0;
    DestroyWindow(main_.window);  // ends the loop with exitCode_
    return 0;
  }
  sessionEnding_ = false;
  if (lostWhileEnding_) {
    lostWhileEnding_ = false;
    PostMessageW(main_.window, kRebuildMessage, 0, 0);
  }
  return 0;
}

}  // namespace ovrin::platform::win
