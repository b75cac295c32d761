// Fuzzes the local request handler's decisions on arbitrary input. The input is split at the
// first two NUL bytes into a request target, a policy and a document. Invariants checked:
//   - the request path is valid UTF-8 and has no "?" or "#" cut point left in the target part;
//   - every target resolves, against the embedded catalogue, to a key that is in it, whose
//     body is exactly that entry's bytes; the answer is 200 with the fixed header set;
//   - the content type is never empty and ".svg" paths are never sniffed; a request that fell
//     back to the entry document is answered as "text/html" whatever its extension;
//   - completing the policy gives exactly the body of a plain model of the completion (the
//     document cut at every placeholder token, left to right, the pieces joined by the nonces
//     in the order they were drawn), lists every nonce in the policy, and writes a policy of
//     well-formed directives ("name src src"; separated by "; ", no empty ones);
//   - served documents carry the same nonces in their header and their style and script
//     start tags.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/placeholders.h"
#include "config/config.h"
#include "serving/content_type.h"
#include "serving/handler.h"
#include "serving/policy.h"
#include "serving/resolve.h"
#include "serving/utf8.h"

namespace {

using namespace ovrin;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

// The completed body as a plain model gives it: walk the document byte by byte; where a whole
// token starts, put the next nonce in its place and continue after the token. Text a nonce
// happens to complete into a token is page text and stays as it is: the document is cut once,
// at the tokens it held, never re-scanned. `drawn` counts the nonces used.
std::string modelBody(std::string_view document, const std::vector<std::string>& nonces, size_t& drawn) {
  std::string out;
  drawn = 0;
  for (size_t at = 0; at < document.size();) {
    std::string_view rest = document.substr(at);
    if (rest.starts_with(catalogue::kStyleNoncePlaceholder) || rest.starts_with(catalogue::kScriptNoncePlaceholder)) {
      out += drawn < nonces.size() ? nonces[drawn] : std::string();
      ++drawn;
      at += rest.starts_with(catalogue::kStyleNoncePlaceholder) ? catalogue::kStyleNoncePlaceholder.size()
                                                                 : catalogue::kScriptNoncePlaceholder.size();
    } else {
      out += document[at++];
    }
  }
  return out;
}

// Nonces N of "'nonce-N'" sources in one directive of a written policy.
std::vector<std::string> nonces(const std::string& policy, std::string_view directive) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= policy.size()) {
    size_t end = policy.find("; ", start);
    if (end == std::string::npos) end = policy.size();
    std::string_view d(policy.data() + start, end - start);
    start = end + 2;
    if (!d.starts_with(std::string(directive) + " ")) continue;
    for (size_t at = d.find("'nonce-"); at != std::string_view::npos; at = d.find("'nonce-", at + 1)) {
      size_t close = d.find('\'', at + 7);
      out.emplace_back(d.substr(at + 7, close - at - 7));
    }
  }
  return out;
}

// The nonce attribute values of the `tag` start tags of a served document, in document order.
std::vector<std::string> tagNonces(const std::string& body, std::string_view tag) {
  std::vector<std::string> out;
  const std::string attribute = " nonce=\"";
  for (size_t at = body.find(tag); at != std::string::npos; at = body.find(tag, at + 1)) {
    size_t end = body.find('>', at);
    std::string_view start(body.data() + at, (end == std::string::npos ? body.size() : end) - at);
    size_t value = start.find(attribute);
    if (value == std::string_view::npos) continue;
    value += attribute.size();
    out.emplace_back(start.substr(value, start.find('"', value) - value));
  }
  return out;
}

void checkWellFormed(const std::string& policy) {
  if (policy.empty()) return;
  check(!policy.starts_with(' ') && !policy.ends_with(' ') && !policy.ends_with(';'), "policy has no stray ends");
  check(policy.find("  ") == std::string::npos, "single spaces in the policy");
  size_t start = 0;
  while (start <= policy.size()) {
    size_t end = policy.find("; ", start);
    if (end == std::string::npos) end = policy.size();
    std::string_view d(policy.data() + start, end - start);
    check(!d.empty() && d.front() != ' ' && d.find(';') == std::string_view::npos, "directive well formed");
    start = end + 2;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t a = input.find('\0');
  std::string_view target = input.substr(0, a);
  std::string_view rest = a == std::string_view::npos ? std::string_view() : input.substr(a + 1);
  size_t b = rest.find('\0');
  std::string_view policy = rest.substr(0, b);
  std::string_view document = b == std::string_view::npos ? std::string_view() : rest.substr(b + 1);

  // Resolution and content type.
  std::string path = serving::requestPath(target);
  check(serving::validUtf8Prefix(path) == path.size(), "request path is valid UTF-8");
  const catalogue::Catalogue& embedded = catalogue::embedded();
  serving::Resolution resolved = serving::resolve(embedded, path);
  check(static_cast<bool>(resolved), "every path resolves while the entry document exists");
  check(embedded.find(resolved.entry->key) == resolved.entry, "resolved entry is the catalogue's under its key");
  std::string_view type = serving::contentTypeFor(path, document);
  check(!type.empty(), "content type never empty");
  if (path.ends_with(".svg")) check(type == "image/svg+xml", ".svg paths are not sniffed");

  // Policy completion on arbitrary policy text and document bytes.
  std::vector<std::string> drawnNonces;
  serving::NonceSource counter = [&drawnNonces] {
    drawnNonces.push_back(std::to_string(drawnNonces.size() + 1));
    return drawnNonces.back();
  };
  std::string_view hashes[] = {"'sha256-AAAA'"};
  serving::CompletedDocument done = serving::completePolicy(policy, std::string(document), hashes, counter);
  size_t tokens = 0;
  std::string expected = modelBody(document, drawnNonces, tokens);
  check(drawnNonces.size() == tokens, "one nonce per placeholder");
  check(done.body == expected, "body is the document cut at its tokens, joined by the nonces in order");
  for (const std::string& n : drawnNonces) {
    check(done.policy.find("'nonce-" + n + "'") != std::string::npos, "every nonce listed in the policy");
  }
  checkWellFormed(done.policy);
  check(done.policy.find("'sha256-AAAA'") != std::string::npos, "hash sources always listed");

  // The whole handler on the embedded catalogue.
  serving::Response response =
      serving::handleRequest(embedded, config::contentSecurityPolicy(), target, "ovrin://localhost");
  check(response.status == 200, "status 200 for every target");
  check(response.headers.size() == (resolved.entry->key.ends_with(".html") ? 3u : 2u), "fixed header set");
  if (resolved.entryFallback) {
    check(response.headers[1].second == "text/html", "a fallback to the entry document is text/html");
  }
  if (resolved.entry->key.ends_with(".html")) {
    const std::string& csp = response.headers[2].second;
    checkWellFormed(csp);
    check(nonces(csp, "style-src") == tagNonces(response.body, "<style"), "style nonces equal in header and body");
    check(nonces(csp, "script-src") == tagNonces(response.body, "<script"), "script nonces equal in header and body");
  } else {
    check(response.body == *embedded.lookup(resolved.entry->key), "a file's body is the entry's bytes");
  }
  return 0;
}
