// The script bridge's per-process key: 16 bytes from the system's cryptographic random
// source, written as 32 lower-case hex digits.
#pragma once

#include <string>

#include "primitives/primitives.h"

namespace ovrin::platform {

using primitives::RandomRead;

// A fresh key from the system's random source (primitives::fillRandom).
std::string bridgeKey();

// The same from `read`, read as primitives::fillFrom reads: short reads are continued and an
// interrupted read is repeated; any other failure, or a read that makes no progress, throws
// std::system_error rather than loop or hand out a key that is not random.
std::string bridgeKey(const RandomRead& read);

}  // namespace ovrin::platform
