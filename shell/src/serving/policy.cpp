#include "serving/policy.h"

#include <vector>

#include "catalogue/placeholders.h"
#include "serving/find_bytes.h"
#include "serving/nonce.h"

namespace ovrin::serving {

namespace {

using catalogue::kPlaceholderPrefix;
using catalogue::kScriptNoncePlaceholder;
using catalogue::kStyleNoncePlaceholder;

// The first placeholder prefix in [data, data + size), or null.
const void* findPrefix(const char* data, size_t size) { return findBytes(data, size, kPlaceholderPrefix); }

// What one side (script or style) adds to its directive.
struct Addition {
  std::string_view directive;
  const std::vector<std::string>* nonces;  // the bare nonce values
  HashSources hashes;
  bool done = false;
  bool needed() const { return !nonces->empty() || !hashes.empty(); }
};

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Appends `text`'s space-separated tokens, each after one space. Reports whether 'self' was one.
bool appendTokens(std::string& out, std::string_view text) {
  bool self = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(' ', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view token = text.substr(pos, end - pos);
    if (!token.empty()) {
      out += ' ';
      out += token;
      self = self || token == "'self'";
    }
    pos = end + 1;
  }
  return self;
}

void appendAddition(std::string& out, const Addition& a, bool hasSelf) {
  if (!hasSelf) out += " 'self'";
  for (const std::string& n : *a.nonces) {
    out += " 'nonce-";
    out += n;
    out += '\'';
  }
  for (std::string_view h : a.hashes.scripts) {
    out += ' ';
    out += h;
  }
  for (std::string_view h : a.hashes.document) {
    out += ' ';
    out += h;
  }
}

// Writes the policy directive by directive, straight into one string: each directive trimmed,
// its tokens joined by single spaces, the additions appended to the first directive of their
// name, and missing directives created at the end.
std::string writePolicy(std::string_view policy, Addition* additions, size_t count) {
  size_t length = policy.size() + 16;
  for (size_t i = 0; i < count; ++i) {
    length += additions[i].directive.size() + 12 + additions[i].nonces->size() * 30;
    for (std::string_view h : additions[i].hashes.scripts) length += h.size() + 1;
    for (std::string_view h : additions[i].hashes.document) length += h.size() + 1;
  }
  std::string out;
  out.reserve(length);

  size_t start = 0;
  while (start <= policy.size()) {
    size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view text = trim(policy.substr(start, end - start));
    start = end + 1;
    size_t nameEnd = text.find(' ');
    std::string_view name = text.substr(0, nameEnd);
    if (name.empty()) continue;
    if (!out.empty()) out += "; ";
    out += name;
    bool hasSelf = nameEnd != std::string_view::npos && appendTokens(out, text.substr(nameEnd + 1));
    for (size_t i = 0; i < count; ++i) {
      Addition& a = additions[i];
      if (!a.done && a.needed() && name == a.directive) {
        appendAddition(out, a, hasSelf);
        a.done = true;
      }
    }
  }
  for (size_t i = 0; i < count; ++i) {
    const Addition& a = additions[i];
    if (a.done || !a.needed()) continue;
    if (!out.empty()) out += "; ";
    out += a.directive;
    appendAddition(out, a, false);
  }
  return out;
}

}  // namespace

CompletedDocument completePolicy(std::string_view policy, std::string document, HashSources hashes,
                                 const NonceSource& nonce) {
  std::vector<std::string> scriptNonces, styleNonces;

  // One pass over the document for both tokens: they share a prefix, so one search finds either.
  const char* data = document.data();
  size_t size = document.size();
  const void* hit = findPrefix(data, size);
  if (hit != nullptr) {
    std::string out;
    out.reserve(size);
    size_t copied = 0;
    while (hit != nullptr) {
      size_t at = static_cast<size_t>(static_cast<const char*>(hit) - data);
      std::string_view rest(data + at, size - at);
      size_t skip = kPlaceholderPrefix.size();
      std::vector<std::string>* side = nullptr;
      if (rest.starts_with(kStyleNoncePlaceholder)) {
        side = &styleNonces;
        skip = kStyleNoncePlaceholder.size();
      } else if (rest.starts_with(kScriptNoncePlaceholder)) {
        side = &scriptNonces;
        skip = kScriptNoncePlaceholder.size();
      }
      out.append(data + copied, at - copied);
      if (side != nullptr) {
        side->push_back(nonce());
        out += side->back();
      } else {
        out.append(data + at, skip);  // the shared prefix alone is ordinary text
      }
      copied = at + skip;
      hit = findPrefix(data + copied, size - copied);
    }
    out.append(data + copied, size - copied);
    document = std::move(out);
  }

  Addition additions[] = {
      {"script-src", &scriptNonces, hashes},
      {"style-src", &styleNonces, {}},  // there are no style hash sources
  };
  return CompletedDocument{writePolicy(policy, additions, 2), std::move(document)};
}

CompletedDocument completePolicy(std::string_view policy, std::string document, HashSources hashes) {
  return completePolicy(policy, std::move(document), hashes, freshNonce);
}

CompletedDocument completePolicy(std::string_view policy, std::string document,
                                 std::span<const std::string_view> hashSources, const NonceSource& nonce) {
  return completePolicy(policy, std::move(document), HashSources{hashSources, {}}, nonce);
}

}  // namespace ovrin::serving
