#include "platform/common/reload_guard.h"

#include <algorithm>
#include <string>

namespace ovrin::platform {

ReloadGuard::Action ReloadGuard::onCrash(Clock::time_point now) {
  if (gaveUp_) return Action::Nothing;
  if (count_ == kCrashLimit) {
    std::rotate(recent_.begin(), recent_.begin() + 1, recent_.end());
    recent_[kCrashLimit - 1] = now;
  } else {
    recent_[count_++] = now;
  }
  if (count_ == kCrashLimit && now - recent_[0] <= kSpan) {
    gaveUp_ = true;
    return Action::ShowErrorPage;
  }
  return Action::Reload;
}

namespace {

// The crash page: a plain document of its own (the catalogue may be what fails), with a title
// and three lines of text for the window it is shown in.
std::string crashPage(const char* title, const char* heading, const char* what, const char* advice) {
  return std::string(R"html(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<title>)html") + title + R"html(</title>
<style>
  body { margin: 0; font: 15px/1.6 system-ui, sans-serif; color: #0f172a; background: #f8fafc; }
  main { max-width: 34rem; margin: 18vh auto 0; padding: 0 1.5rem; }
  h1 { font-size: 1.25rem; margin: 0 0 .75rem; }
  p { margin: 0 0 .5rem; color: #475569; }
</style>
</head>
<body>
<main>
<h1>)html" + heading + "</h1>\n<p>" + what + "</p>\n<p>" + advice + R"html(</p>
</main>
</body>
</html>
)html";
}

}  // namespace

const char* crashPageHtml(CrashedWindow window) {
  static const std::string console =
      crashPage("Ovrin 运维控制台", "页面进程反复崩溃", "控制台的页面在 30 秒内崩溃了 3 次，已停止自动重新加载。",
                "请关闭并重新启动 Ovrin 运维控制台；重新启动通常可以解决问题。");
  // In a session window, closing it and starting the session again from the console is what helps.
  static const std::string session =
      crashPage("远程会话窗口", "会话窗口的页面进程反复崩溃", "这个远程会话窗口的页面在 30 秒内崩溃了 3 次，已停止自动重新加载。",
                "请关闭此窗口，再从控制台重新发起会话。");
  return (window == CrashedWindow::Session ? session : console).c_str();
}

}  // namespace ovrin::platform
