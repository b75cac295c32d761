// The system's half of the context thread: context_thread_posix.cpp and context_thread_win.cpp
// each start and join a thread with their system's call; context_thread.cpp holds the rest.
#pragma once

#include <cstddef>

namespace ovrin::app {

// The context thread's work, run on the new thread with the job runOnThread made; never throws.
void runJob(void* job);

// Runs runJob(job) on a new thread with a stack of stackSize bytes and waits for it to end;
// false when no such thread could be started (the job did not run).
bool runJoined(std::size_t stackSize, void* job);

}  // namespace ovrin::app
