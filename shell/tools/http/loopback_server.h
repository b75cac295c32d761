// What the project's two loopback HTTP servers (ovrin-serve and ovrin-demo) share: the
// cpp-httplib settings that make a server fit for browsers and load tests, and stopping on
// SIGINT or SIGTERM with an ordinary return from the accept loop.
#pragma once

#include <httplib.h>
#include <signal.h>

namespace ovrin::tools {

// What takeStopSignals prepares: the blocked signal set on POSIX systems; on Windows, where
// Ctrl-C, Ctrl-Break and closing the console stop the server, nothing needs carrying.
#ifdef _WIN32
struct StopSignals {};
#else
using StopSignals = sigset_t;
#endif

// Sets the listening socket's options and the connection handling. Call before binding.
void configureLoopbackServer(httplib::Server& server);

// Prepares SIGINT and SIGTERM for serveUntilStopped and ignores SIGPIPE. Call first thing in
// main, before any thread exists: the signals are blocked here and so stay blocked in every
// thread started later, and only the waiting thread takes them.
StopSignals takeStopSignals();

// Runs the accept loop of a bound server until one of the stop signals arrives (or the loop
// fails on its own). Returns whether the loop ended without a failure. After a stop signal the
// requests in flight are finished, and the process is gone within 5 s in any case: past the
// deadline it exits with status 0 from here.
bool serveUntilStopped(httplib::Server& server, const StopSignals& stopSignals);

}  // namespace ovrin::tools
