// What the project's two loopback HTTP servers (ovrin-serve and ovrin-demo) share besides the
// server itself (server.h): stopping on SIGINT or SIGTERM (on Windows: a console control event)
// with an ordinary return from the server's loop.
#pragma once

#include <signal.h>

#include "http/server.h"

namespace ovrin::tools {

// What takeStopSignals prepares: the blocked signal set on POSIX systems; on Windows, where
// Ctrl-C, Ctrl-Break and closing the console stop the server, nothing needs carrying.
#ifdef _WIN32
struct StopSignals {};
#else
using StopSignals = sigset_t;
#endif

// Prepares SIGINT and SIGTERM for serveUntilStopped and ignores SIGPIPE. Call first thing in
// main, before any thread exists: the signals are blocked here and so stay blocked in every
// thread started later, and only the waiting thread takes them.
StopSignals takeStopSignals();

// Runs a bound server until one of the stop signals arrives. After the signal the requests in
// flight are finished within the server's stop deadline. Returns true when every request was
// answered; false when the deadline cut requests off or the server failed, so that whoever
// stopped it can tell from the exit status. Should the server not return at all, the process
// ends from here with status 1 shortly after the deadline.
bool serveUntilStopped(http::Server& server, const StopSignals& stopSignals);

}  // namespace ovrin::tools
