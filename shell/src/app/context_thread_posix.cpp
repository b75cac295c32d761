/*
 * Starts a pthread with the requested stack size, runs the job on it and joins it before
 * returning.
 */
#include <pthread.h>

#include "app/joined_thread.h"

namespace ovrin::app {

bool runJoined(std::size_t stackSize, void* job) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  // A refused stack size stops the chain before pthread_create, so the job cannot run on a
  // default-sized stack.
  bool started = pthread_attr_setstacksize(&attr, stackSize) == 0 &&
                 pthread_create(
                     &thread, &attr,
                     [](void* data) -> void* {
                       runJob(data);
                       return nullptr;
                     },
                     job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return false;
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace ovrin::app
