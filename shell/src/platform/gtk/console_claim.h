// The user's one console on GTK: the name on the session bus and the lock and socket in the
// user's runtime folder that platform/common/one_console.h decides about, and the hand-over to
// the console that holds them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/common/one_console.h"
#include "platform/shell.h"

namespace ovrin::platform::gtk {

// Held by the console for its whole life: the lock, the bus name and the socket go with it
// (the kernel drops the lock and the bus the name when the process ends, however it ends).
class ConsoleClaim {
 public:
  ConsoleClaim() = default;
  ConsoleClaim(const ConsoleClaim&) = delete;
  ConsoleClaim& operator=(const ConsoleClaim&) = delete;
  ~ConsoleClaim();

  // present runs on the main loop whenever a later start asks this console to come forward.
  void onPresent(std::function<void()> present) { present_ = std::move(present); }

 private:
  friend Result<std::unique_ptr<ConsoleClaim>> claimConsole(const std::string& identifier);
  void present();
  BusState own(const ConsoleAddress& address);
  void listen(const std::string& socketPath);
  void unlisten();

  int lockFd_ = -1;
  int listenFd_ = -1;
  unsigned listenSource_ = 0;
  std::string socketPath_;
  void* bus_ = nullptr;  // GDBusConnection*, kept out of this header
  unsigned objectId_ = 0;
  std::function<void()> present_;
};

// Makes this process identifier's console for this user and returns its claim; or, when that
// console runs already, asks it to bring its window forward and returns no claim (the caller
// ends with 0); or fails when it did not answer within kHandoverBound. Runs before the toolkit
// starts, on the main thread.
Result<std::unique_ptr<ConsoleClaim>> claimConsole(const std::string& identifier);

}  // namespace ovrin::platform::gtk
