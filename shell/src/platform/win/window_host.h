// The Win32 window and its WebView2 as the shared command dispatcher sees them.
#pragma once

#include <windows.h>

#include <functional>

#include "WebView2.h"
#include "platform/window_host.h"
#include "platform/win/com_callback.h"

namespace ovrin::platform::win {

class WinWindowHost final : public commands::WindowHost {
 public:
  // Lives as long as its window; the web view it speaks for is attached once it exists and
  // replaced when the runtime has to be started again.
  explicit WinWindowHost(HWND window) : window_(window) {}
  void attach(ComPtr<ICoreWebView2Controller> controller, ComPtr<ICoreWebView2> webview);

  std::string shellVersion() override;
  std::optional<std::string> bundleType() override;
  std::string title() override;
  bool isDark() override;
  double scaleFactor() override;
  commands::Rect innerBounds() override;
  commands::Rect outerBounds() override;
  std::optional<commands::Monitor> currentMonitor() override;
  std::optional<commands::Monitor> primaryMonitor() override;
  std::vector<commands::Monitor> monitors() override;
  commands::Point cursorPosition() override;
  bool state(commands::WindowState which) override;
  void toggleMaximize() override;
  commands::Rect webviewBounds() override;
  void evaluateScript(const std::string& script) override;
  void openUrl(const std::string& url, commands::Done done) override;
  void revealItemInDir(const std::string& path, commands::Done done) override;
  std::optional<std::string> folder(std::string_view kind) override;

 private:
  HWND window_;
  ComPtr<ICoreWebView2Controller> controller_;  // none until the web view exists
  ComPtr<ICoreWebView2> webview_;
};

// Runs task from the message loop of window's thread, after the current event handler has
// returned (the runtime allows no modal UI inside its handlers). Dropped if window is gone.
void postTask(HWND window, std::function<void()> task);

// The window message postTask uses; the window procedure runs the task it carries.
inline constexpr UINT kRunTaskMessage = WM_APP + 1;
void runPostedTask(LPARAM task);

}  // namespace ovrin::platform::win
