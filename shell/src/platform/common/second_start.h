// What a start of the console does when the user's console may be running already. One
// console per user: the profile has one writer, so a second start hands over to the running
// one (which restores its window and comes to the front) and ends, and never opens a window of
// its own. A running console that does not answer (hung, or still starting and never getting
// as far as its window) is tried again for a bounded time, then reported; a start never hangs.
// Toolkit-free, fed with steady-clock times; the platform does the tries.
#pragma once

#include <chrono>
#include <optional>

namespace ovrin::platform {

// What one try found.
enum class HandoverTry {
  Owner,     // the user's console name was free: this process is the console now
  Accepted,  // a running console answered: its window is in front
  NoWindow,  // the name is held but no console window is there (still starting, or ending)
  NoAnswer,  // its window is there but did not answer within one try's bound
};

enum class HandoverStep {
  Start,               // go on and open the window
  End,                 // end with status 0: the running console has taken over
  TryAgain,            // try again after a short pause
  ReportNotAnswering,  // tell the user the running console does not answer; open nothing
};

class SecondStart {
 public:
  using Clock = std::chrono::steady_clock;
  // How long a start keeps trying to reach a running console before it says so.
  static constexpr Clock::duration kBound = std::chrono::seconds(5);

  explicit SecondStart(Clock::duration bound = kBound) : bound_(bound) {}
  // The step after a try that ended at now; the first try marks the start of the wait.
  HandoverStep next(HandoverTry result, Clock::time_point now);

 private:
  Clock::duration bound_;
  std::optional<Clock::time_point> first_;
};

}  // namespace ovrin::platform
