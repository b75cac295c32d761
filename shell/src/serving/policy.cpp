#include "serving/policy.h"

#include <cstring>
#include <vector>

#include "catalogue/placeholders.h"
#include "serving/nonce.h"

namespace ovrin::serving {

namespace {

using catalogue::kPlaceholderPrefix;
using catalogue::kScriptNoncePlaceholder;
using catalogue::kStyleNoncePlaceholder;

struct Directive {
  std::string_view name;
  std::vector<std::string_view> sources;
};

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::vector<Directive> parse(std::string_view policy) {
  std::vector<Directive> directives;
  size_t start = 0;
  while (start <= policy.size()) {
    size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view text = trim(policy.substr(start, end - start));
    start = end + 1;
    if (text.empty()) continue;
    Directive d;
    size_t pos = 0;
    while (pos <= text.size()) {
      size_t sp = text.find(' ', pos);
      if (sp == std::string_view::npos) sp = text.size();
      std::string_view token = text.substr(pos, sp - pos);
      pos = sp + 1;
      if (token.empty()) continue;
      if (d.name.empty()) {
        d.name = token;
      } else {
        d.sources.push_back(token);
      }
    }
    directives.push_back(std::move(d));
  }
  return directives;
}

// Appends 'self' (unless present), the nonce sources and the hashes to the named directive,
// creating it at the end when missing. Does nothing when there is nothing to add.
void addSources(std::vector<Directive>& directives, std::string_view name,
                const std::vector<std::string>& nonceSources, std::span<const std::string_view> hashes) {
  if (nonceSources.empty() && hashes.empty()) return;
  Directive* d = nullptr;
  for (Directive& candidate : directives) {
    if (candidate.name == name) {
      d = &candidate;
      break;
    }
  }
  if (d == nullptr) d = &directives.emplace_back(Directive{name, {}});
  bool hasSelf = false;
  for (std::string_view s : d->sources) hasSelf = hasSelf || s == "'self'";
  if (!hasSelf) d->sources.push_back("'self'");
  for (const std::string& n : nonceSources) d->sources.push_back(n);
  for (std::string_view h : hashes) d->sources.push_back(h);
}

}  // namespace

CompletedDocument completePolicy(std::string_view policy, std::string document,
                                 std::span<const std::string_view> hashSources, const NonceSource& nonce) {
  // Nonce sources ("'nonce-N'") per side, in document order.
  std::vector<std::string> scriptNonces, styleNonces;

  // One pass over the document for both tokens: they share a prefix, so one search finds either.
  const char* data = document.data();
  size_t size = document.size();
  const void* hit = memmem(data, size, kPlaceholderPrefix.data(), kPlaceholderPrefix.size());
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
        std::string n = nonce();
        out += n;
        side->push_back("'nonce-" + n + "'");
      } else {
        out.append(data + at, skip);  // the shared prefix alone is ordinary text
      }
      copied = at + skip;
      hit = memmem(data + copied, size - copied, kPlaceholderPrefix.data(), kPlaceholderPrefix.size());
    }
    out.append(data + copied, size - copied);
    document = std::move(out);
  }

  std::vector<Directive> directives = parse(policy);
  addSources(directives, "script-src", scriptNonces, hashSources);
  addSources(directives, "style-src", styleNonces, {});

  CompletedDocument result;
  result.body = std::move(document);
  size_t length = 0;
  for (const Directive& d : directives) {
    length += d.name.size() + 2;
    for (std::string_view s : d.sources) length += s.size() + 1;
  }
  std::string& out = result.policy;
  out.reserve(length);
  for (const Directive& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (std::string_view s : d.sources) {
      out += ' ';
      out += s;
    }
  }
  return result;
}

CompletedDocument completePolicy(std::string_view policy, std::string document,
                                 std::span<const std::string_view> hashSources) {
  return completePolicy(policy, std::move(document), hashSources, freshNonce);
}

}  // namespace ovrin::serving
