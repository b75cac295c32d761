/*
 * Draws eight random bytes and prints them as one decimal number of at most 20 digits.
 */
#include "serving/nonce.h"

#include <cstdint>
#include <cstring>

#include "primitives/primitives.h"

namespace ovrin::serving {

std::string freshNonce() {
  unsigned char bytes[8];
  primitives::fillRandom(bytes, sizeof bytes);
  uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  return std::to_string(value);
}

}  // namespace ovrin::serving
