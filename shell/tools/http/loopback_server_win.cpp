// The loopback servers' shared settings and stop on Windows. A console control event (Ctrl-C,
// Ctrl-Break, the console closing) takes the place of SIGINT and SIGTERM; the handler runs on
// a thread the system starts for it and only sets an event, which a waiting thread turns into
// an ordinary return from the accept loop.
#include "loopback_server.h"  // httplib: winsock2.h, which must come before windows.h

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace ovrin::tools {
namespace {

constexpr std::chrono::milliseconds kStopDeadline{4500};

HANDLE stopEvent() {
  static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI onConsoleControl(DWORD) {
  SetEvent(stopEvent());
  return TRUE;
}

}  // namespace

void configureLoopbackServer(httplib::Server& server) {
  // On Windows SO_REUSEADDR lets a second server take over a port in use; a port in use must
  // be an error, which SO_EXCLUSIVEADDRUSE makes it.
  server.set_socket_options([](socket_t sock) {
    BOOL yes = TRUE;
    setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
  });
  // As on Linux: no Nagle delay, long keep-alive, enough workers for several pages at once.
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(1000);
  // An idle keep-alive connection holds its worker until this timeout, also after a stop
  // signal; the stop deadline bounds that wait. As on Linux, a shorter timeout closes pooled
  // connections that clients are about to reuse.
  server.set_keep_alive_timeout(5);
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
}

StopSignals takeStopSignals() {
  stopEvent();
  SetConsoleCtrlHandler(onConsoleControl, TRUE);
  return {};
}

bool serveUntilStopped(httplib::Server& server, const StopSignals&) {
  std::atomic<bool> listenReturned{false};
  std::thread stopper([&server, &listenReturned] {
    WaitForSingleObject(stopEvent(), INFINITE);
    // A stop that arrives before the accept loop runs would find stop() doing nothing.
    while (!listenReturned.load()) {
      if (server.is_running()) {
        server.stop();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // As on Linux: the requests in flight are finished, but a client that holds one open
    // (a stalled upload, a reader that does not read) is not waited for past the deadline.
    auto deadline = std::chrono::steady_clock::now() + kStopDeadline;
    while (!listenReturned.load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!listenReturned.load()) {
      std::fflush(nullptr);
      std::_Exit(0);
    }
  });
  bool ok = server.listen_after_bind();
  listenReturned = true;
  SetEvent(stopEvent());  // the loop ended on its own: release the waiting thread
  stopper.join();
  return ok;
}

}  // namespace ovrin::tools
