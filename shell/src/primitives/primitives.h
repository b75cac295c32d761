// The byte-level primitives every program of the project shares: random bytes from the
// system's cryptographic source, SHA-256, and hex, Base64 and base64url text. Strings hold raw
// bytes. One implementation per system: primitives_posix.cpp (getrandom, GLib) and
// primitives_win.cpp (ProcessPrng, CNG, CryptoAPI); the text forms in primitives.cpp.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ovrin::primitives {

// Fills `out` with `size` bytes from the system's cryptographic random source (getrandom on
// Linux; ProcessPrng on Windows, else BCryptGenRandom with the system-preferred generator).
// Throws std::system_error when the source fails: predictable bytes are never handed out.
void fillRandom(unsigned char* out, std::size_t size);

// `count` bytes from the same source.
std::string randomBytes(std::size_t count);

// Reads up to `size` random bytes into `out`; returns how many it read, or -1 with errno set
// (getrandom's contract).
using RandomRead = std::function<long(unsigned char* out, std::size_t size)>;

// Fills `out` from `read`. Short reads are continued and an interrupted read is repeated; any
// other failure, or a read that makes no progress, throws std::system_error rather than loop
// or leave part of `out` unfilled.
void fillFrom(const RandomRead& read, unsigned char* out, std::size_t size);

// The SHA-256 digest of `data`: 32 bytes. Throws std::runtime_error when the system's library
// fails (it does not on valid input).
std::string sha256(std::string_view data);

// Lower-case hex, two digits per byte.
std::string hex(std::string_view bytes);

// The bytes a hex text stands for (either case); none when its length is odd or it holds
// anything but hex digits.
std::optional<std::string> fromHex(std::string_view text);

// Base64 with the standard alphabet and '=' padding (RFC 4648 section 4).
std::string base64(std::string_view bytes);

// base64url: the URL- and file-name-safe alphabet, without padding (RFC 4648 section 5).
std::string base64url(std::string_view bytes);

}  // namespace ovrin::primitives
