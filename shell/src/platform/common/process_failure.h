// What a window does when a process of its web view fails. A renderer that died is reloaded
// within the bounds of a ReloadGuard; a renderer that is only slow is left alone; the browser
// process gone takes the whole web view with it, which is built again once, and a second loss
// ends the program as a start-up failure would. Toolkit-free, fed with steady-clock times.
#pragma once

#include "platform/common/reload_guard.h"

namespace ovrin::platform {

enum class ProcessFailure {
  RendererExited,        // the page's renderer crashed or was killed
  RendererUnresponsive,  // the page's renderer is busy (reported again while it stays so)
  BrowserExited,         // the runtime's browser process is gone, and every web view with it
  Other,                 // a frame's, the GPU's or a helper process: the runtime recovers alone
};

enum class FailureResponse {
  Nothing,         // leave the window as it is
  Reload,          // load the page again
  ShowCrashPage,   // show crashPageHtml() instead of reloading once more
  RebuildWebView,  // create the web view again (after the handler has returned)
  GiveUp,          // tell the user and end the program with the start-up failure status
};

class ProcessFailurePolicy {
 public:
  FailureResponse onFailure(ProcessFailure failure, ReloadGuard::Clock::time_point now);

 private:
  ReloadGuard reloads_;
  bool rebuilt_ = false;
};

}  // namespace ovrin::platform
