/*
 * Turns passwords into salted PBKDF2 records, checks candidates against them and converts records
 * to and from JSON. Creating and checking both go through hashPassword, so the two derivations
 * cannot drift apart. Salt and hash are raw bytes in memory and hex only in the JSON form.
 */
#include "password.h"

#include "crypto.h"
#include "primitives/primitives.h"

namespace ovrin::demo {

PasswordHash hashPassword(const std::string& password, const std::string& salt, int iterations) {
  return PasswordHash{salt, crypto::pbkdf2Sha256(password, salt, iterations, 32), iterations};
}

PasswordHash hashPasswordWithNewSalt(const std::string& password, int iterations) {
  return hashPassword(password, primitives::randomBytes(16), iterations);
}

bool verifyPassword(const PasswordHash& stored, const std::string& candidate) {
  // A default-constructed record has an empty hash and zero iterations, so it matches no password.
  if (stored.hash.size() != 32 || stored.iterations <= 0) return false;
  // The record's own salt and count are reused, so records made with different counts still
  // verify.
  PasswordHash derived = hashPassword(candidate, stored.salt, stored.iterations);
  return crypto::equalInConstantTime(derived.hash, stored.hash);
}

std::optional<PasswordHash> passwordFromJson(const nlohmann::json& j) {
  // The object test comes first because value() throws on other JSON types.
  if (!j.is_object() || j.value("scheme", "") != "pbkdf2-sha256") return std::nullopt;
  if (!j.contains("iterations") || !j["iterations"].is_number_integer()) return std::nullopt;
  if (!j.contains("salt") || !j["salt"].is_string() || !j.contains("hash") || !j["hash"].is_string()) {
    return std::nullopt;
  }
  int iterations = j["iterations"].get<int>();
  auto salt = primitives::fromHex(j["salt"].get<std::string>());
  auto hash = primitives::fromHex(j["hash"].get<std::string>());
  // A weak work factor or an empty salt in the data file is refused rather than quietly accepted.
  if (iterations < 1000 || !salt || salt->empty() || !hash || hash->size() != 32) return std::nullopt;
  return PasswordHash{*salt, *hash, iterations};
}

nlohmann::json passwordToJson(const PasswordHash& p) {
  return {{"scheme", "pbkdf2-sha256"}, {"iterations", p.iterations}, {"salt", primitives::hex(p.salt)}, {"hash", primitives::hex(p.hash)}};
}

}  // namespace ovrin::demo
