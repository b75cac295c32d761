// Stopping the loopback servers on Windows. A console control event (Ctrl-C, Ctrl-Break, the
// console closing) takes the place of SIGINT and SIGTERM; the handler runs on a thread the
// system starts for it and only sets an event, which a waiting thread turns into a stop.
#include "http/loopback_server.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace ovrin::tools {
namespace {

// The server's own stop deadline is 4.5 s; this is the backstop should it not return.
constexpr std::chrono::milliseconds kHardDeadline{6000};

HANDLE stopEvent() {
  static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI onConsoleControl(DWORD) {
  SetEvent(stopEvent());
  return TRUE;
}

}  // namespace

StopSignals takeStopSignals() {
  stopEvent();
  SetConsoleCtrlHandler(onConsoleControl, TRUE);
  return {};
}

bool serveUntilStopped(http::Server& server, const StopSignals&) {
  std::atomic<bool> returned{false};
  std::thread stopper([&server, &returned] {
    WaitForSingleObject(stopEvent(), INFINITE);
    if (returned.load()) return;
    server.stop();
    auto deadline = std::chrono::steady_clock::now() + kHardDeadline;
    while (!returned.load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!returned.load()) {
      std::fflush(nullptr);
      std::_Exit(1);
    }
  });
  bool ok = server.run();
  returned = true;
  SetEvent(stopEvent());  // the loop ended on its own: release the waiting thread
  stopper.join();
  return ok;
}

}  // namespace ovrin::tools
