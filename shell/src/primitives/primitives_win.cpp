// Windows: random bytes from ProcessPrng (else BCryptGenRandom), SHA-256 from the system's
// CNG, Base64 from CryptoAPI. The Windows build has no GLib.
#include "primitives/primitives.h"

#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include <stdexcept>
#include <system_error>

namespace ovrin::primitives {

namespace {

// ProcessPrng (bcryptprimitives.dll, Windows 10 and later) is the system's own generator and
// cannot fail. It has no import library in mingw-w64, so it is looked up once; where the DLL
// lacks it (older systems, Wine), BCryptGenRandom with the system-preferred generator reads
// the same source through the documented API.
using ProcessPrngFn = BOOL(WINAPI*)(PBYTE, SIZE_T);

ProcessPrngFn processPrng() {
  static const ProcessPrngFn fn = [] {
    HMODULE module = LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return module ? reinterpret_cast<ProcessPrngFn>(reinterpret_cast<void*>(GetProcAddress(module, "ProcessPrng")))
                  : nullptr;
  }();
  return fn;
}

}  // namespace

void fillRandom(unsigned char* out, std::size_t size) {
  if (size == 0) return;
  if (ProcessPrngFn prng = processPrng(); prng && prng(out, size)) return;
  NTSTATUS status = BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0) throw std::system_error(static_cast<int>(status), std::system_category(), "BCryptGenRandom");
}

std::string sha256(std::string_view data) {
  std::string digest(32, '\0');
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) >= 0 &&
            BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) >= 0 &&
            BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                           static_cast<ULONG>(data.size()), 0) >= 0 &&
            BCryptFinishHash(hash, reinterpret_cast<PUCHAR>(digest.data()), static_cast<ULONG>(digest.size()), 0) >= 0;
  if (hash) BCryptDestroyHash(hash);
  if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!ok) throw std::runtime_error("SHA-256 through BCrypt failed");
  return digest;
}

std::string base64(std::string_view bytes) {
  if (bytes.empty()) return {};
  const auto* in = reinterpret_cast<const BYTE*>(bytes.data());
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  DWORD length = 0;  // first the size asked for, the terminating NUL included
  if (!CryptBinaryToStringA(in, static_cast<DWORD>(bytes.size()), flags, nullptr, &length)) {
    throw std::runtime_error("Base64 through CryptoAPI failed");
  }
  std::string text(length, '\0');
  if (!CryptBinaryToStringA(in, static_cast<DWORD>(bytes.size()), flags, text.data(), &length)) {
    throw std::runtime_error("Base64 through CryptoAPI failed");
  }
  text.resize(length);  // now the characters written, without the NUL
  return text;
}

}  // namespace ovrin::primitives
