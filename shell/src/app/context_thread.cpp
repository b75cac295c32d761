/*
 * Runs a callable on a new thread with a chosen stack size and blocks until it ends, using
 * CreateThread on Windows and pthreads elsewhere. Both versions hand the thread a pointer to a Job
 * on the caller's stack, so the wait must come before the return. The outcome is read from that
 * Job only after the wait.
 */
#include "app/context_thread.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace ovrin::app {
namespace {

struct Job {
  const std::function<void()>* body;
  bool threw = false;
};

void runJob(Job& job) {
  try {
    (*job.body)();
  } catch (...) {
    // An exception leaving the thread's entry function would end the process, so it becomes a flag
    // here; its type and message are dropped.
    job.threw = true;
  }
}

}  // namespace

#ifdef _WIN32
// CreateThread takes the stack size as a SIZE_T reservation; the C runtime's _beginthreadex
// (and so winpthreads) would cut it to 32 bits, turning an impossible size into the default.
ThreadOutcome runOnThread(std::size_t stackSize, const std::function<void()>& body) {
  Job job{&body};
  HANDLE thread = CreateThread(
      nullptr, stackSize,
      [](LPVOID data) -> DWORD {
        runJob(*static_cast<Job*>(data));
        return 0;
      },
      &job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) return ThreadOutcome::CannotCreate;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return job.threw ? ThreadOutcome::Threw : ThreadOutcome::Done;
}
#else
ThreadOutcome runOnThread(std::size_t stackSize, const std::function<void()>& body) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return ThreadOutcome::CannotCreate;
  Job job{&body};
  pthread_t thread;
  // A refused stack size stops the chain here, so body never runs on a default-sized stack.
  bool started = pthread_attr_setstacksize(&attr, stackSize) == 0 &&
                 pthread_create(
                     &thread, &attr,
                     [](void* data) -> void* {
                       runJob(*static_cast<Job*>(data));
                       return nullptr;
                     },
                     &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return ThreadOutcome::CannotCreate;
  pthread_join(thread, nullptr);
  return job.threw ? ThreadOutcome::Threw : ThreadOutcome::Done;
}
#endif

}  // namespace ovrin::app
