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

// Replaces every style and script nonce placeholder in `document` with its own fresh nonce
// (one scan for both), and adds to the configured `policy`: in "script-src" the script nonces
// and `hashSources` (script hash list first, then the document's own), in "style-src" the
// style nonces, each preceded by 'self' if missing. A directive is created when missing and
// something must go in it; one that gets nothing is left as configured.
CompletedDocument completePolicy(std::string_view policy, std::string document,
                                 std::span<const std::string_view> hashSources,
                                 const NonceSource& nonce);
CompletedDocument completePolicy(std::string_view policy, std::string document,
                                 std::span<const std::string_view> hashSources);

}  // namespace ovrin::serving
