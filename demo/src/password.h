// Stored passwords: PBKDF2-HMAC-SHA256 with a random salt, never the password itself.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace ovrin::demo {

struct PasswordHash {
  std::string salt;  // raw bytes
  std::string hash;  // raw bytes, 32 of them
  int iterations = 0;
};

// Derives a hash for a password with a given salt (PBKDF2-HMAC-SHA256).
PasswordHash hashPassword(const std::string& password, const std::string& salt, int iterations);

// Derives a hash with a fresh random salt, for writing a new data file.
PasswordHash hashPasswordWithNewSalt(const std::string& password, int iterations = 120000);

// True when the candidate yields the stored hash; the comparison takes the same time
// wherever the first differing byte lies.
bool verifyPassword(const PasswordHash& stored, const std::string& candidate);

// The data file form: {"scheme": "pbkdf2-sha256", "iterations": N, "salt": hex, "hash": hex}.
// None for another scheme, a missing field, bad hex or fewer than 1000 iterations.
std::optional<PasswordHash> passwordFromJson(const nlohmann::json& j);
nlohmann::json passwordToJson(const PasswordHash& p);

}  // namespace ovrin::demo
