// The asset catalogue: the pages' static export compiled into the executable, one Brotli
// stream per absolute URL path, with the content-security-policy hash sources computed at
// build time. The data is a constant table emitted by the catalogue generator; this class is
// the read-only view over it that the request handler uses.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ovrin::catalogue {

// One file of the export.
struct Entry {
  std::string_view key;     // absolute URL path, "/" + relative path, e.g. "/devices/index.html"
  std::string_view stream;  // the file's bytes as one Brotli stream; equal files share one stream
  std::span<const std::string_view> documentHashes;  // "'sha256-…'" of each inline script, documents only
};

class Catalogue {
 public:
  // `entries` must be sorted by key (byte order) without duplicates, which the generator
  // guarantees; anything else is a build fault and throws std::invalid_argument. Both spans
  // must outlive the catalogue.
  Catalogue(std::span<const Entry> entries, std::span<const std::string_view> scriptHashes);

  // The entry stored under exactly `key`, or nullptr.
  const Entry* find(std::string_view key) const noexcept;

  // The file's bytes, decompressed into a fresh buffer. Absent when there is no such key or
  // when its stream does not decompress cleanly.
  std::optional<std::string> lookup(std::string_view key) const;

  // The script hash list followed by the key's own document hash list.
  std::vector<std::string_view> hashSources(std::string_view key) const;

  std::span<const Entry> entries() const noexcept { return entries_; }
  std::span<const std::string_view> scriptHashes() const noexcept { return scriptHashes_; }

 private:
  std::span<const Entry> entries_;
  std::span<const std::string_view> scriptHashes_;
};

// Decodes one whole Brotli stream. The output buffer starts at the compressed length and
// grows as needed. Absent on a corrupt or truncated stream, or trailing bytes after it.
std::optional<std::string> decompress(std::string_view stream);

// The catalogue built from the pages' export (generated at build time, target ovrin_catalogue).
const Catalogue& embedded();

}  // namespace ovrin::catalogue
