/*
 * Runs whole requests through handleRequest and checks status, headers and body together. Most
 * tests use the fixture catalogue through get; the UTF-8 and failure tests build small catalogues
 * of their own. The parsing helpers take the policy header and the body apart, so that nonces
 * announced in one can be compared with those written in the other. Documents must carry a policy
 * that fits their own text, while other files come back unchanged without one.
 */
#include <gtest/gtest.h>

#include <regex>

#include "catalogue/catalogue.h"
#include "catalogue/placeholders.h"
#include "config/config.h"
#include "serving/handler.h"
#include "support.h"

namespace ovrin::catalogue {
const Catalogue& fixture();
}

namespace ovrin::serving {
namespace {

// Handed in as the allowed origin and expected back, unchanged, as the value of the first header,
// on failures too.
constexpr std::string_view kOrigin = "ovrin://localhost";

Response get(std::string_view target) {
  return handleRequest(catalogue::fixture(), config::contentSecurityPolicy(), target, kOrigin);
}

// The sources of one directive of a policy header.
std::vector<std::string> directive(const std::string& policy, std::string_view name) {
  // Stays empty when the policy lacks the directive or gives it no sources.
  std::vector<std::string> sources;
  size_t start = 0;
  while (start < policy.size()) {
    size_t end = policy.find("; ", start);
    if (end == std::string::npos) end = policy.size();
    std::string text = policy.substr(start, end - start);
    // For the last directive end is the policy's size, so start lands beyond it and the loop ends
    // before another substr.
    start = end + 2;
    // The space after the name keeps "script-src" from matching a longer name such as
    // "script-src-elem".
    if (!text.starts_with(std::string(name) + " ")) continue;
    size_t pos = name.size() + 1;
    // For "img-src 'self' data:" pos starts at 8 and yields 'self', then data: from 15; the next
    // pos is 21, past the size of 20, and the loop stops. A doubled or trailing space would give
    // an empty source, so untidy spacing shows up as a mismatch.
    while (pos <= text.size()) {
      size_t sp = text.find(' ', pos);
      if (sp == std::string::npos) sp = text.size();
      sources.push_back(text.substr(pos, sp - pos));
      pos = sp + 1;
    }
  }
  return sources;
}

std::vector<std::string> nonceSources(const std::vector<std::string>& sources) {
  std::vector<std::string> out;
  for (const std::string& s : sources) {
    // The prefix takes seven characters and the closing quote one, hence size minus 8:
    // "'nonce-42'" has ten characters and leaves "42".
    if (s.starts_with("'nonce-")) out.push_back(s.substr(7, s.size() - 8));
  }
  return out;
}

std::vector<std::string> styleNoncesInBody(const std::string& body) {
  std::vector<std::string> out;
  // Matches only digits, and only where nonce is the first attribute after a single space. A nonce
  // that a page brings itself stays out of the result as long as it is not purely digits.
  static const std::regex nonce("<style nonce=\"([0-9]+)\"", std::regex::icase);
  for (auto it = std::sregex_iterator(body.begin(), body.end(), nonce); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

TEST(Handler, HeadersAndStatus) {
  struct Case {
    std::string_view target;
    std::string_view contentType;
    // Kept apart from contentType because the two do not follow each other: /manifest.webmanifest
    // is labelled text/html, yet it is no document and gets no policy.
    bool policy;
  } cases[] = {
      {"/", "text/html", true},
      {"/devices", "text/html", true},
      {"/no/such/page.png", "text/html", true},
      // A fallback to the entry document is a document whatever the extension asked for, even
      // one whose extension the content-type rule would otherwise take at its word.
      {"/no/such/page.svg", "text/html", true},
      {"/devices.svg", "text/html", true},
      {"/404", "text/html", true},
      {"/offline", "text/html", true},
      {"/app.js", "text/javascript", false},
      {"/sw.js", "text/javascript", false},
      {"/_next/static/site.css", "text/css", false},
      {"/manifest.webmanifest", "text/html", false},
      {"/icon.svg", "image/svg+xml", false},
  };
  for (const Case& c : cases) {
    Response r = get(c.target);
    EXPECT_EQ(r.status, 200) << c.target;
    // ASSERT, because the lines below index the headers by position and a shorter list would be
    // read past its end.
    ASSERT_EQ(r.headers.size(), c.policy ? 3u : 2u) << c.target;
    EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"Access-Control-Allow-Origin", std::string(kOrigin)}));
    EXPECT_EQ(r.headers[1], (std::pair<std::string, std::string>{"Content-Type", std::string(c.contentType)}))
        << c.target;
    if (c.policy) {
      EXPECT_EQ(r.headers[2].first, "Content-Security-Policy") << c.target;
    }
  }
}

TEST(Handler, BodiesAreTheFiles) {
  auto files = test::exportFiles(OVRIN_FIXTURE_DIR);
  for (const auto& [key, bytes] : files) {
    // The key is sent as the target without escaping, so a fixture file name holding "?", "#" or a
    // valid percent escape would ask for something else.
    Response r = get(key);
    // The pattern strips numeric nonces from the response only. A fixture page with a numeric
    // nonce of its own would lose it here and no longer equal its file.
    if (key.ends_with(".html")) {
      // Documents differ only by the nonces given to style elements without one.
      EXPECT_EQ(std::regex_replace(r.body, std::regex(" nonce=\"[0-9]+\""), ""), bytes) << key;
    } else {
      EXPECT_EQ(r.body, bytes) << key;
    }
  }
}

TEST(Handler, PolicyPerDocument) {
  const catalogue::Catalogue& fixture = catalogue::fixture();
  std::vector<std::string> scriptHashes(fixture.scriptHashes().begin(), fixture.scriptHashes().end());
  // Guards the fixture itself: adding or removing a script file in the export changes this count
  // and with it each document's script-src.
  ASSERT_EQ(scriptHashes.size(), 4u);  // .cache/kept.js, app.js, sub/lib.js, sw.js
  const std::string configured = config::contentSecurityPolicy();

  struct Case {
    std::string_view target;
    // The entry that should answer, which supplies the expected inline hashes. "/missing" names
    // "/index.html", so its numbers equal those of "/".
    std::string_view key;
    size_t inlineHashes;
    size_t styleNonces;
  } cases[] = {
      {"/", "/index.html", 2, 2},  // two styles without a nonce; one keeps its own
      {"/devices/", "/devices/index.html", 1, 0},
      {"/login", "/login/index.html", 1, 0},
      {"/404", "/404.html", 1, 1},
      {"/404/index.html", "/404/index.html", 1, 1},
      {"/offline", "/offline.html", 0, 2},  // the SVG style element too
      {"/missing", "/index.html", 2, 2},
  };
  for (const Case& c : cases) {
    Response r = get(c.target);
    std::string policy = test::header(r.headers, "Content-Security-Policy");
    ASSERT_FALSE(policy.empty()) << c.target;

    // script-src: as configured, then every script file's hash, then the document's own.
    std::vector<std::string> script = directive(policy, "script-src");
    // Written out rather than read from the configuration, so a change to the configured
    // script-src has to be repeated here.
    std::vector<std::string> expected = {"'self'", "'unsafe-inline'"};
    expected.insert(expected.end(), scriptHashes.begin(), scriptHashes.end());
    const catalogue::Entry* entry = fixture.find(c.key);
    ASSERT_NE(entry, nullptr) << c.key;
    ASSERT_EQ(entry->documentHashes.size(), c.inlineHashes) << c.key;
    expected.insert(expected.end(), entry->documentHashes.begin(), entry->documentHashes.end());
    // Vectors compare position by position, so order counts as well as content. For "/" that makes
    // 2 configured sources, 4 file hashes and 2 inline hashes, 8 in all.
    EXPECT_EQ(script, expected) << c.target;

    // style-src: one nonce per style element that had none, equal in header and body, in order.
    std::vector<std::string> headerNonces = nonceSources(directive(policy, "style-src"));
    EXPECT_EQ(headerNonces.size(), c.styleNonces) << c.target;
    EXPECT_EQ(headerNonces, styleNoncesInBody(r.body)) << c.target;
    EXPECT_EQ(r.body.find(catalogue::kPlaceholderPrefix), std::string::npos) << c.target;

    // Every other directive stays exactly as configured.
    for (std::string_view name : {"default-src", "connect-src", "img-src", "font-src", "frame-src"}) {
      EXPECT_EQ(directive(policy, name), directive(configured, name)) << c.target << " " << name;
    }
  }
}

TEST(Handler, TwoLoadsCarryDifferentNonces) {
  // Each target needs at least one style nonce (2, 1 and 2 here). A page such as /devices has
  // none, so its two loads would be identical and the inequality checks would fail.
  for (std::string_view target : {"/offline.html", "/404", "/"}) {
    Response a = get(target), b = get(target);
    std::string pa = test::header(a.headers, "Content-Security-Policy");
    std::string pb = test::header(b.headers, "Content-Security-Policy");
    EXPECT_NE(pa, pb) << target;
    EXPECT_NE(a.body, b.body) << target;
    // Each header is compared with its own body, so a nonce carried over from the other load would
    // be noticed.
    EXPECT_EQ(nonceSources(directive(pa, "style-src")), styleNoncesInBody(a.body)) << target;
    EXPECT_EQ(nonceSources(directive(pb, "style-src")), styleNoncesInBody(b.body)) << target;
  }
}

TEST(Handler, QueryFragmentAndOriginDoNotChangeTheFile) {
  // Works as a baseline because this page has no style nonce; otherwise its body would change with
  // each load.
  Response plain = get("/devices/");
  for (std::string_view target : {"/devices", "/devices/?x=1", "/devices?tab=1#top", "/%64evices"}) {
    Response r = get(target);
    EXPECT_EQ(r.body, plain.body) << target;
  }
  Response other = handleRequest(catalogue::fixture(), config::contentSecurityPolicy(), "/app.js",
                                 "http://127.0.0.1:47810");
  EXPECT_EQ(test::header(other.headers, "Access-Control-Allow-Origin"), "http://127.0.0.1:47810");
}

TEST(Handler, DocumentsAreServedAsValidUtf8) {
  const std::string html = "<!DOCTYPE html><p>\xFF\xFEok</p>";
  const std::string js = "var a = '\xFF';";
  // Named locals declared before the catalogue, so the compressed bytes outlive it whether it
  // copies them or just points at them.
  const std::string hs = test::brotli(html), jss = test::brotli(js);
  const catalogue::Entry entries[] = {{"/a.js", jss, {}}, {"/index.html", hs, {}}};
  catalogue::Catalogue catalogue(entries, {});
  Response doc = handleRequest(catalogue, "default-src 'self'", "/", kOrigin);
  // Each of the two bad bytes becomes one U+FFFD, which takes three bytes in UTF-8, so the body
  // grows by four.
  EXPECT_EQ(doc.body, "<!DOCTYPE html><p>\xEF\xBF\xBD\xEF\xBF\xBDok</p>");
  Response script = handleRequest(catalogue, "default-src 'self'", "/a.js", kOrigin);
  EXPECT_EQ(script.body, js) << "only documents are re-read as UTF-8";
}

TEST(Handler, MissingEntryDocumentIs500) {
  const std::string good = test::brotli("<!DOCTYPE html>devices");
  // Half a brotli stream has lost its end and cannot decode, which makes the entry present but
  // unreadable.
  const std::string broken = good.substr(0, good.size() / 2);
  struct Case {
    const char* name;
    std::vector<catalogue::Entry> entries;
  } cases[] = {
      {"empty catalogue", {}},
      {"no entry document", {{"/devices/index.html", good, {}}}},
      {"entry document does not decompress", {{"/devices/index.html", good, {}}, {"/index.html", broken, {}}}},
  };
  for (const Case& c : cases) {
    catalogue::Catalogue catalogue(c.entries, {});
    Response r = handleRequest(catalogue, "default-src 'self'", "/no/such/<script>", kOrigin);
    EXPECT_EQ(r.status, 500) << c.name;
    // A failure carries the origin header alone, without content type or policy.
    ASSERT_EQ(r.headers.size(), 1u) << c.name;
    EXPECT_EQ(r.headers[0].first, "Access-Control-Allow-Origin");
    EXPECT_EQ(r.headers[0].second, kOrigin);
    EXPECT_FALSE(r.body.empty()) << c.name;
    EXPECT_EQ(r.body.find("<script>"), std::string::npos) << "the failure text never echoes the request";
    // A file that exists is still served.
    if (!c.entries.empty()) {
      EXPECT_EQ(handleRequest(catalogue, "", "/devices", kOrigin).status, 200) << c.name;
    }
  }
}

}  // namespace
}  // namespace ovrin::serving
