#include "tokens.h"

#include "password.h"

#include <openssl/rand.h>

#include <stdexcept>
#include <strings.h>

namespace ovrin::demo {

std::string newToken() {
  std::string bytes(32, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("no random bytes for a token");
  }
  return toHex(bytes);
}

std::optional<std::string> bearerToken(const std::string& header) {
  static const std::string scheme = "bearer";
  if (header.size() <= scheme.size() || strncasecmp(header.c_str(), scheme.c_str(), scheme.size()) != 0) {
    return std::nullopt;
  }
  size_t start = scheme.size();
  if (header[start] != ' ') return std::nullopt;
  while (start < header.size() && header[start] == ' ') ++start;
  std::string token = header.substr(start);
  if (token.empty() || token.find_first_of(" \t") != std::string::npos) return std::nullopt;
  return token;
}

std::string TokenStore::issue() {
  std::string token = newToken();
  std::lock_guard lock(mutex_);
  tokens_.insert(token);
  return token;
}

bool TokenStore::valid(const std::string& token) const {
  std::lock_guard lock(mutex_);
  return tokens_.count(token) > 0;
}

}  // namespace ovrin::demo
