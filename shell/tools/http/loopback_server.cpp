#include "http/loopback_server.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace ovrin::tools {

namespace {
// The server's own stop deadline is 4.5 s; this is the backstop should it not return.
constexpr std::chrono::milliseconds kHardDeadline{6000};
}

StopSignals takeStopSignals() {
  // A shell that starts a program in the background may have set SIGINT to "ignore", which
  // would discard it before sigwait could see it; both signals are meant to stop the server.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A client that goes away mid-answer must not end the process.
  signal(SIGPIPE, SIG_IGN);
  return stopSignals;
}

bool serveUntilStopped(http::Server& server, const StopSignals& stopSignals) {
  std::atomic<bool> returned{false};
  std::thread stopper([&server, &stopSignals, &returned] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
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
  // When the loop ended on its own the stopper still waits for a signal: send it one.
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  return ok;
}

}  // namespace ovrin::tools
