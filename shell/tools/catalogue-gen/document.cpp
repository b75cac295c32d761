#include "document.h"

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "catalogue/placeholders.h"
#include "primitives/primitives.h"

namespace ovrin::catalogue_gen {

namespace {

// Matches the first six bytes in any letter case, so "<STYLE>" passes; the splice offset relies on
// this fixed length.
bool isStyleStartTag(std::string_view tag) {
  if (tag.size() < 6 || tag[0] != '<') return false;
  for (size_t i = 0; i < 5; ++i) {
    if (std::tolower(static_cast<unsigned char>(tag[i + 1])) != "style"[i]) return false;
  }
  return true;
}

// The script's text as the browser sees it: gumbo's decoded text of its children (line
// endings normalised, NUL and invalid UTF-8 replaced), which is what CSP hashes are taken of.
std::string scriptText(const GumboElement& element) {
  std::string text;
  for (unsigned i = 0; i < element.children.length; ++i) {
    auto* child = static_cast<const GumboNode*>(element.children.data[i]);
    if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE || child->type == GUMBO_NODE_CDATA) {
      text += child->v.text.text;
    }
  }
  return text;
}

}  // namespace

std::string hashSource(std::string_view bytes) {
  return "'sha256-" + primitives::base64(primitives::sha256(bytes)) + "'";
}

ProcessedDocument processDocument(std::string_view html) {
  // The nodes' original_tag pointers refer into `html`, so its buffer must outlive the walk.
  std::unique_ptr<GumboOutput, void (*)(GumboOutput*)> output(
      gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size()),
      [](GumboOutput* o) { gumbo_destroy_output(&kGumboDefaultOptions, o); });

  ProcessedDocument result;
  std::vector<size_t> insertions;  // byte offsets right after "<style"

  // Depth-first in document order, with an explicit stack: a hostile document may nest deep.
  std::vector<const GumboNode*> stack{output->root};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboElement& element = node->v.element;

    if (element.tag == GUMBO_TAG_STYLE && gumbo_get_attribute(&element.attributes, "nonce") == nullptr) {
      // Only elements written in the source have a start tag to splice into.
      std::string_view tag(element.original_tag.data ? element.original_tag.data : "", element.original_tag.length);
      bool inSource = element.original_tag.data >= html.data() &&
                      element.original_tag.data + element.original_tag.length <= html.data() + html.size();
      if (element.original_tag.data != nullptr && inSource && isStyleStartTag(tag)) {
        // For "<p><style>" the tag starts at 3, so 9 is stored, just before the ">".
        insertions.push_back(static_cast<size_t>(element.original_tag.data - html.data()) + 6);
      }
    }
    if (element.tag == GUMBO_TAG_SCRIPT && gumbo_get_attribute(&element.attributes, "src") == nullptr) {
      std::string text = scriptText(element);
      // A script holding only whitespace still counts as non-empty and gets a hash.
      if (!text.empty()) result.scriptHashes.push_back(hashSource(text));
    }
    // Pushed last to first, so the first child is popped next and document order holds.
    for (unsigned i = element.children.length; i-- > 0;) {
      stack.push_back(static_cast<const GumboNode*>(element.children.data[i]));
    }
  }

  // Tree order can differ from source order, and the copy loop needs ascending offsets: `at -
  // copied` is unsigned. Dropping duplicates keeps one tag from getting two nonces.
  std::sort(insertions.begin(), insertions.end());
  insertions.erase(std::unique(insertions.begin(), insertions.end()), insertions.end());
  std::string attribute = " nonce=\"" + std::string(catalogue::kStyleNoncePlaceholder) + "\"";
  result.html.reserve(html.size() + insertions.size() * attribute.size());
  size_t copied = 0;
  for (size_t at : insertions) {
    result.html.append(html, copied, at - copied);
    result.html += attribute;
    copied = at;
  }
  // Copies the tail, or the whole document when nothing was inserted.
  result.html.append(html, copied);
  return result;
}

}  // namespace ovrin::catalogue_gen
