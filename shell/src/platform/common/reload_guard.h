// What the window does when its web process dies: load the page again, unless the process has
// died so often lately that a reload would only start the next crash. Fed with steady-clock
// times, so it is the same decision on every platform and in tests.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>

namespace ovrin::platform {

class ReloadGuard {
 public:
  using Clock = std::chrono::steady_clock;

  // The third crash within this span stops the reloading.
  static constexpr std::size_t kCrashLimit = 3;
  static constexpr Clock::duration kSpan = std::chrono::seconds(30);

  enum class Action {
    Reload,         // load the page again
    ShowErrorPage,  // stop reloading: show the crash page (crashPageHtml) instead
    Nothing,        // the crash page is up already; leave the window as it is
  };

  // Called for every crash of the view's web process (not for a termination the shell asked
  // for), with the time it was reported.
  Action onCrash(Clock::time_point now);

 private:
  std::array<Clock::time_point, kCrashLimit> recent_{};  // the last crashes, oldest first
  std::size_t count_ = 0;                                 // how many of recent_ are filled
  bool gaveUp_ = false;
};

// Which window a crash page stands in: the console's own window, or a session window (a popup
// opened for a remote session's address).
enum class CrashedWindow { Console, Session };

// The page shown in the window once reloading has stopped: a plain document with no scripts
// and nothing loaded from anywhere, saying what happened and what may help. A session window's
// page speaks of the session window, which can simply be closed and the session started again.
const char* crashPageHtml(CrashedWindow window = CrashedWindow::Console);

}  // namespace ovrin::platform
