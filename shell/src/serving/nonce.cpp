#include "serving/nonce.h"

#include <cstdint>
#include <cstring>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <sys/random.h>

#include <cerrno>
#endif

namespace ovrin::serving {

#ifdef _WIN32
// ProcessPrng (bcryptprimitives.dll, Windows 10 and later) is the system's own generator and
// cannot fail. It has no import library in mingw-w64, so it is looked up once; where the DLL
// lacks it (older systems, Wine), BCryptGenRandom with the system-preferred generator reads
// the same source through the documented API.
namespace {
using ProcessPrngFn = BOOL(WINAPI*)(PBYTE, SIZE_T);

ProcessPrngFn processPrng() {
  static const ProcessPrngFn fn = [] {
    HMODULE module = LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return module ? reinterpret_cast<ProcessPrngFn>(reinterpret_cast<void*>(GetProcAddress(module, "ProcessPrng")))
                  : nullptr;
  }();
  return fn;
}
}  // namespace

void fillRandom(unsigned char* bytes, size_t size) {
  if (ProcessPrngFn prng = processPrng(); prng && prng(bytes, size)) return;
  NTSTATUS status = BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0) throw std::system_error(static_cast<int>(status), std::system_category(), "BCryptGenRandom");
}
#else
void fillRandom(unsigned char* bytes, size_t size) {
  size_t filled = 0;
  while (filled < size) {
    ssize_t n = getrandom(bytes + filled, size - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<size_t>(n);
  }
}
#endif

std::string freshNonce() {
  unsigned char bytes[8];
  fillRandom(bytes, sizeof bytes);
  uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  return std::to_string(value);
}

}  // namespace ovrin::serving
