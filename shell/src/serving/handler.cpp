#include "serving/handler.h"

#include <exception>

#include "serving/content_type.h"
#include "serving/policy.h"
#include "serving/resolve.h"
#include "serving/utf8.h"

namespace ovrin::serving {

namespace {

Response failure(std::string_view localOrigin, std::string text) {
  // No Content-Type: the body is plain text, and it never echoes the request.
  return Response{500, {{"Access-Control-Allow-Origin", std::string(localOrigin)}}, std::move(text)};
}

}  // namespace

Response handleRequest(const catalogue::Catalogue& catalogue, const std::string& policy, std::string_view target,
                       std::string_view localOrigin) {
  std::string path = requestPath(target);
  std::optional<Resolved> resolved = resolvePath(catalogue, path);
  if (!resolved) {
    return failure(localOrigin, "asset not found: the entry document index.html is missing from the catalogue");
  }

  Response response{200, {}, {}};
  response.headers.reserve(3);
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(localOrigin));
  if (resolved->key.ends_with(".html")) {
    const catalogue::Entry* entry = catalogue.find(resolved->key);
    HashSources hashes{catalogue.scriptHashes(), entry->documentHashes};  // == catalogue.hashSources(key)
    CompletedDocument document;
    try {
      document = completePolicy(policy, toValidUtf8(std::move(resolved->body)), hashes);
    } catch (const std::exception& e) {
      // Without a random source there is no safe nonce; refuse rather than serve a guessable one.
      return failure(localOrigin, std::string("cannot complete the content security policy: ") + e.what());
    }
    // A request that fell back to the entry document gets a document, whatever extension it
    // asked for ("/no/such/page.svg"): the extension rule is for entries found under their own key.
    response.headers.emplace_back("Content-Type", resolved->entryFallback
                                                      ? std::string("text/html")
                                                      : std::string(contentTypeFor(path, document.body)));
    response.headers.emplace_back("Content-Security-Policy", std::move(document.policy));
    response.body = std::move(document.body);
  } else {
    response.headers.emplace_back("Content-Type", std::string(contentTypeFor(path, resolved->body)));
    response.body = std::move(resolved->body);
  }
  return response;
}

}  // namespace ovrin::serving
