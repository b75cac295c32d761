// The Win32 window and its WebView2 as the shared command dispatcher sees them.
#pragma once

#include <windows.h>

#include "WebView2.h"
#include "commands/window_host.h"

namespace ovrin::platform::win {

class WinWindowHost final : public commands::WindowHost {
 public:
  WinWindowHost(HWND window, ICoreWebView2Controller* controller, ICoreWebView2* webview)
      : window_(window), controller_(controller), webview_(webview) {}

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
  ICoreWebView2Controller* controller_;  // owned by the shell, which outlives this host
  ICoreWebView2* webview_;
};

// UTF-8 <-> UTF-16 for the wide Win32 and WebView2 calls.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

}  // namespace ovrin::platform::win
