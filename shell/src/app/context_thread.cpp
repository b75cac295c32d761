#include "app/context_thread.h"

#include <pthread.h>

namespace ovrin::app {
namespace {

struct Job {
  const std::function<void()>* body;
  bool threw = false;
};

void* runJob(void* data) {
  auto* job = static_cast<Job*>(data);
  try {
    (*job->body)();
  } catch (...) {
    job->threw = true;
  }
  return nullptr;
}

}  // namespace

ThreadOutcome runOnThread(std::size_t stackSize, const std::function<void()>& body) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return ThreadOutcome::CannotCreate;
  Job job{&body};
  pthread_t thread;
  bool started = pthread_attr_setstacksize(&attr, stackSize) == 0 && pthread_create(&thread, &attr, runJob, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return ThreadOutcome::CannotCreate;
  pthread_join(thread, nullptr);
  return job.threw ? ThreadOutcome::Threw : ThreadOutcome::Done;
}

}  // namespace ovrin::app
