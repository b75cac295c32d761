#include "platform/common/bridge_key.h"

#include "primitives/primitives.h"

namespace ovrin::platform {

namespace {
constexpr std::size_t kKeyBytes = 16;
}  // namespace

std::string bridgeKey(const RandomRead& read) {
  std::string bytes(kKeyBytes, '\0');
  primitives::fillFrom(read, reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
  return primitives::hex(bytes);
}

std::string bridgeKey() { return primitives::hex(primitives::randomBytes(kKeyBytes)); }

}  // namespace ovrin::platform
