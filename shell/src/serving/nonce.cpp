#include "serving/nonce.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace ovrin::serving {

std::string freshNonce() {
  unsigned char bytes[8];
  size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<size_t>(n);
  }
  uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  return std::to_string(value);
}

}  // namespace ovrin::serving
