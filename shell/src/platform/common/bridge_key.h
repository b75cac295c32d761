// The script bridge's per-process key: 16 bytes from the system's cryptographic random
// source, written as 32 lower-case hex digits.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace ovrin::platform {

// Reads up to `size` random bytes into `out`; returns how many it read, or -1 with errno set
// (getrandom's contract).
using RandomRead = std::function<long(unsigned char* out, std::size_t size)>;

// A fresh key from the system's random source (getrandom on Linux, the nonces' source on Windows).
std::string bridgeKey();

// The same from `read`. Short reads are continued and an interrupted read is repeated; any
// other failure, or a read that makes no progress, throws std::system_error rather than loop
// or hand out a key that is not random.
std::string bridgeKey(const RandomRead& read);

}  // namespace ovrin::platform
