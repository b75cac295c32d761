// Helpers shared by the core tests. Hashing here uses OpenSSL (the system's BCrypt on
// Windows), independently of the generator's GLib-based hashing, so a fault in one is not
// mirrored by the other.
#pragma once

#include <brotli/encode.h>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>
#else
#include <openssl/evp.h>
#include <openssl/sha.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.h"

namespace ovrin::test {

inline std::string hashSourceOf(std::string_view bytes) {
#ifdef _WIN32
  unsigned char digest[32] = {};
  BCRYPT_ALG_HANDLE sha256 = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  BCryptOpenAlgorithmProvider(&sha256, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  BCryptCreateHash(sha256, &hash, nullptr, 0, nullptr, 0, 0);
  BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), static_cast<ULONG>(bytes.size()), 0);
  BCryptFinishHash(hash, digest, sizeof digest, 0);
  BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(sha256, 0);
  char base64[64] = {};
  DWORD n = sizeof base64;
  CryptBinaryToStringA(digest, sizeof digest, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, base64, &n);
  return "'sha256-" + std::string(base64, n) + "'";
#else
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char base64[64] = {};
  int n = EVP_EncodeBlock(base64, digest, sizeof digest);
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64), static_cast<size_t>(n)) + "'";
#endif
}

inline std::string brotli(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                        reinterpret_cast<const uint8_t*>(bytes.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// A catalogue of a few files for one test, holding its own bytes: each file is stored as the
// Brotli stream of its text or, when broken, as that stream cut short, which does not decode.
struct File {
  std::string key;  // files come sorted by key
  std::string text;
  bool broken = false;
};

class SmallCatalogue {
 public:
  explicit SmallCatalogue(std::vector<File> files, std::vector<std::string_view> scriptHashes = {})
      : files_(std::move(files)), scriptHashes_(std::move(scriptHashes)) {
    for (const File& f : files_) {
      std::string stream = brotli(f.text);
      streams_.push_back(f.broken ? stream.substr(0, stream.size() - 2) : stream);
    }
    for (size_t i = 0; i < files_.size(); ++i) entries_.push_back({files_[i].key, streams_[i], {}});
    catalogue_ = catalogue::Catalogue(entries_, scriptHashes_);
  }
  SmallCatalogue(const SmallCatalogue&) = delete;
  SmallCatalogue& operator=(const SmallCatalogue&) = delete;

  const catalogue::Catalogue& operator*() const { return catalogue_; }
  const std::string& stream(size_t i) const { return streams_[i]; }

 private:
  std::vector<File> files_;
  std::vector<std::string_view> scriptHashes_;
  std::vector<std::string> streams_;
  std::vector<catalogue::Entry> entries_;
  catalogue::Catalogue catalogue_{{}, {}};
};

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every regular file of an export folder by catalogue key: all of them, whatever their names.
inline std::map<std::string, std::string> exportFiles(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    files["/" + std::filesystem::relative(entry.path(), root).generic_string()] = readFile(entry.path());
  }
  return files;
}

// Removes every ` nonce="<style placeholder>"` the generator spliced in.
inline std::string withoutPlaceholders(std::string html, std::string_view placeholder) {
  std::string attribute = " nonce=\"" + std::string(placeholder) + "\"";
  for (size_t at; (at = html.find(attribute)) != std::string::npos;) html.erase(at, attribute.size());
  return html;
}

inline std::string header(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  auto it = std::find_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == name; });
  return it == headers.end() ? std::string() : it->second;
}

}  // namespace ovrin::test
