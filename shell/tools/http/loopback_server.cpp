#include "http/loopback_server.h"

#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

namespace ovrin::tools {

namespace {
// The server's own stop deadline is 4.5 s; this is the backstop should it not return.
constexpr std::chrono::milliseconds kHardDeadline{6000};

// systemd's notification protocol, without libsystemd: one datagram of "NAME=value" lines to
// the socket named in $NOTIFY_SOCKET (a path, or an abstract name written with a leading @).
// Without the variable (not started by a service manager with Type=notify) it does nothing.
void notifyServiceManager(std::string_view state) {
  const char* name = std::getenv("NOTIFY_SOCKET");
  if (!name || (name[0] != '/' && name[0] != '@')) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  size_t length = std::strlen(name);
  if (length >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, name, length);
  if (name[0] == '@') address.sun_path[0] = '\0';
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
         static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length));
  close(fd);
}

// The watchdog interval the service manager asked for ($WATCHDOG_USEC, for this process when
// $WATCHDOG_PID names one), or zero.
std::chrono::microseconds watchdogInterval() {
  const char* usec = std::getenv("WATCHDOG_USEC");
  if (!usec) return {};
  if (const char* pid = std::getenv("WATCHDOG_PID"); pid && std::strtol(pid, nullptr, 10) != getpid()) return {};
  char* end = nullptr;
  long long value = std::strtoll(usec, &end, 10);
  if (end == usec || *end != '\0' || value <= 0) return {};
  return std::chrono::microseconds(value);
}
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
  // The watchdog: every third of the interval, WATCHDOG=1 only when every I/O thread has turned
  // since the last look. A server whose threads are stuck (a deadlock, a handler that never
  // returns on an I/O thread) stops sending it, and the service manager restarts it.
  std::mutex watchMutex;
  std::condition_variable watchWake;
  bool watchEnd = false;
  std::thread watchdog;
  if (auto interval = watchdogInterval(); interval.count() > 0) {
    watchdog = std::thread([&, interval] {
      std::unique_lock lock(watchMutex);
      while (!watchWake.wait_for(lock, interval / 3, [&] { return watchEnd; })) {
        if (server.turning()) notifyServiceManager("WATCHDOG=1");
      }
    });
  }
  auto endWatchdog = [&] {
    {
      std::lock_guard lock(watchMutex);
      watchEnd = true;
    }
    watchWake.notify_all();
    if (watchdog.joinable()) watchdog.join();
  };
  std::thread stopper([&server, &stopSignals, &returned] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    if (returned.load()) return;
    notifyServiceManager("STOPPING=1");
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
  notifyServiceManager("READY=1");
  bool ok = server.run();
  returned = true;
  endWatchdog();
  // When the loop ended on its own the stopper still waits for a signal: send it one.
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  return ok;
}

}  // namespace ovrin::tools
