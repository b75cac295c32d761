// Helpers shared by the core tests. Hash sources are formed from the shared primitives, whose
// own suite checks them against published test vectors.
#pragma once

#include <brotli/encode.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.h"

#include "primitives/primitives.h"

namespace ovrin::test {

inline std::string hashSourceOf(std::string_view bytes) {
  return "'sha256-" + primitives::base64(primitives::sha256(bytes)) + "'";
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
