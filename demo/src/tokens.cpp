/*
 * Signs an expiry and a random nonce with HMAC-SHA256 and later accepts a token by computing that
 * MAC again over the same text. Issuing and checking share mac(), so both have to sign exactly the
 * same bytes, the dot between the two fields included. The check goes from shape to MAC to clock.
 * Cutting the token out of a header is separate: what bearerToken() returns is unchecked until
 * valid() has seen it.
 */
#include "tokens.h"

#include "crypto.h"
#include "primitives/primitives.h"

#include <chrono>
#include <stdexcept>
#include <strings.h>

namespace ovrin::demo {

namespace {

constexpr std::size_t kNonceBytes = 16;

bool allLowerHex(const std::string& text, std::size_t first, std::size_t count) {
  for (std::size_t i = first; i < first + count; ++i) {
    char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> bearerToken(const std::string& header) {
  static const std::string scheme = "bearer";
  // The `<=` also turns away a bare "Bearer", so header[start] below has a character to read.
  if (header.size() <= scheme.size() || strncasecmp(header.c_str(), scheme.c_str(), scheme.size()) != 0) {
    return std::nullopt;
  }
  size_t start = scheme.size();
  if (header[start] != ' ') return std::nullopt;
  while (start < header.size() && header[start] == ' ') ++start;
  std::string token = header.substr(start);
  // Only spaces after the scheme leave an empty token; a trailing space or a second word is
  // refused too.
  if (token.empty() || token.find_first_of(" \t") != std::string::npos) return std::nullopt;
  return token;
}

TokenSigner::TokenSigner(std::string secret, Clock now) : secret_(std::move(secret)), now_(std::move(now)) {
  if (secret_.size() != kSecretBytes) throw std::invalid_argument("a token secret has 32 bytes");
}

std::int64_t TokenSigner::systemClock() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string TokenSigner::mac(const std::string& signedPart) const {
  return primitives::hex(crypto::hmacSha256(secret_, signedPart));
}

std::string TokenSigner::issue() const {
  std::string signedPart = std::to_string(now_() + kLifetimeSeconds) + "." + primitives::hex(primitives::randomBytes(kNonceBytes));
  return signedPart + "." + mac(signedPart);
}

bool TokenSigner::valid(const std::string& token) const {
  // Exactly "<digits>.<32 hex>.<64 hex>", lower-case hex as issued: one spelling per token.
  constexpr std::size_t kTail = 1 + 2 * kNonceBytes + 1 + 64;
  if (token.size() <= kTail || token.size() > kTail + 18) return false;
  // kTail is 1 + 32 + 1 + 64 = 98, so a 10-digit expiry makes 108 characters and puts the first
  // dot at index 10.
  std::size_t dot = token.size() - kTail;
  if (token[dot] != '.' || token[dot + 1 + 2 * kNonceBytes] != '.') return false;
  if (!allLowerHex(token, dot + 1, 2 * kNonceBytes) || !allLowerHex(token, dot + 2 + 2 * kNonceBytes, 64)) return false;
  std::int64_t expiry = 0;
  for (std::size_t i = 0; i < dot; ++i) {
    if (token[i] < '0' || token[i] > '9') return false;
    expiry = expiry * 10 + (token[i] - '0');  // at most 18 digits: cannot overflow
  }
  std::string signedPart = token.substr(0, dot + 1 + 2 * kNonceBytes);
  std::string expected = mac(signedPart);
  // Compared in a time that does not depend on where the first difference lies.
  if (!crypto::equalInConstantTime(expected, token.substr(token.size() - 64))) return false;
  // Strict: in the very second of its expiry a token is already invalid.
  return now_() < expiry;
}

}  // namespace ovrin::demo
