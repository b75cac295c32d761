// ovrin-serve's transport over the request handler: every answer decodes to the handler's
// answer, and what HTTP adds (Brotli as stored, validators, caching, methods) follows the
// request's fields.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "catalogue/catalogue.h"
#include "config/config.h"
#include "http/fields.h"
#include "serve/transport.h"
#include "serving/handler.h"
#include "serving/resolve.h"
#include "support.h"

namespace ovrin::serve {
namespace {

constexpr std::string_view kOrigin = "http://127.0.0.1:47810";

const std::string& policy() {
  static const std::string configured = config::contentSecurityPolicy();
  return configured;
}

const Transport& embedded() {
  static const Transport transport(catalogue::embedded(), policy(), std::string(kOrigin));
  return transport;
}

std::optional<std::string> header(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (n == name) return v;
  }
  return std::nullopt;
}

// Nonces differ from one response to the next; everything else of a document must not.
std::string withoutNonces(const std::string& text) {
  static const std::regex nonce(R"((nonce="|'nonce-)[0-9]+)");
  return std::regex_replace(text, nonce, "$1N");
}

std::vector<std::string> nonces(const std::string& text) {
  static const std::regex nonce(R"((?:nonce="|'nonce-)([0-9]+))");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), nonce); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

TEST(Transport, CacheControlByEntry) {
  struct Case {
    std::string_view key, value;
  } cases[] = {
      {"/_next/static/chunks/framework-64ad27b21261a9ce.js", "max-age=31536000, immutable"},
      {"/_next/static/css/024eafb7db67735a.css", "max-age=31536000, immutable"},
      {"/_next/static/R305IQgG4YglgsRqTFtWx/_buildManifest.js", "max-age=31536000, immutable"},
      {"/sw.js", "no-cache"},
      {"/manifest.webmanifest", "no-cache"},
      {"/icon.svg", "no-cache"},
      {"/offline.html", "no-cache"},
      {"/index.html", "no-cache"},
      {"/login/index.html", "no-cache"},
      {"/404.html", "no-cache"},
      {"/404/index.html", "no-cache"},
      // signed-in views: never kept, so never shown again from the back/forward cache
      {"/devices/index.html", "no-store"},
      {"/sessions/index.html", "no-store"},
      {"/settings/index.html", "no-store"},
  };
  for (const Case& c : cases) EXPECT_EQ(cacheControlFor(c.key), c.value) << c.key;
}

// Every entry of the real catalogue, under every kind of Accept-Encoding: the bytes after
// decoding and the handler's own headers are the window's answer; documents always come with
// their own fresh nonces, compressed for the response when the client takes Brotli.
TEST(Transport, EveryEntryDecodesToTheHandlersAnswer) {
  const catalogue::Catalogue& catalogue = catalogue::embedded();
  ASSERT_GE(catalogue.entries().size(), 20u);
  const std::optional<std::string_view> encodings[] = {"gzip, deflate, br", "gzip", "br;q=0", "*", std::nullopt};
  for (const catalogue::Entry& entry : catalogue.entries()) {
    const bool document = entry.key.ends_with(".html");
    for (const auto& encoding : encodings) {
      SCOPED_TRACE(std::string(entry.key) + " with " + (encoding ? std::string(*encoding) : "no Accept-Encoding"));
      serving::Response window = serving::handleRequest(catalogue, policy(), entry.key, kOrigin);
      Answer answer = embedded().answer({"GET", entry.key, encoding, std::nullopt});
      ASSERT_EQ(answer.status, window.status);

      for (const auto& [name, value] : window.headers) {
        std::optional<std::string> sent = header(answer.headers, name);
        ASSERT_TRUE(sent) << name;
        EXPECT_EQ(withoutNonces(*sent), withoutNonces(value)) << name;
      }
      EXPECT_EQ(header(answer.headers, "X-Content-Type-Options"), "nosniff");
      EXPECT_EQ(header(answer.headers, "Cache-Control"), std::string(cacheControlFor(entry.key)));

      std::optional<std::string> coding = header(answer.headers, "Content-Encoding");
      bool brotli = http::acceptsBrotli(encoding);
      EXPECT_EQ(coding.has_value(), brotli);
      EXPECT_EQ(header(answer.headers, "Vary"), "Accept-Encoding");
      std::string decoded(answer.bytes());
      if (coding) {
        EXPECT_EQ(*coding, "br");
        if (!document) {
          EXPECT_EQ(answer.bytes(), entry.stream) << "the stored stream as is";
        }
        decoded = catalogue::decompress(answer.bytes()).value_or("(does not decode)");
      }

      std::optional<std::string> etag = header(answer.headers, "ETag");
      if (etag) {
        EXPECT_TRUE(std::regex_match(*etag, std::regex(R"("[A-Za-z0-9_-]{16}(\.br)?")"))) << *etag;
        EXPECT_EQ(etag->ends_with(".br\""), brotli) << "each representation has its own strong tag";
      }
      if (document) {
        EXPECT_EQ(withoutNonces(decoded), withoutNonces(window.body));
        // The nonces in the body are the ones in the policy, and new ones each time.
        std::string policy = *header(answer.headers, "Content-Security-Policy");
        std::vector<std::string> inBody = nonces(decoded);
        // Validated only when the whole answer is the same every time (no nonce anywhere) and
        // the document may be kept at all.
        bool constant = inBody.empty() && nonces(policy).empty();
        EXPECT_EQ(etag.has_value(), constant && cacheControlFor(entry.key) == "no-cache");
        for (const std::string& n : inBody) {
          EXPECT_NE(policy.find("'nonce-" + n + "'"), std::string::npos) << n;
        }
        if (!inBody.empty()) {
          EXPECT_NE(inBody, nonces(window.body));
        }
        // Without nonces the body is the stored file, so the stored stream is what is sent.
        if (coding) {
          EXPECT_EQ(answer.bytes() == entry.stream, inBody.empty());
        }
      } else {
        EXPECT_EQ(decoded, window.body);
        EXPECT_TRUE(etag);
      }
    }
  }
}

// Other spellings of an entry's path reach the same entry, and may get another Content-Type
// from the handler (it judges the path as written): the encoded answer keeps the handler's.
TEST(Transport, OtherSpellingsKeepTheHandlersHeaders) {
  const char* targets[] = {"/sw.js?v=2", "/%73w.js", "/./sw.js", "//icon.svg", "/manifest.webmanifest#x"};
  for (const char* target : targets) {
    SCOPED_TRACE(target);
    serving::Response window = serving::handleRequest(catalogue::embedded(), policy(), target, kOrigin);
    Answer answer = embedded().answer({"GET", target, "br", std::nullopt});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(header(answer.headers, "Content-Type"), test::header(window.headers, "Content-Type"));
    EXPECT_EQ(header(answer.headers, "Content-Encoding"), "br");
    EXPECT_EQ(catalogue::decompress(answer.bytes()), window.body);
  }
}

// A file that is not a document, under spellings the handler answers as an HTML page (it judges
// the Content-Type by the path as written: "/sw.js/." has no extension): over HTTP no such page
// goes out without a policy; the client is sent to the file's own key. And only that key is
// cached as immutable, whatever else resolves to the same file.
TEST(Transport, NoFileComesBackAsAPageWithoutAPolicy) {
  const catalogue::Catalogue& catalogue = catalogue::embedded();
  std::string framework, stylesheet;
  for (const catalogue::Entry& entry : catalogue.entries()) {
    if (entry.key.find("/framework-") != std::string_view::npos) framework = entry.key;
    if (entry.key.ends_with(".css")) stylesheet = entry.key;
  }
  ASSERT_FALSE(framework.empty());
  ASSERT_FALSE(stylesheet.empty());

  // Spellings of a key: each reaches the same entry.
  const std::function<std::string(const std::string&)> spellings[] = {
      [](const std::string& k) { return k + "/."; },
      [](const std::string& k) { return k + "/"; },
      [](const std::string& k) { return k + "/./"; },
      [](const std::string& k) { return k + "\\"; },
      [](const std::string& k) { return k + "/.?v=1"; },
      [](const std::string& k) { return "/." + k; },
      [](const std::string& k) { return "/" + k; },
      [](const std::string& k) { return k + "?v=1"; },
  };
  for (const std::string& key : {std::string("/sw.js"), std::string("/icon.svg"), std::string("/manifest.webmanifest"),
                                 framework, stylesheet}) {
    for (const auto& spell : spellings) {
      const std::string target = spell(key);
      for (std::optional<std::string_view> encoding : {std::optional<std::string_view>("br"),
                                                        std::optional<std::string_view>()}) {
        SCOPED_TRACE(target + (encoding ? " with br" : " plain"));
        Answer a = embedded().answer({"GET", target, encoding, std::nullopt});
        std::string type = header(a.headers, "Content-Type").value_or("");
        if (type.starts_with("text/html")) {
          // None of these is a document: whatever a browser makes of it runs nothing.
          EXPECT_NE(header(a.headers, "Content-Security-Policy").value_or("").find("default-src 'none'"),
                    std::string::npos)
              << "an HTML page without a restrictive policy";
        }
        if (a.status == 301) {
          EXPECT_EQ(header(a.headers, "Location"), key);
          EXPECT_TRUE(a.bytes().empty());
        } else {
          EXPECT_EQ(a.status, 200);
        }
        std::string caching = header(a.headers, "Cache-Control").value_or("");
        bool ownKey = serving::requestPath(target) == key.substr(1);
        EXPECT_EQ(caching.find("immutable") != std::string::npos, ownKey && key.starts_with("/_next/static/"))
            << caching;
      }
    }
  }
  // The handler itself (the desktop window's) is left as it is: it still answers the path as
  // written, as an HTML page.
  serving::Response window = serving::handleRequest(catalogue, policy(), "/sw.js/.", kOrigin);
  EXPECT_EQ(test::header(window.headers, "Content-Type").substr(0, 9), "text/html");
}

TEST(Transport, ValidatorsAndMethods) {
  const std::string script = "/sw.js";
  Answer plain = embedded().answer({"GET", script, std::nullopt, std::nullopt});
  Answer encoded = embedded().answer({"GET", script, "br", std::nullopt});
  const std::string plainTag = *header(plain.headers, "ETag");
  const std::string brTag = *header(encoded.headers, "ETag");
  ASSERT_NE(plainTag, brTag);

  struct Case {
    std::string_view method;
    std::string target;
    std::optional<std::string_view> encoding;
    std::optional<std::string> ifNoneMatch;
    int status;
  } cases[] = {
      {"GET", script, "br", brTag, 304},
      {"GET", script, std::nullopt, plainTag, 304},
      {"HEAD", script, "br", brTag, 304},
      {"GET", script, "br", "W/" + brTag, 304},
      {"GET", script, "br", "\"0\", " + brTag, 304},
      {"GET", script, "br", "*", 304},
      {"GET", script, "br", plainTag, 200},   // cached plain, now asks for br: a new answer
      {"GET", script, "gzip", brTag, 200},
      {"GET", script, "br", "\"00000000000000000000000000000000\"", 200},
      {"HEAD", script, "br", std::nullopt, 200},
      {"POST", script, "br", std::nullopt, 405},
      {"PUT", "/", std::nullopt, std::nullopt, 405},
      {"DELETE", script, std::nullopt, std::nullopt, 405},
      {"PATCH", script, std::nullopt, std::nullopt, 405},
      {"OPTIONS", "/", std::nullopt, std::nullopt, 405},
      {"TRACE", "/", std::nullopt, std::nullopt, 405},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target + " If-None-Match: " + c.ifNoneMatch.value_or("(none)"));
    std::optional<std::string_view> inm;
    if (c.ifNoneMatch) inm = *c.ifNoneMatch;
    Answer a = embedded().answer({c.method, c.target, c.encoding, inm});
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(header(a.headers, "X-Content-Type-Options"), "nosniff");
    if (c.status == 304) {
      EXPECT_TRUE(a.bytes().empty());
      // The same validator, Vary and caching as the 200 would carry.
      const Answer& full = c.encoding ? encoded : plain;
      for (const char* name : {"ETag", "Vary", "Cache-Control"}) {
        EXPECT_EQ(header(a.headers, name), header(full.headers, name)) << name;
      }
    } else if (c.status == 405) {
      EXPECT_EQ(header(a.headers, "Allow"), "GET, HEAD");
      EXPECT_TRUE(a.bytes().empty());
    } else {
      EXPECT_FALSE(a.bytes().empty());
      EXPECT_EQ(header(a.headers, "ETag").has_value(), true);
    }
  }
  // HEAD carries what GET carries; the server leaves out the body.
  Answer head = embedded().answer({"HEAD", script, "br", std::nullopt});
  EXPECT_EQ(head.headers, encoded.headers);
  EXPECT_EQ(head.bytes(), encoded.bytes());
}

// Documents: one whose whole answer never changes (no nonce in body or policy) is validated
// like a file, under a tag that covers its policy too; the signed-in views' documents are never
// kept, and those completed with nonces are answered whole every time.
TEST(Transport, DocumentsAreValidatedOnlyWhenTheirAnswerNeverChanges) {
  const Answer login = embedded().answer({"GET", "/login/", "br", std::nullopt});
  const Answer loginPlain = embedded().answer({"GET", "/login/", std::nullopt, std::nullopt});
  const std::optional<std::string> tags[] = {header(login.headers, "ETag"), header(loginPlain.headers, "ETag"),
                                             header(embedded().answer({"GET", "/", "br", std::nullopt}).headers, "ETag")};
  for (const auto& tag : tags) ASSERT_TRUE(tag) << "the sign-in and entry documents carry a tag";
  const std::string loginTag = *tags[0], loginPlainTag = *tags[1], entryTag = *tags[2];
  ASSERT_NE(loginTag, entryTag);
  ASSERT_NE(loginTag, loginPlainTag);

  struct Case {
    std::string target;
    std::optional<std::string_view> encoding;
    std::string ifNoneMatch;
    int status;
  } cases[] = {
      {"/login/", "br", loginTag, 304},
      {"/login/index.html", "br", loginTag, 304},  // another spelling of the same document
      {"/login/", std::nullopt, loginPlainTag, 304},
      {"/login/", "br", "W/" + loginTag, 304},
      {"/", "br", "*", 304},
      {"/no/such/page", "br", entryTag, 304},  // the entry document as the fallback
      {"/login/", "br", entryTag, 200},        // another document's tag
      {"/login/", "gzip", loginTag, 200},      // held as Brotli, now asks for plain bytes
      {"/devices/", "br", "*", 200},           // never stored: no tag, never 304
      {"/settings/", "br", "*", 200},
      {"/offline.html", "br", "*", 200},       // nonces: new in every answer
      {"/404", "br", "*", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " If-None-Match: " + c.ifNoneMatch);
    Answer a = embedded().answer({"GET", c.target, c.encoding, c.ifNoneMatch});
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(header(a.headers, "X-Content-Type-Options"), "nosniff");
    if (c.status == 304) {
      EXPECT_TRUE(a.bytes().empty());
      EXPECT_FALSE(header(a.headers, "Content-Security-Policy")) << "the browser's copy has it";
      EXPECT_EQ(header(a.headers, "Cache-Control"), "no-cache");
      EXPECT_EQ(header(a.headers, "Vary"), "Accept-Encoding");
      EXPECT_EQ(header(a.headers, "Access-Control-Allow-Origin"), std::string(kOrigin));
      EXPECT_TRUE(header(a.headers, "ETag"));
    } else {
      EXPECT_FALSE(a.bytes().empty());
      EXPECT_TRUE(header(a.headers, "Content-Security-Policy"));
      bool tagged = c.target.starts_with("/login/") || c.target == "/";
      EXPECT_EQ(header(a.headers, "ETag").has_value(), tagged);
    }
  }

  // The tag covers the policy: a server configured with another policy sends the same body
  // under another tag, so a copy kept with the old policy is never revalidated.
  const Transport other(catalogue::embedded(), policy() + "; upgrade-insecure-requests", std::string(kOrigin));
  Answer changed = other.answer({"GET", "/login/", "br", loginTag});
  EXPECT_EQ(changed.status, 200);
  EXPECT_EQ(changed.bytes(), login.bytes());
  EXPECT_NE(header(changed.headers, "ETag"), loginTag);
}

// A stored stream that does not decode counts as absent for the handler, which then answers
// the entry document; the transport must not send that stream as Brotli instead.
TEST(Transport, AStreamThatDoesNotDecodeIsNeverSent) {
  const test::SmallCatalogue files({{"/broken.js", "console.log(1)", true},
                                    {"/index.html", "<!DOCTYPE html><html><body>entry</body></html>"},
                                    {"/ok.js", "console.log(1)"}},
                                   {"'sha256-x'"});
  const catalogue::Catalogue& catalogue = *files;
  const std::string& broken = files.stream(0);
  Transport transport(catalogue, policy(), std::string(kOrigin));

  Answer answer = transport.answer({"GET", "/broken.js", "br", std::nullopt});
  serving::Response window = serving::handleRequest(catalogue, policy(), "/broken.js", kOrigin);
  EXPECT_EQ(answer.status, 200);
  EXPECT_NE(answer.bytes(), broken);
  EXPECT_EQ(catalogue::decompress(answer.bytes()), window.body);
  EXPECT_EQ(header(answer.headers, "Content-Type"), "text/html");
  EXPECT_TRUE(header(answer.headers, "Content-Security-Policy"));

  Answer ok = transport.answer({"GET", "/ok.js", "br", std::nullopt});
  EXPECT_EQ(header(ok.headers, "Content-Encoding"), "br");
  EXPECT_EQ(ok.bytes(), files.stream(2));
}

}  // namespace
}  // namespace ovrin::serve
