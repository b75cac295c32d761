/*
 * Finds compressed files by URL path in a sorted table and unpacks them on demand. The constructor
 * checks the order that the binary search in find depends on; lookup and hashSources both go
 * through find, and lookup passes the entry's stream to decompress. Nothing is cached, so each
 * successful lookup decodes the stream again into a new string.
 */
#include "catalogue/catalogue.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace ovrin::catalogue {

Catalogue::Catalogue(std::span<const Entry> entries, std::span<const std::string_view> scriptHashes)
    : entries_(entries), scriptHashes_(scriptHashes) {
  for (size_t i = 1; i < entries_.size(); ++i) {
    // The strict comparison rejects duplicates as well as disorder: "/a" followed by "/a" throws.
    // Empty and single-entry tables skip the loop and pass.
    if (!(entries_[i - 1].key < entries_[i].key)) {
      throw std::invalid_argument("catalogue entries are not strictly sorted by key at " +
                                  std::string(entries_[i].key));
    }
  }
}

const Entry* Catalogue::find(std::string_view key) const noexcept {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, std::string_view k) { return e.key < k; });
  // lower_bound may stop at a later key, so equality is checked too.
  return it != entries_.end() && it->key == key ? &*it : nullptr;
}

std::optional<std::string> Catalogue::lookup(std::string_view key) const {
  const Entry* entry = find(key);
  if (entry == nullptr) return std::nullopt;
  return decompress(entry->stream);
}

std::vector<std::string_view> Catalogue::hashSources(std::string_view key) const {
  std::vector<std::string_view> out(scriptHashes_.begin(), scriptHashes_.end());
  // An unknown key still yields the shared script hashes.
  if (const Entry* entry = find(key)) {
    out.insert(out.end(), entry->documentHashes.begin(), entry->documentHashes.end());
  }
  return out;
}

std::optional<std::string> decompress(std::string_view stream) {
  struct Free {
    void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
  };
  std::unique_ptr<BrotliDecoderState, Free> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;

  std::string out;
  // The floor of 64 keeps the doubling below effective: a size of 0 would stay 0.
  out.resize(std::max<size_t>(stream.size(), 64));
  size_t availableIn = stream.size();
  auto* nextIn = reinterpret_cast<const uint8_t*>(stream.data());
  size_t written = 0;
  for (;;) {
    size_t availableOut = out.size() - written;
    auto* nextOut = reinterpret_cast<uint8_t*>(out.data() + written);
    BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state.get(), &availableIn, &nextIn, &availableOut, &nextOut, nullptr);
    // The total so far, not this round's share: a 128-byte buffer with 28 bytes left gives 100,
    // where the next round continues.
    written = out.size() - availableOut;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the entry is not what the generator wrote.
        if (availableIn != 0) return std::nullopt;
        out.resize(written);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        // Growing may move the buffer, so nextOut is recomputed at the top of each round.
        out.resize(out.size() * 2);
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated: all input was already given
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

}  // namespace ovrin::catalogue
