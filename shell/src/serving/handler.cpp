#include "serving/handler.h"

#include <exception>
#include <optional>

#include "serving/content_type.h"
#include "serving/policy.h"
#include "serving/utf8.h"

namespace ovrin::serving {

namespace {

Response failure(std::string_view localOrigin, std::string text) {
  // No Content-Type: the body is plain text, and it never echoes the request.
  return Response{500, {{"Access-Control-Allow-Origin", std::string(localOrigin)}}, std::move(text)};
}

}  // namespace

Response unresolved(std::string_view localOrigin) {
  return failure(localOrigin, "asset not found: the entry document index.html is missing from the catalogue");
}

Headers fileHeaders(std::string_view localOrigin, std::string_view path, std::string_view body) {
  Headers headers;
  headers.reserve(2);
  headers.emplace_back("Access-Control-Allow-Origin", std::string(localOrigin));
  headers.emplace_back("Content-Type", std::string(contentTypeFor(path, body)));
  return headers;
}

Response documentAnswer(const catalogue::Catalogue& catalogue, const std::string& policy,
                        std::string_view localOrigin, std::string_view path, const Resolution& resolved,
                        std::string body) {
  HashSources hashes{catalogue.scriptHashes(), resolved.entry->documentHashes};  // == catalogue.hashSources(key)
  CompletedDocument document;
  try {
    document = completePolicy(policy, toValidUtf8(std::move(body)), hashes);
  } catch (const std::exception& e) {
    // Without a random source there is no safe nonce; refuse rather than serve a guessable one.
    return failure(localOrigin, std::string("cannot complete the content security policy: ") + e.what());
  }
  Response response{200, {}, {}};
  response.headers.reserve(3);
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(localOrigin));
  // A request that fell back to the entry document gets a document, whatever extension it
  // asked for ("/no/such/page.svg"): the extension rule is for entries found under their own key.
  response.headers.emplace_back("Content-Type", resolved.entryFallback ? std::string("text/html")
                                                                       : std::string(contentTypeFor(path, document.body)));
  response.headers.emplace_back("Content-Security-Policy", std::move(document.policy));
  response.body = std::move(document.body);
  return response;
}

Response handleRequest(const catalogue::Catalogue& catalogue, const std::string& policy, std::string_view target,
                       std::string_view localOrigin) {
  std::string path = requestPath(target);
  // Each candidate found is decoded here, into this request's own buffer; one that does not
  // decompress counts as absent.
  std::optional<std::string> body;
  Resolution resolved = resolve(catalogue, path, [&body](const catalogue::Entry& entry) {
    body = catalogue::decompress(entry.stream);
    return body.has_value();
  });
  if (!resolved) return unresolved(localOrigin);
  if (isDocument(resolved.entry->key)) {
    return documentAnswer(catalogue, policy, localOrigin, path, resolved, std::move(*body));
  }
  Headers headers = fileHeaders(localOrigin, path, *body);
  return Response{200, std::move(headers), std::move(*body)};
}

}  // namespace ovrin::serving
