// One console per user: the web view's profile has exactly one writer, so a second start of
// the same user's console never opens a window of its own. It finds the running console (its
// name on the session bus, or its socket beside its lock in the user's runtime folder), asks
// it to bring its window forward and ends. These are the decisions of that hand-over; the
// platform folders do the talking.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace ovrin::platform {

// How long a second start keeps trying to reach the running console before it gives up, and
// how long it pauses between two tries while that console is still starting.
inline constexpr std::chrono::milliseconds kHandoverBound{10'000};
inline constexpr std::chrono::milliseconds kHandoverRetry{100};

// Where the console of one identifier can be found.
struct ConsoleAddress {
  std::string busName;     // the identifier, when it is a valid well-known name; else empty (no bus)
  std::string objectPath;  // the object that answers under busName: "/example/ovrin/om/console"
  std::string folder;      // <runtime folder>/<identifier>, private to the user
  std::string lockPath;    // the lock its holder keeps for its whole life
  std::string socketPath;  // where it listens; empty when the path is too long for a Unix socket
};

// The address of identifier's console for a user whose runtime folder is runtimeDir. None
// when the identifier cannot name a folder (empty, ".", "..", or holding a '/').
std::optional<ConsoleAddress> consoleAddressFor(std::string_view identifier, std::string_view runtimeDir);

// What this process found when it tried to become the console.
enum class LockState {
  Taken,          // it holds the lock now
  HeldElsewhere,  // another process holds it
  Unavailable,    // the lock cannot be made (no runtime folder, not writable)
};
enum class BusState {
  Owned,           // it owns the console's name on the session bus
  OwnedElsewhere,  // another process owns the name
  NoBus,           // no session bus answers, or the identifier is no valid name
};

enum class Role {
  Console,   // go on: create the window
  HandOver,  // ask the running console to come forward, open nothing
};

// Whether this process is the console. The lock is asked first; a process that got it asks
// for the name on the bus as well, so a console found either way is never started twice.
Role roleFor(LockState lock, BusState bus);

// The outcome of one try to reach the running console.
enum class Attempt {
  Presented,     // it answered: its window is restored and in front
  NotListening,  // nobody answers yet (it is still starting, or just ended)
  NoAnswer,      // it took the request and did not answer in time (hung, or stopped)
  LockFreed,     // it has gone away: its lock is free, and now this process's
};

enum class Next {
  EndHandedOver,   // end with status 0, nothing opened
  TryAgain,        // pause kHandoverRetry and try again
  StartAsConsole,  // become the console after all
  GiveUp,          // say so on stderr and end with the start-up failure status
};

// What follows an attempt made `elapsed` after the first one, with `bound` for the whole wait.
Next nextAfter(Attempt attempt, std::chrono::milliseconds elapsed, std::chrono::milliseconds bound = kHandoverBound);

// The start-up failure message of a second start that gave up after bound: what runs, and
// what the user can do about it.
std::string handoverFailedMessage(std::chrono::milliseconds bound = kHandoverBound);

}  // namespace ovrin::platform
