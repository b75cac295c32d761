/*
 * Carries a function and an exception flag through one joined thread and turns the result into a
 * ThreadOutcome.
 */
#include "app/context_thread.h"

#include "app/joined_thread.h"

namespace ovrin::app {
namespace {

struct Job {
  const std::function<void()>* body;
  bool threw = false;
};

}  // namespace

void runJob(void* data) {
  Job& job = *static_cast<Job*>(data);
  try {
    (*job.body)();
  } catch (...) {
    // An exception escaping the thread's entry function would end the process.
    job.threw = true;
  }
}

ThreadOutcome runOnThread(std::size_t stackSize, const std::function<void()>& body) {
  Job job{&body};
  if (!runJoined(stackSize, &job)) return ThreadOutcome::CannotCreate;
  return job.threw ? ThreadOutcome::Threw : ThreadOutcome::Done;
}

}  // namespace ovrin::app
