/*
 * Derives keys, computes keyed hashes and compares byte strings through OpenSSL. The functions
 * share no state, and a failed library call surfaces as std::runtime_error.
 */
#include "crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace ovrin::demo::crypto {

namespace {
const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }
}  // namespace

std::string pbkdf2Sha256(const std::string& password, const std::string& salt, int iterations, std::size_t length) {
  std::string out(length, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), bytes(salt), static_cast<int>(salt.size()),
                        iterations, EVP_sha256(), static_cast<int>(out.size()), bytes(out)) != 1) {
    throw std::runtime_error("PBKDF2 failed");
  }
  return out;
}

std::string hmacSha256(const std::string& key, const std::string& data) {
  // HMAC writes up to EVP_MAX_MD_SIZE bytes, so the buffer starts at that size and is then cut to
  // the reported length, 32 for SHA-256.
  std::string out(EVP_MAX_MD_SIZE, '\0');
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes(data), data.size(), bytes(out), &length)) {
    throw std::runtime_error("HMAC-SHA256 failed");
  }
  out.resize(length);
  return out;
}

bool equalInConstantTime(const std::string& a, const std::string& b) {
  // CRYPTO_memcmp takes one length for both sides, so the sizes must agree first; unequal sizes
  // return false at once.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace ovrin::demo::crypto
