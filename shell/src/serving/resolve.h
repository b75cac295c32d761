// Path resolution: which catalogue entry answers a request to the local origin.
#pragma once

#include <functional>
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

// Which entry answers a request path.
struct Resolution {
  const catalogue::Entry* entry = nullptr;  // absent only when not even the entry document answers
  bool entryFallback = false;  // no candidate of the path itself answered: this is the entry document

  explicit operator bool() const { return entry != nullptr; }
};

// Whether an entry found under a candidate key may answer. The window's handler decodes it
// there (a stream that does not decompress counts as absent, and the next candidate gets its
// turn); ovrin-serve resolves over the entries it found to decode at start, and admits all.
using Admits = std::function<bool(const catalogue::Entry&)>;

// The one rule for which entry answers `path` (as requestPath left it): the candidates, in
// order, are the path itself, the path + ".html", the path + "/index.html", and the entry
// document "index.html", each made a key as keyFor does; the first whose entry is in the
// catalogue and admitted answers, and later ones are not tried. Decodes nothing itself.
Resolution resolve(const catalogue::Catalogue& catalogue, std::string_view path, const Admits& admits = {});

}  // namespace ovrin::serving
