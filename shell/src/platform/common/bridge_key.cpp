#include "platform/common/bridge_key.h"

#ifdef _WIN32
#include "serving/nonce.h"
#else
#include <sys/random.h>
#endif

#include <cerrno>
#include <system_error>

namespace ovrin::platform {

std::string bridgeKey(const RandomRead& read) {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    long n = read(bytes + filled, sizeof bytes - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    if (n == 0) throw std::system_error(EIO, std::generic_category(), "getrandom gave no bytes");
    filled += static_cast<std::size_t>(n);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string key;
  key.reserve(2 * sizeof bytes);
  for (unsigned char b : bytes) {
    key += hex[b >> 4];
    key += hex[b & 15];
  }
  return key;
}

#ifdef _WIN32
// The nonces' source (ProcessPrng, else BCryptGenRandom); it fills the whole buffer or throws.
std::string bridgeKey() {
  return bridgeKey([](unsigned char* out, std::size_t size) {
    serving::fillRandom(out, size);
    return static_cast<long>(size);
  });
}
#else
std::string bridgeKey() {
  return bridgeKey([](unsigned char* out, std::size_t size) { return static_cast<long>(getrandom(out, size, 0)); });
}
#endif

}  // namespace ovrin::platform
