// What the catalogue generator does to one HTML document before it is stored.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ovrin::catalogue_gen {

struct ProcessedDocument {
  std::string html;                       // the document with style nonce placeholders spliced in
  std::vector<std::string> scriptHashes;  // hash source of each non-empty inline script, document order
};

// Parses `html` with gumbo; gives every style element without a nonce attribute the style
// nonce placeholder as its nonce (spliced into the original bytes right after "<style", so
// nothing else of the document changes), and hashes the text of every script element that
// has no src attribute and non-empty text.
ProcessedDocument processDocument(std::string_view html);

// "'sha256-" + Base64(SHA-256(bytes)) + "'".
std::string hashSource(std::string_view bytes);

}  // namespace ovrin::catalogue_gen
