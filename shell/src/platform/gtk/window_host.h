// The GTK window as the shared command dispatcher sees it: window and monitor queries, the
// page's script, the desktop's opener and the user's folders, through GTK, WebKit and GLib.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "commands/dispatcher.h"
#include "platform/window_host.h"

namespace ovrin::platform::gtk {

class GtkWindowHost final : public commands::WindowHost {
 public:
  // Drops the page's event listeners from dispatcher whenever view commits a new page.
  GtkWindowHost(GtkWindow* window, WebKitWebView* view, commands::CommandDispatcher* dispatcher);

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
  GdkWindow* realized();
  int scale();
  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);

  GtkWindow* window_;
  WebKitWebView* view_;
  commands::CommandDispatcher* dispatcher_;
};

}  // namespace ovrin::platform::gtk
