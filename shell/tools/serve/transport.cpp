#include "serve/transport.h"

#include <brotli/encode.h>

#include "http/ascii.h"
#include "primitives/primitives.h"
#include "serving/handler.h"
#include "serving/resolve.h"

namespace ovrin::serve {

namespace {

constexpr std::string_view kOws = " \t";

std::string_view trim(std::string_view s) {
  size_t start = s.find_first_not_of(kOws);
  if (start == std::string_view::npos) return {};
  size_t end = s.find_last_not_of(kOws);
  return s.substr(start, end - start + 1);
}

using ovrin::http::equalsNoCase;

constexpr std::string_view kFilePolicy =
    "default-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'; sandbox";

bool hasField(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (equalsNoCase(n, name)) return true;
  }
  return false;
}

// Whether the answer's Content-Type is an HTML page.
bool isHtml(const Headers& headers) {
  for (const auto& [n, v] : headers) {
    if (!equalsNoCase(n, "Content-Type")) continue;
    std::string_view type = trim(std::string_view(v).substr(0, v.find(';')));
    return equalsNoCase(type, "text/html");
  }
  return false;
}

// A strong entity tag's text for `data`: the first 96 bits of its SHA-256 digest in base64url,
// 16 characters. Enough to tell this catalogue's streams (and those of the builds before it)
// apart, and a third of the hex digest's length on every answer that carries it.
std::string tagOf(std::string_view data) { return primitives::base64url(primitives::sha256(data).substr(0, 12)); }

// The weight of one Accept-Encoding element's parameters: its q value, 1 without one, and
// absent when a q value is malformed (such an element is not taken as an acceptance).
std::optional<bool> qAllows(std::string_view parameters) {
  bool allows = true;
  while (!parameters.empty()) {
    size_t semicolon = parameters.find(';');
    std::string_view parameter = trim(parameters.substr(0, semicolon));
    parameters = semicolon == std::string_view::npos ? std::string_view{} : parameters.substr(semicolon + 1);
    size_t eq = parameter.find('=');
    if (eq == std::string_view::npos || !equalsNoCase(trim(parameter.substr(0, eq)), "q")) continue;
    // qvalue = ( "0" [ "." 0*3DIGIT ] ) / ( "1" [ "." 0*3("0") ] )
    std::string_view q = trim(parameter.substr(eq + 1));
    if (q.empty() || (q[0] != '0' && q[0] != '1') || q.size() > 5) return std::nullopt;
    if (q.size() > 1 && q[1] != '.') return std::nullopt;
    bool nonZeroDigit = false;
    for (size_t i = 2; i < q.size(); ++i) {
      if (q[i] < '0' || q[i] > '9') return std::nullopt;
      if (q[i] != '0') nonZeroDigit = true;
    }
    if (q[0] == '1' && nonZeroDigit) return std::nullopt;
    allows = q[0] == '1' || nonZeroDigit;
  }
  return allows;
}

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

bool acceptsBrotli(std::optional<std::string_view> acceptEncoding) {
  if (!acceptEncoding) return false;
  std::optional<bool> named, any;
  std::string_view rest = *acceptEncoding;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view element = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    size_t semicolon = element.find(';');
    std::string_view coding = trim(element.substr(0, semicolon));
    std::optional<bool> allows =
        qAllows(semicolon == std::string_view::npos ? std::string_view{} : element.substr(semicolon + 1));
    if (!allows) continue;
    // The most specific, and of equals the last, element decides.
    if (equalsNoCase(coding, "br")) named = *allows;
    if (coding == "*") any = *allows;
  }
  if (named) return *named;
  return any.value_or(false);
}

bool noneMatch(std::string_view ifNoneMatch, std::string_view etag) {
  std::string_view rest = trim(ifNoneMatch);
  if (rest == "*") return true;
  // #entity-tag: tags may hold commas, so the list is read tag by tag, not split. Empty
  // elements (", ," and a leading or trailing comma) count for nothing.
  while (true) {
    size_t start = rest.find_first_not_of(" \t,");
    if (start == std::string_view::npos) return false;
    rest.remove_prefix(start);
    if (rest.starts_with("W/")) rest.remove_prefix(2);
    if (rest.empty() || rest[0] != '"') return false;
    size_t close = rest.find('"', 1);
    if (close == std::string_view::npos) return false;
    if (rest.substr(0, close + 1) == etag) return true;
    rest = rest.substr(close + 1);
    size_t next = rest.find_first_not_of(" \t");
    if (next == std::string_view::npos) return false;
    if (rest[next] != ',') return false;  // tags need a comma between
    rest.remove_prefix(next);
  }
}

std::string_view cacheControlFor(std::string_view key) {
  if (key.starts_with("/_next/static/")) return "max-age=31536000, immutable";
  // The framed views' documents: a page left by signing out must not come back from the
  // browser's back/forward cache (which a stored answer allows) with the fleet still on it.
  for (std::string_view framed : {"/devices/", "/sessions/", "/settings/"}) {
    if (key.starts_with(framed) && key.ends_with(".html")) return "no-store";
  }
  return "no-cache";
}

Transport::Transport(const catalogue::Catalogue& catalogue, std::string policy, std::string localOrigin)
    : catalogue_(catalogue), policy_(std::move(policy)), origin_(std::move(localOrigin)) {
  stored_.resize(catalogue_.entries().size());
  for (size_t i = 0; i < stored_.size(); ++i) {
    const catalogue::Entry& entry = catalogue_.entries()[i];
    std::optional<std::string> decoded = catalogue::decompress(entry.stream);
    stored_[i].decodes = decoded.has_value();
    // Files are the same in every answer: decoded once here (about 0.4 MiB for the whole
    // export), every plain answer sends this copy. Documents are completed per answer.
    if (decoded && !entry.key.ends_with(".html")) stored_[i].decoded = std::move(*decoded);
    std::string tag = tagOf(entry.stream);
    stored_[i].etag = "\"" + tag + "\"";
    stored_[i].etagBrotli = "\"" + tag + ".br\"";
  }
  // The handler's own headers for each entry that is answered as stored, asked once for its
  // plain key. The answer to that key is the same every time (no nonces outside documents).
  // A document's body, unlike its policy, is the same in every answer when it carries no nonce
  // placeholder; the handler's answer to it shows which ones do.
  for (size_t i = 0; i < stored_.size(); ++i) {
    const catalogue::Entry& entry = catalogue_.entries()[i];
    if (!stored_[i].decodes) continue;
    serving::Response response = serving::handleRequest(catalogue_, policy_, entry.key, origin_);
    if (response.status != 200) continue;
    if (entry.key.ends_with(".html")) {
      stored_[i].bodyIsStored = response.body == catalogue::decompress(entry.stream);
      // Such a document's answer is the same every time, its policy included (hashes only, no
      // nonce): one tag covers the stream and the policy, so a browser's copy is revalidated
      // with a 304. Documents with nonces get no tag and are answered whole every time.
      if (stored_[i].bodyIsStored && cacheControlFor(entry.key) == "no-cache") {
        std::string policy;
        for (const auto& [name, value] : response.headers) {
          if (name == "Content-Security-Policy") policy = value;
        }
        std::string tag = tagOf(std::string(entry.stream) + '\n' + policy);
        stored_[i].etag = "\"" + tag + "\"";
        stored_[i].etagBrotli = "\"" + tag + ".br\"";
        stored_[i].documentTagged = true;
      }
    } else {
      stored_[i].handlerHeaders = std::move(response.headers);
    }
  }
}

const Transport::Stored& Transport::stored(const catalogue::Entry& entry) const {
  return stored_[static_cast<size_t>(&entry - catalogue_.entries().data())];
}

const catalogue::Entry* Transport::resolve(std::string_view path) const {
  for (const std::string& key : serving::candidateKeys(path)) {
    const catalogue::Entry* entry = catalogue_.find(key);
    if (entry != nullptr && stored(*entry).decodes) return entry;
  }
  return nullptr;
}

Answer Transport::answer(const Request& request) const {
  if (request.method != "GET" && request.method != "HEAD") {
    return Answer{405, {{"Allow", "GET, HEAD"}, {"X-Content-Type-Options", "nosniff"}}, {}};
  }

  std::string path = serving::requestPath(request.target);
  const catalogue::Entry* entry = resolve(path);

  // Documents (and the failure answer when nothing resolves): the handler's answer, completed
  // for this response; a document that is the same in every answer is validated; compressed
  // for this response when the client takes Brotli.
  if (entry == nullptr || entry->key.ends_with(".html")) {
    const bool brotli = acceptsBrotli(request.acceptEncoding);
    // Set for a document answered the same every time; such a document has a stored body.
    const std::string* etag = nullptr;
    if (entry != nullptr && stored(*entry).documentTagged) etag = brotli ? &stored(*entry).etagBrotli : &stored(*entry).etag;
    if (etag != nullptr && request.ifNoneMatch && noneMatch(*request.ifNoneMatch, *etag)) {
      // The browser's copy carries this very policy (the tag covers it): only the validator
      // and caching fields are sent again.
      return Answer{304,
                    {{"Access-Control-Allow-Origin", origin_},
                     {"Vary", "Accept-Encoding"},
                     {"ETag", *etag},
                     {"Cache-Control", std::string(cacheControlFor(entry->key))},
                     {"X-Content-Type-Options", "nosniff"}},
                    {}};
    }
    serving::Response response = serving::handleRequest(catalogue_, policy_, request.target, origin_);
    Answer out{response.status, std::move(response.headers), std::move(response.body)};
    if (out.status == 200) {
      if (brotli) {
        // A document without nonces is completed in its policy only: its body is the stored
        // file, and the stored stream (compressed once, at the highest quality) encodes it.
        std::optional<std::string> compressed;
        if (entry != nullptr && stored(*entry).bodyIsStored) compressed = std::string(entry->stream);
        else compressed = compressDocument(out.body);
        if (compressed) {
          out.body = std::move(*compressed);
          out.headers.emplace_back("Content-Encoding", "br");
        }
      }
      out.headers.emplace_back("Vary", "Accept-Encoding");
      if (etag != nullptr) out.headers.emplace_back("ETag", *etag);
    }
    out.headers.emplace_back("Cache-Control", entry != nullptr ? cacheControlFor(entry->key) : "no-store");
    out.headers.emplace_back("X-Content-Type-Options", "nosniff");
    return out;
  }

  const Stored& facts = stored(*entry);
  bool brotli = acceptsBrotli(request.acceptEncoding);
  const std::string& etag = brotli ? facts.etagBrotli : facts.etag;

  Answer out{200, {}, {}};
  // A request for exactly the key has the handler's headers at hand; any other spelling of the
  // path (which may change the Content-Type) asks the handler afresh.
  bool plainKey = path.size() + 1 == entry->key.size() && entry->key.ends_with(path) && !facts.handlerHeaders.empty();
  if (plainKey) {
    out.headers = facts.handlerHeaders;
  } else {
    serving::Response response = serving::handleRequest(catalogue_, policy_, request.target, origin_);
    out.status = response.status;
    out.headers = std::move(response.headers);
    out.body = std::move(response.body);
  }
  if (out.status != 200) {  // cannot happen for a stream that decoded at start; answer as is
    out.headers.emplace_back("Cache-Control", "no-store");
    out.headers.emplace_back("X-Content-Type-Options", "nosniff");
    return out;
  }
  // The handler judges the Content-Type by the path as written, so a script or a picture asked
  // for as "/sw.js/." comes back as text/html, without the policy that only documents carry:
  // the file's trusted bytes would be a page of the console's origin with no policy at all.
  // Over HTTP the client is sent to the file's own key instead.
  if (!plainKey && isHtml(out.headers) && !hasField(out.headers, "Content-Security-Policy")) {
    return Answer{301,
                  {{"Location", std::string(entry->key)},
                   {"Cache-Control", "no-cache"},
                   {"X-Content-Type-Options", "nosniff"}},
                  {}};
  }

  // A file under its own key that the handler still answers as text/html (the manifest: its
  // extension is not one the handler knows) is no page of this origin either: it gets a policy
  // that lets it run nothing and reach nothing.
  if (isHtml(out.headers) && !hasField(out.headers, "Content-Security-Policy")) {
    out.headers.emplace_back("Content-Security-Policy", kFilePolicy);
  }

  if (brotli) out.headers.emplace_back("Content-Encoding", "br");
  out.headers.emplace_back("Vary", "Accept-Encoding");
  out.headers.emplace_back("ETag", etag);
  // Only the entry's own key is immutable: what another spelling of it resolves to depends on
  // the resolution rules, which a later build may change.
  std::string_view caching = cacheControlFor(entry->key);
  if (!plainKey && caching.find("immutable") != std::string_view::npos) caching = "no-cache";
  out.headers.emplace_back("Cache-Control", caching);
  out.headers.emplace_back("X-Content-Type-Options", "nosniff");

  if (request.ifNoneMatch && noneMatch(*request.ifNoneMatch, etag)) {
    // 304 keeps the validators and caching headers; the representation's own fields go.
    std::erase_if(out.headers, [](const auto& h) { return h.first == "Content-Type" || h.first == "Content-Encoding"; });
    out.status = 304;
    out.body.clear();
    return out;
  }
  out.body.clear();
  out.shared = brotli ? entry->stream : std::string_view(facts.decoded);
  return out;
}

}  // namespace ovrin::serve
