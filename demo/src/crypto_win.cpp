// The demo's keyed primitives on Windows, from the system's CNG (bcrypt.dll): no OpenSSL build
// is needed for the cross-built ovrin-demo.exe.
#include "crypto.h"

#include <windows.h>
#include <bcrypt.h>

#include <stdexcept>

namespace ovrin::demo::crypto {

namespace {

PUCHAR bytes(const std::string& s) { return reinterpret_cast<PUCHAR>(const_cast<char*>(s.data())); }
PUCHAR bytes(std::string& s) { return reinterpret_cast<PUCHAR>(s.data()); }

void check(NTSTATUS status, const char* what) {
  if (!BCRYPT_SUCCESS(status)) throw std::runtime_error(what);
}

// An algorithm provider for SHA-256 in HMAC mode, closed when it goes out of scope.
class HmacSha256Provider {
 public:
  HmacSha256Provider() {
    check(BCryptOpenAlgorithmProvider(&handle_, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG),
          "cannot open the HMAC-SHA256 provider");
  }
  ~HmacSha256Provider() { BCryptCloseAlgorithmProvider(handle_, 0); }
  HmacSha256Provider(const HmacSha256Provider&) = delete;
  HmacSha256Provider& operator=(const HmacSha256Provider&) = delete;
  BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

}  // namespace

std::string pbkdf2Sha256(const std::string& password, const std::string& salt, int iterations, std::size_t length) {
  if (iterations <= 0) throw std::runtime_error("PBKDF2 needs at least one iteration");
  HmacSha256Provider provider;
  std::string out(length, '\0');
  check(BCryptDeriveKeyPBKDF2(provider.get(), bytes(password), static_cast<ULONG>(password.size()), bytes(salt),
                              static_cast<ULONG>(salt.size()), static_cast<ULONGLONG>(iterations), bytes(out),
                              static_cast<ULONG>(out.size()), 0),
        "PBKDF2 failed");
  return out;
}

std::string hmacSha256(const std::string& key, const std::string& data) {
  HmacSha256Provider provider;
  BCRYPT_HASH_HANDLE hash = nullptr;
  check(BCryptCreateHash(provider.get(), &hash, nullptr, 0, bytes(key), static_cast<ULONG>(key.size()), 0),
        "HMAC-SHA256 failed");
  std::string out(32, '\0');
  NTSTATUS status = BCryptHashData(hash, bytes(data), static_cast<ULONG>(data.size()), 0);
  if (BCRYPT_SUCCESS(status)) status = BCryptFinishHash(hash, bytes(out), static_cast<ULONG>(out.size()), 0);
  BCryptDestroyHash(hash);
  check(status, "HMAC-SHA256 failed");
  return out;
}

bool equalInConstantTime(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // Every byte is looked at whatever came before; volatile keeps the compiler from stopping early.
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

}  // namespace ovrin::demo::crypto
