// ovrin-serve's HTTP transport over the local request handler. It composes the handler's own
// steps (serving/handler.h: resolution, content type, policy completion), so status,
// Content-Type, Access-Control-Allow-Origin, the completed policy and the bytes after decoding
// are always exactly the window's. On top of that the transport does what HTTP allows and a
// web host needs (the request fields read as http/fields.h says):
//   - entries not completed per response (everything but the documents) go out as their stored
//     Brotli stream with "Content-Encoding: br" to a client that accepts br, decoded otherwise;
//     documents, completed per response, go out to such a client as their stored stream when
//     completing them put no nonce into the body, compressed per response otherwise; all with
//     "Vary: Accept-Encoding";
//   - a strong ETag from the stored stream on those answers, and 304 for a matching
//     If-None-Match; a document whose completed answer is the same every time (no nonce in
//     it) gets a tag over its stream and policy and its 304 too, unless it is never stored;
//     documents with fresh nonces get neither and are never 304;
//   - Cache-Control by what the resolved entry is, "X-Content-Type-Options: nosniff" always;
//     only a request for the entry's own key is told that it is immutable;
//   - a file that is not a document, asked for under a spelling the handler answers as an HTML
//     page ("/sw.js/."), is redirected to its own key: no page of this origin goes out without
//     a policy; a file the handler answers as text/html under its own key (the manifest)
//     gets a policy that allows nothing;
//   - GET and HEAD only; anything else is 405 with "Allow".
// No I/O here: main.cpp hands requests in from the HTTP server (http/server.h) and writes the
// answers out.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/catalogue.h"

namespace ovrin::serve {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string_view method;
  std::string_view target;                          // path with optional ?query
  std::optional<std::string_view> acceptEncoding;   // absent: the request had none
  std::optional<std::string_view> ifNoneMatch;
};

struct Answer {
  int status;
  Headers headers;   // every header to send, Content-Type included
  std::string body;  // for HEAD the GET body (the server sends only its length); empty for 304/405
  // Set instead of `body` for bytes that outlive every answer (a stored stream, a file decoded
  // once for all requests), so that answers in flight share one copy rather than each holding
  // its own. Valid while the transport and its catalogue are.
  std::optional<std::string_view> shared = std::nullopt;

  std::string_view bytes() const { return shared ? *shared : std::string_view(body); }
};

// Cache-Control for an answer from the entry `key`: content-hashed build files are immutable;
// the documents of the signed-in views (web/signed-in-views.json) are never stored; everything
// else (the other documents, the service worker, manifest and icon) is revalidated on every use.
std::string_view cacheControlFor(std::string_view key);

class Transport {
 public:
  // Answers for `catalogue` with the configured `policy`, as the handler does for `localOrigin`.
  // Decodes every entry once, here, to learn which ones are servable; each request afterwards
  // decodes only when a decoded answer is due.
  Transport(const catalogue::Catalogue& catalogue, std::string policy, std::string localOrigin);
  // It resolves over a catalogue of its own, a view of its own entries.
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  Answer answer(const Request& request) const;

 private:
  struct Stored {
    std::string etag;          // strong tag of the stored stream, for the decoded answer
    std::string etagBrotli;    // the same for the answer sent as the stream itself
    Headers headers;           // a file's header fields for a request of exactly its key
    bool bodyIsStored = false; // a document whose completed body is the stored file as is
    bool documentTagged = false; // a document answered the same every time: etag/etagBrotli
                                 // cover its stream and policy
    std::string decoded;         // the decoded bytes: a file's are shared by every answer that
                                 // sends them plain, a document's are what each answer completes
  };

  const Stored& stored(const catalogue::Entry& entry) const;
  // The answer without the fields every answer carries.
  Answer respond(const Request& request) const;

  std::string policy_;
  std::string origin_;
  // The entries whose streams decode (the handler counts any other as absent), the catalogue
  // resolved over, and what is kept for each, parallel to it.
  std::vector<catalogue::Entry> servable_;
  catalogue::Catalogue catalogue_{{}, {}};
  std::vector<Stored> stored_;
};

}  // namespace ovrin::serve
