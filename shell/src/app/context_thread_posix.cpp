#include <pthread.h>

#include "app/joined_thread.h"

namespace ovrin::app {

bool runJoined(std::size_t stackSize, void (*entry)(void*), void* data) {
  struct Start {
    void (*entry)(void*);
    void* data;
  } start{entry, data};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  bool started = pthread_attr_setstacksize(&attr, stackSize) == 0 &&
                 pthread_create(
                     &thread, &attr,
                     [](void* s) -> void* {
                       static_cast<Start*>(s)->entry(static_cast<Start*>(s)->data);
                       return nullptr;
                     },
                     &start) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return false;
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace ovrin::app
