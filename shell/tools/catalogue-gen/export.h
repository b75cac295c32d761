// Reading the pages' static export into catalogue form, and writing that as C++ source.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ovrin::catalogue_gen {

struct GeneratedEntry {
  std::string key;                          // "/" + relative path
  size_t value;                             // index into GeneratedCatalogue::values
  std::vector<std::string> documentHashes;  // documents (".html") only
};

struct GeneratedCatalogue {
  std::vector<GeneratedEntry> entries;   // sorted by key
  std::vector<std::string> values;       // distinct Brotli streams
  std::vector<std::string> scriptHashes; // one per ".js" file, in key order
  size_t rawBytes = 0;                   // sum of the stored files' sizes, per key
};

// Reads every regular file under `root` (dotfiles and dot-folders included), processes the
// documents, hashes the scripts and compresses each distinct content once at Brotli's highest
// quality. Throws std::runtime_error with a readable message on any fault (unreadable folder,
// anything but a regular file or folder in it, named in the message, a document that already
// holds a nonce placeholder, no entry document).
GeneratedCatalogue readExport(const std::filesystem::path& root);

// C++ source defining `const Catalogue& ovrin::catalogue::<function>()` over the catalogue.
std::string emitSource(const GeneratedCatalogue& catalogue, const std::string& function);

}  // namespace ovrin::catalogue_gen
