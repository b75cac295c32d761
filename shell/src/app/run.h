// Start-up of the desktop console.
#pragma once

namespace ovrin::app {

// Builds the context, creates the window and runs the event loop; ends the process with
// status 0 when the window closes and 101 when start-up fails (message on stderr).
[[noreturn]] void run();

}  // namespace ovrin::app
