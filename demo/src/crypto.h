// The keyed primitives the demo back end needs beyond the shared ones (random bytes and hex are
// in primitives/primitives.h), behind one small interface so that the same password and token
// code runs on Linux (OpenSSL, crypto_openssl.cpp) and on Windows (the system's CNG,
// crypto_win.cpp). Strings hold raw bytes. Every function throws
// std::runtime_error when the platform's library fails; none of them fails on valid input.
#pragma once

#include <cstddef>
#include <string>

namespace ovrin::demo::crypto {

// PBKDF2 with HMAC-SHA256: `length` bytes derived from password and salt.
std::string pbkdf2Sha256(const std::string& password, const std::string& salt, int iterations, std::size_t length);

// HMAC-SHA256 of data under key: 32 bytes.
std::string hmacSha256(const std::string& key, const std::string& data);

// True when a and b hold the same bytes; for equal lengths the time taken does not depend on
// where the first difference lies.
bool equalInConstantTime(const std::string& a, const std::string& b);

}  // namespace ovrin::demo::crypto
