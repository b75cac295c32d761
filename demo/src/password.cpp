/*
 * Derives salted password hashes, checks candidates against them, and converts the stored form to
 * and from JSON. A check repeats the derivation with the salt and iteration count kept beside the
 * hash, so the three must stay together. Salt and hash are raw bytes in memory and hex only in the
 * JSON.
 */
#include "password.h"

#include "crypto.h"

namespace ovrin::demo {

PasswordHash hashPassword(const std::string& password, const std::string& salt, int iterations) {
  return PasswordHash{salt, crypto::pbkdf2Sha256(password, salt, iterations, 32), iterations};
}

PasswordHash hashPasswordWithNewSalt(const std::string& password, int iterations) {
  return hashPassword(password, crypto::randomBytes(16), iterations);
}

bool verifyPassword(const PasswordHash& stored, const std::string& candidate) {
  // Tested before the derivation, so a default-constructed value, with an empty hash and 0
  // iterations, matches no password.
  if (stored.hash.size() != 32 || stored.iterations <= 0) return false;
  PasswordHash derived = hashPassword(candidate, stored.salt, stored.iterations);
  return crypto::equalInConstantTime(derived.hash, stored.hash);
}

std::string toHex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type keeps bytes from 0x80 up from giving a negative index; 0xAB splits into 10
  // and 11, written "ab".
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0xf]);
  }
  return out;
}

std::optional<std::string> fromHex(const std::string& hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Both digits are 0 to 15 here, so the result fits one byte: "3F" gives 3 * 16 + 15 = 63.
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

std::optional<PasswordHash> passwordFromJson(const nlohmann::json& j) {
  // The object test comes first because value() throws on other JSON types; a missing scheme reads
  // as empty and is refused.
  if (!j.is_object() || j.value("scheme", "") != "pbkdf2-sha256") return std::nullopt;
  if (!j.contains("iterations") || !j["iterations"].is_number_integer()) return std::nullopt;
  if (!j.contains("salt") || !j["salt"].is_string() || !j.contains("hash") || !j["hash"].is_string()) {
    return std::nullopt;
  }
  int iterations = j["iterations"].get<int>();
  auto salt = fromHex(j["salt"].get<std::string>());
  auto hash = fromHex(j["hash"].get<std::string>());
  // A weak work factor or an empty salt in the data file is refused rather than quietly accepted.
  if (iterations < 1000 || !salt || salt->empty() || !hash || hash->size() != 32) return std::nullopt;
  return PasswordHash{*salt, *hash, iterations};
}

nlohmann::json passwordToJson(const PasswordHash& p) {
  return {{"scheme", "pbkdf2-sha256"}, {"iterations", p.iterations}, {"salt", toHex(p.salt)}, {"hash", toHex(p.hash)}};
}

}  // namespace ovrin::demo
