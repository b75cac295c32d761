#include "loopback_server.h"

#include <pthread.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace ovrin::tools {

namespace {
constexpr std::chrono::milliseconds kStopDeadline{4500};
}

void configureLoopbackServer(httplib::Server& server) {
  // httplib's default sets SO_REUSEPORT, which lets a second server bind the same port and
  // silently take half of the requests. A port in use must be an error; SO_REUSEADDR alone
  // still allows a quick restart after TIME_WAIT.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // The rest of httplib's defaults suit a toy: Nagle's algorithm left on, so a small answer
  // written as header and body waits for the peer's delayed acknowledgement (about 40 ms per
  // request on loopback); a connection closed after five requests; and one worker per core,
  // each holding a keep-alive connection for its whole life, so a browser's or a load test's
  // further connections wait until another one times out. 64 workers serve several pages'
  // connections at once.
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(1000);
  // An idle keep-alive connection holds its worker until this timeout, also after a stop
  // signal (httplib checks for the stop only between requests); the stop deadline below bounds
  // that wait. Shorter timeouts make the server close connections that clients are about to
  // reuse: under load, fetches on a pooled connection then fail with "other side closed".
  server.set_keep_alive_timeout(5);
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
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

bool serveUntilStopped(httplib::Server& server, const StopSignals& stopSignals) {
  std::atomic<bool> listenReturned{false};
  std::thread stopper([&server, &stopSignals, &listenReturned] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    // A signal that arrives before the accept loop runs would find stop() doing nothing and
    // be lost; wait until the server is actually running (or has given up) before stopping it.
    while (!listenReturned.load()) {
      if (server.is_running()) {
        server.stop();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // stop() closes the listening socket; the workers finish the requests in flight, and idle
    // connections end within the keep-alive timeout. A client that keeps a request open longer
    // (a stalled upload, a reader that does not read) is not waited for past the deadline:
    // whoever sent the signal expects the process gone within a few seconds.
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
  // When the loop ended on its own the stopper still waits for a signal: send it one.
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  return ok;
}

}  // namespace ovrin::tools
