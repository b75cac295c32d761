#include "serving/utf8.h"

#include <cstdint>
#include <cstring>

namespace ovrin::serving {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence starting at s[i] (1..4), or 0 if it is invalid; `bad` is then
// the length of the maximal invalid subpart to replace by one U+FFFD (Unicode 3.9, D93b).
size_t sequenceAt(const unsigned char* s, size_t n, size_t i, size_t& bad) noexcept {
  unsigned char c = s[i];
  bad = 1;
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (size_t k = 1; k < len; ++k) {
    if (i + k >= n) return 0;
    unsigned char b = s[i + k];
    unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return 0;
    bad = k + 1;
  }
  return len;
}

}  // namespace

size_t validUtf8Prefix(std::string_view bytes) noexcept {
  auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size(), i = 0;
  while (i < n) {
    // Most of a page is ASCII: step over it eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, s + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    size_t bad;
    size_t len = sequenceAt(s, n, i, bad);
    if (len == 0) return i;
    i += len;
  }
  return n;
}

std::string toValidUtf8(std::string bytes) {
  size_t valid = validUtf8Prefix(bytes);
  if (valid == bytes.size()) return bytes;
  auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  std::string out;
  out.reserve(n + 16);
  out.append(bytes, 0, valid);
  size_t i = valid;
  while (i < n) {
    size_t bad;
    size_t len = sequenceAt(s, n, i, bad);
    if (len == 0) {
      out += kReplacement;
      i += bad;
    } else {
      out.append(bytes, i, len);
      i += len;
    }
  }
  return out;
}

}  // namespace ovrin::serving
