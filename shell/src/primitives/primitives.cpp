/*
 * Holds the parts that need no system call of their own: the retry loop for random reads, and the
 * text forms of raw bytes. randomBytes and base64url build on fillRandom and base64, which each
 * system implements separately. Nothing is shared between calls, so they can come in any order.
 */
#include "primitives/primitives.h"

#include <cerrno>
#include <system_error>

namespace ovrin::primitives {

void fillFrom(const RandomRead& read, unsigned char* out, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    long n = read(out + filled, size - filled);
    if (n < 0) {
      // An interrupted read delivered nothing, so the same request is repeated with filled
      // unchanged.
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    // Zero bytes would loop forever, and errno is not set for it, hence the fixed EIO.
    if (n == 0) throw std::system_error(EIO, std::generic_category(), "getrandom gave no bytes");
    filled += static_cast<std::size_t>(n);
  }
}

std::string randomBytes(std::size_t count) {
  std::string out(count, '\0');
  fillRandom(reinterpret_cast<unsigned char*>(out.data()), out.size());
  return out;
}

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  // Unsigned matters: a negative char would index before the table. 0xAF gives "af".
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::optional<std::string> fromHex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    // The even length checked above keeps i + 1 in range; "4F" becomes 4 * 16 + 15 = 79.
    int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

// The system library's Base64 with the two characters of the URL-safe alphabet put in and the
// padding dropped: the same six-bit groups, so one encoder serves both forms.
std::string base64url(std::string_view bytes) {
  std::string out = base64(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return out;
}

}  // namespace ovrin::primitives
