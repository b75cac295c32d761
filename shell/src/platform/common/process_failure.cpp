/*
 * Maps a failure to a response using two independent memories, the guard's crash times and a flag
 * never cleared here, so rebuilding the view resets neither.
 */
#include "platform/common/process_failure.h"

namespace ovrin::platform {

FailureResponse ProcessFailurePolicy::onFailure(ProcessFailure failure, ReloadGuard::Clock::time_point now) {
  switch (failure) {
    case ProcessFailure::RendererExited:
      // Crashes at 0, 10 and 25 s give Reload, Reload, ShowCrashPage; a later one gives Nothing.
      switch (reloads_.onCrash(now)) {
        case ReloadGuard::Action::Reload: return FailureResponse::Reload;
        case ReloadGuard::Action::ShowErrorPage: return FailureResponse::ShowCrashPage;
        case ReloadGuard::Action::Nothing: return FailureResponse::Nothing;
      }
      return FailureResponse::Nothing;
    case ProcessFailure::BrowserExited:
      if (rebuilt_) return FailureResponse::GiveUp;
      // Set before the rebuild is attempted, so another browser loss during it gives up.
      rebuilt_ = true;
      return FailureResponse::RebuildWebView;
    case ProcessFailure::RendererUnresponsive:
    case ProcessFailure::Other:
      return FailureResponse::Nothing;
  }
  return FailureResponse::Nothing;
}

}  // namespace ovrin::platform
