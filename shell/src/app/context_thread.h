// The start-up's context thread: one short-lived thread with a stack of a given size, joined
// before anything else happens on the main thread.
#pragma once

#include <cstddef>
#include <functional>

namespace ovrin::app {

// The context thread's stack: the context is built in straight-line code whose only
// constraint is stack depth.
inline constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

enum class ThreadOutcome {
  Done,          // body ran to its end
  CannotCreate,  // no thread with that stack could be started; body did not run
  Threw,         // body ended with an exception
};

// Runs body on a new thread with a stack of stackSize bytes and waits for it to end. Whatever
// body produces it hands back through its captures; the thread is gone when this returns.
ThreadOutcome runOnThread(std::size_t stackSize, const std::function<void()>& body);

}  // namespace ovrin::app
