// The two nonce placeholder tokens. The catalogue generator writes the style token into every
// style element that has no nonce of its own; the request handler replaces each occurrence of
// either token with a fresh nonce on every response. Both sides must agree byte for byte, so
// the tokens live here and nowhere else. They are plain ASCII, start with a shared prefix (so
// the handler finds both in one scan) and are long and odd enough never to occur in a page.
#pragma once

#include <string_view>

namespace ovrin::catalogue {

inline constexpr std::string_view kPlaceholderPrefix = "x-ovrin-nonce-placeholder-";
inline constexpr std::string_view kStyleNoncePlaceholder = "x-ovrin-nonce-placeholder-style-5d1e9a7c";
inline constexpr std::string_view kScriptNoncePlaceholder = "x-ovrin-nonce-placeholder-script-b83f0462";

static_assert(kStyleNoncePlaceholder.starts_with(kPlaceholderPrefix));
static_assert(kScriptNoncePlaceholder.starts_with(kPlaceholderPrefix));

}  // namespace ovrin::catalogue
