/*
 * Answers page crashes with a reload until kCrashLimit of them fall within kSpan, then asks once
 * for an error page, whose HTML is also here.
 */
#include "platform/reload_guard.h"

#include <algorithm>

namespace ovrin::platform {

ReloadGuard::Action ReloadGuard::onCrash(Clock::time_point now) {
  if (gaveUp_) return Action::Nothing;
  // When full, the oldest time rotates to the end and is overwritten, so recent_[0] stays the
  // oldest of the last kCrashLimit crashes.
  if (count_ == kCrashLimit) {
    std::rotate(recent_.begin(), recent_.begin() + 1, recent_.end());
    recent_[kCrashLimit - 1] = now;
  } else {
    recent_[count_++] = now;
  }
  // With a limit of 3 and a span of 30 s, crashes at 0, 20 and 40 s still reload, but another at
  // 45 s leaves 20, 40, 45: 25 s apart, so it gives up.
  if (count_ == kCrashLimit && now - recent_[0] <= kSpan) {
    gaveUp_ = true;
    return Action::ShowErrorPage;
  }
  return Action::Reload;
}

namespace {

// The same page as the console's (below), in the words of a session window: closing it and
// starting the session again from the console is what helps there.
const char* sessionCrashPageHtml() {
  // The 30 seconds and 3 crashes are literal text in both pages, so changing kSpan or kCrashLimit
  // means editing both.
  return R"html(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<title>远程会话窗口</title>
<style>
  body { margin: 0; font: 15px/1.6 system-ui, sans-serif; color: #0f172a; background: #f8fafc; }
  main { max-width: 34rem; margin: 18vh auto 0; padding: 0 1.5rem; }
  h1 { font-size: 1.25rem; margin: 0 0 .75rem; }
  p { margin: 0 0 .5rem; color: #475569; }
</style>
</head>
<body>
<main>
<h1>会话窗口的页面进程反复崩溃</h1>
<p>这个远程会话窗口的页面在 30 秒内崩溃了 3 次，已停止自动重新加载。</p>
<p>请关闭此窗口，再从控制台重新发起会话。</p>
</main>
</body>
</html>
)html";
}

}  // namespace

const char* crashPageHtml(CrashedWindow window) {
  if (window == CrashedWindow::Session) return sessionCrashPageHtml();
  return R"html(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<title>Ovrin 运维控制台</title>
<style>
  body { margin: 0; font: 15px/1.6 system-ui, sans-serif; color: #0f172a; background: #f8fafc; }
  main { max-width: 34rem; margin: 18vh auto 0; padding: 0 1.5rem; }
  h1 { font-size: 1.25rem; margin: 0 0 .75rem; }
  p { margin: 0 0 .5rem; color: #475569; }
</style>
</head>
<body>
<main>
<h1>页面进程反复崩溃</h1>
<p>控制台的页面在 30 秒内崩溃了 3 次，已停止自动重新加载。</p>
<p>请关闭并重新启动 Ovrin 运维控制台；重新启动通常可以解决问题。</p>
</main>
</body>
</html>
)html";
}

}  // namespace ovrin::platform
