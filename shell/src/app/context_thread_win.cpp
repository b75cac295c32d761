#include <windows.h>

#include "app/joined_thread.h"

namespace ovrin::app {

// CreateThread takes the stack size as a SIZE_T reservation; the C runtime's _beginthreadex
// (and so winpthreads) would cut it to 32 bits, turning an impossible size into the default.
bool runJoined(std::size_t stackSize, void* job) {
  HANDLE thread = CreateThread(
      nullptr, stackSize,
      [](LPVOID data) -> DWORD {
        runJob(data);
        return 0;
      },
      job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) return false;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return true;
}

}  // namespace ovrin::app
