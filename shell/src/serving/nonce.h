// Style and script nonces for the content security policy.
#pragma once

#include <string>

namespace ovrin::serving {

// A fresh nonce: 8 bytes from the system's cryptographic random source
// (primitives::fillRandom), read as an unsigned 64-bit integer in the machine's byte order,
// written in decimal. Throws std::system_error when the random source fails; a predictable
// nonce is never returned.
std::string freshNonce();

}  // namespace ovrin::serving
