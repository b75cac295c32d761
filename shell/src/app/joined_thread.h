// The system's half of the context thread: context_thread_posix.cpp and context_thread_win.cpp
// each start and join a thread with their system's call.
#pragma once

#include <cstddef>

namespace ovrin::app {

// Runs entry(data) on a new thread with a stack of stackSize bytes and waits for it to end;
// false when no such thread could be started (entry did not run). entry must not throw.
bool runJoined(std::size_t stackSize, void (*entry)(void*), void* data);

}  // namespace ovrin::app
