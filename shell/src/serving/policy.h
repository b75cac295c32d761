// Completing the content security policy for one served document.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace ovrin::serving {

struct CompletedDocument {
  std::string policy;  // the Content-Security-Policy header value
  std::string body;    // the document with every nonce placeholder replaced
};

using NonceSource = std::function<std::string()>;

// The document's hash sources: the catalogue's script hash list, then the document's own.
struct HashSources {
  std::span<const std::string_view> scripts;
  std::span<const std::string_view> document;
  bool empty() const { return scripts.empty() && document.empty(); }
};

// Replaces every style and script nonce placeholder in `document` with its own fresh nonce
// (one scan for both), and adds to the configured `policy`: in "script-src" the script nonces
// and the hash sources, in "style-src" the style nonces, each preceded by 'self' if missing.
// A directive is created (at the end) when missing and something must go in it; one that
// gets nothing keeps its configured sources. The policy is written with single spaces inside
// directives and "; " between them.
CompletedDocument completePolicy(std::string_view policy, std::string document, HashSources hashes,
                                 const NonceSource& nonce);
CompletedDocument completePolicy(std::string_view policy, std::string document, HashSources hashes);

// The same with one list of hash sources, already in order.
CompletedDocument completePolicy(std::string_view policy, std::string document,
                                 std::span<const std::string_view> hashSources, const NonceSource& nonce);

}  // namespace ovrin::serving
