// Fuzzes the catalogue generator's processing of HTML documents. Invariants checked:
//   - only the placeholder attribute is ever added: removing every inserted ` nonce="…"`
//     gives back the input byte for byte;
//   - processing is idempotent: a processed document gets no further placeholders and the
//     same inline script hashes (a spliced attribute never changes how a page parses);
//   - every hash source has the "'sha256-<44 Base64 characters>'" form.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "catalogue/placeholders.h"
#include "document.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view html(reinterpret_cast<const char*>(data), size);
  // The generator refuses documents that already hold the token; nothing to check there.
  if (html.find(ovrin::catalogue::kPlaceholderPrefix) != std::string_view::npos) return 0;

  auto first = ovrin::catalogue_gen::processDocument(html);
  const std::string attribute = " nonce=\"" + std::string(ovrin::catalogue::kStyleNoncePlaceholder) + "\"";
  std::string restored = first.html;
  for (size_t at; (at = restored.find(attribute)) != std::string::npos;) restored.erase(at, attribute.size());
  check(restored == html, "only the placeholder attribute is added");

  for (const std::string& h : first.scriptHashes) {
    check(h.size() == 53 && h.starts_with("'sha256-") && h.ends_with("='"), "hash source form");
  }

  auto second = ovrin::catalogue_gen::processDocument(first.html);
  check(second.html == first.html, "processing is idempotent");
  check(second.scriptHashes == first.scriptHashes, "splicing does not change the inline scripts");
  return 0;
}
