// Path resolution: which catalogue entry answers a request to the local origin.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "catalogue/catalogue.h"

namespace ovrin::serving {

// The request path as resolution uses it: `target` cut at the first "?" or "#", one trailing
// "/" removed, percent-decoded (invalid UTF-8 becomes U+FFFD; malformed escapes stay as
// they are), then "index.html" when empty, else without its one leading "/".
// "/devices/?x=1" → "devices", "/" → "index.html".
std::string requestPath(std::string_view target);

// "/" + `candidate`, with "/" and "\" both separating segments, empty and "." segments
// dropped and ".." segments kept (so such a key matches nothing).
std::string keyFor(std::string_view candidate);

// The catalogue keys tried for a request path, in order: the path itself, the path + ".html",
// the path + "/index.html", and the entry document "/index.html".
std::array<std::string, 4> candidateKeys(std::string_view path);

struct Resolved {
  std::string key;   // the catalogue key that answered
  std::string body;  // its decompressed bytes
  bool entryFallback = false;  // no candidate of the path itself answered: this is the entry document
};

// The first candidate of `path` whose entry exists and decompresses; absent only when even
// the entry document is missing or broken.
std::optional<Resolved> resolvePath(const catalogue::Catalogue& catalogue, std::string_view path);

}  // namespace ovrin::serving
