#include "serve/transport.h"

#include <brotli/encode.h>

#include "http/ascii.h"
#include "http/fields.h"
#include "ovrin/signed_in_views.h"
#include "primitives/primitives.h"
#include "serving/handler.h"
#include "serving/resolve.h"

namespace ovrin::serve {

namespace {

using ovrin::http::equalsNoCase;

constexpr std::string_view kFilePolicy =
    "default-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'; sandbox";

// Whether the answer's Content-Type is an HTML page.
bool isHtml(const Headers& headers) {
  for (const auto& [n, v] : headers) {
    if (!equalsNoCase(n, "Content-Type")) continue;
    std::string_view type = ovrin::http::trimOws(std::string_view(v).substr(0, v.find(';')));
    return equalsNoCase(type, "text/html");
  }
  return false;
}

// The fields that say how an answer from an entry may be kept, on its 200 and its 304 alike:
// a 304 repeats what the full answer carried.
void addCaching(Headers& headers, const std::string* etag, std::string_view cacheControl) {
  headers.emplace_back("Vary", "Accept-Encoding");
  if (etag != nullptr) headers.emplace_back("ETag", *etag);
  headers.emplace_back("Cache-Control", std::string(cacheControl));
}

// A strong entity tag's text for `data`: the first 96 bits of its SHA-256 digest in base64url,
// 16 characters. Enough to tell this catalogue's streams (and those of the builds before it)
// apart, and a third of the hex digest's length on every answer that carries it.
std::string tagOf(std::string_view data) { return primitives::base64url(primitives::sha256(data).substr(0, 12)); }

// A document completed with nonces, compressed for one response (the not-found and offline
// documents, rarely asked for). A few kB of text; a middle quality takes tens of microseconds
// and keeps most of what the highest would save. Absent if the encoder fails, and the
// document then goes out as it is.
constexpr int kDocumentQuality = 5;
constexpr int kDocumentWindow = 18;  // 256 kB: any document fits whole

std::optional<std::string> compressDocument(std::string_view body) {
  std::string out(BrotliEncoderMaxCompressedSize(body.size()), '\0');
  size_t size = out.size();
  if (out.empty() || !BrotliEncoderCompress(kDocumentQuality, kDocumentWindow, BROTLI_MODE_TEXT, body.size(),
                                            reinterpret_cast<const uint8_t*>(body.data()), &size,
                                            reinterpret_cast<uint8_t*>(out.data()))) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

}  // namespace

std::string_view cacheControlFor(std::string_view key) {
  if (key.starts_with("/_next/static/")) return "max-age=31536000, immutable";
  // The signed-in views' documents: a page left by signing out must not come back from the
  // browser's back/forward cache (which a stored answer allows) with the fleet still on it.
  for (std::string_view route : ovrin::web::kSignedInViews) {
    if (key.size() > route.size() && key.starts_with(route) && key[route.size()] == '/' && serving::isDocument(key)) {
      return "no-store";
    }
  }
  return "no-cache";
}

Transport::Transport(const catalogue::Catalogue& catalogue, std::string policy, std::string localOrigin)
    : policy_(std::move(policy)), origin_(std::move(localOrigin)) {
  // Every entry is decoded once, here. The handler counts a stream that does not decode as
  // absent, so resolving over the ones that do gives the handler's resolution without
  // decoding anything per request.
  std::vector<std::string> decoded;
  for (const catalogue::Entry& entry : catalogue.entries()) {
    std::optional<std::string> bytes = catalogue::decompress(entry.stream);
    if (!bytes) continue;
    servable_.push_back(entry);
    decoded.push_back(std::move(*bytes));
  }
  catalogue_ = catalogue::Catalogue(servable_, catalogue.scriptHashes());

  stored_.resize(servable_.size());
  for (size_t i = 0; i < stored_.size(); ++i) {
    const catalogue::Entry& entry = servable_[i];
    Stored& facts = stored_[i];
    std::string tag = tagOf(entry.stream);
    facts.etag = "\"" + tag + "\"";
    facts.etagBrotli = "\"" + tag + ".br\"";
    const std::string_view ownPath = entry.key.substr(1);  // the request path that names this key
    if (!serving::isDocument(entry.key)) {
      // Files are the same in every answer: decoded once here (about 0.4 MiB for the whole
      // export), every plain answer sends this copy, with the headers asked for its own key.
      facts.headers = serving::fileHeaders(origin_, ownPath, decoded[i]);
      facts.decoded = std::move(decoded[i]);
      continue;
    }
    // Documents are completed per answer. A document's body, unlike its policy, is the same in
    // every answer when it carries no nonce placeholder; the answer to it shows which ones do.
    // Its decoded bytes are kept too (a few kB each), so no answer decodes it again.
    facts.decoded = std::move(decoded[i]);
    serving::Response response = serving::documentAnswer(catalogue_, policy_, origin_, ownPath,
                                                         serving::Resolution{&entry, false}, facts.decoded);
    if (response.status != 200) continue;
    facts.bodyIsStored = response.body == facts.decoded;
    // Such a document's answer is the same every time, its policy included (hashes only, no
    // nonce): one tag covers the stream and the policy, so a browser's copy is revalidated with
    // a 304. Documents with nonces get no tag and are answered whole every time.
    if (facts.bodyIsStored && cacheControlFor(entry.key) == "no-cache") {
      std::string policyValue;
      for (const auto& [name, value] : response.headers) {
        if (name == "Content-Security-Policy") policyValue = value;
      }
      std::string documentTag = tagOf(std::string(entry.stream) + '\n' + policyValue);
      facts.etag = "\"" + documentTag + "\"";
      facts.etagBrotli = "\"" + documentTag + ".br\"";
      facts.documentTagged = true;
    }
  }
}

const Transport::Stored& Transport::stored(const catalogue::Entry& entry) const {
  return stored_[static_cast<size_t>(&entry - servable_.data())];
}

Answer Transport::answer(const Request& request) const {
  Answer out = respond(request);
  // Every answer, whatever it is: a client never reads another type into the bytes.
  out.headers.emplace_back("X-Content-Type-Options", "nosniff");
  return out;
}

Answer Transport::respond(const Request& request) const {
  if (request.method != "GET" && request.method != "HEAD") return Answer{405, {{"Allow", "GET, HEAD"}}, {}};

  std::string path = serving::requestPath(request.target);
  serving::Resolution resolved = serving::resolve(catalogue_, path);
  if (!resolved) {
    serving::Response failure = serving::unresolved(origin_);
    Answer out{failure.status, std::move(failure.headers), std::move(failure.body)};
    out.headers.emplace_back("Cache-Control", "no-store");
    return out;
  }
  const catalogue::Entry& entry = *resolved.entry;
  const Stored& facts = stored(entry);
  const bool brotli = http::acceptsBrotli(request.acceptEncoding);

  // Documents: the handler's answer, completed for this response; a document that is the same
  // in every answer is validated; compressed for this response when the client takes Brotli.
  if (serving::isDocument(entry.key)) {
    // Set for a document answered the same every time; such a document has a stored body.
    const std::string* etag = facts.documentTagged ? (brotli ? &facts.etagBrotli : &facts.etag) : nullptr;
    if (etag != nullptr && request.ifNoneMatch && http::noneMatch(*request.ifNoneMatch, *etag)) {
      // The browser's copy carries this very policy (the tag covers it): only the validator
      // and caching fields are sent again.
      Answer out{304, {{"Access-Control-Allow-Origin", origin_}}, {}};
      addCaching(out.headers, etag, cacheControlFor(entry.key));
      return out;
    }
    serving::Response response = serving::documentAnswer(catalogue_, policy_, origin_, path, resolved, facts.decoded);
    Answer out{response.status, std::move(response.headers), std::move(response.body)};
    if (out.status != 200) {
      out.headers.emplace_back("Cache-Control", std::string(cacheControlFor(entry.key)));
      return out;
    }
    if (brotli) {
      // A document without nonces is completed in its policy only: its body is the stored
      // file, and the stored stream (compressed once, at the highest quality) encodes it.
      std::optional<std::string> compressed;
      if (facts.bodyIsStored) compressed = std::string(entry.stream);
      else compressed = compressDocument(out.body);
      if (compressed) {
        out.body = std::move(*compressed);
        out.headers.emplace_back("Content-Encoding", "br");
      }
    }
    addCaching(out.headers, etag, cacheControlFor(entry.key));
    return out;
  }

  // Files: the bytes kept from the start. A request for exactly the key has its headers at
  // hand; another spelling of the path (which may change the Content-Type: it is judged by the
  // path as written) gets them from the same step, for that path.
  const bool ownKey = path.size() + 1 == entry.key.size() && entry.key.ends_with(path);
  Answer out{200, ownKey ? facts.headers : serving::fileHeaders(origin_, path, facts.decoded), {}};
  const bool page = isHtml(out.headers);
  // So a script or a picture asked for as "/sw.js/." comes back as text/html, without the
  // policy that only documents carry: the file's trusted bytes would be a page of the
  // console's origin with no policy at all. Over HTTP the client is sent to the file's own key
  // instead.
  if (!ownKey && page) {
    return Answer{301, {{"Location", std::string(entry.key)}, {"Cache-Control", "no-cache"}}, {}};
  }
  // A file under its own key that is still answered as text/html (the manifest: its extension
  // is not one the handler knows) is no page of this origin either: it gets a policy that lets
  // it run nothing and reach nothing.
  if (page) out.headers.emplace_back("Content-Security-Policy", kFilePolicy);

  if (brotli) out.headers.emplace_back("Content-Encoding", "br");
  const std::string& etag = brotli ? facts.etagBrotli : facts.etag;
  // Only the entry's own key is immutable: what another spelling of it resolves to depends on
  // the resolution rules, which a later build may change.
  std::string_view caching = cacheControlFor(entry.key);
  if (!ownKey && caching.find("immutable") != std::string_view::npos) caching = "no-cache";
  addCaching(out.headers, &etag, caching);

  if (request.ifNoneMatch && http::noneMatch(*request.ifNoneMatch, etag)) {
    // 304 keeps the validators and caching headers; the representation's own fields go.
    std::erase_if(out.headers, [](const auto& h) { return h.first == "Content-Type" || h.first == "Content-Encoding"; });
    out.status = 304;
    return out;
  }
  out.shared = brotli ? entry.stream : std::string_view(facts.decoded);
  return out;
}

}  // namespace ovrin::serve
