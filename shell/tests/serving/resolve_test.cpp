#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "serving/handler.h"
#include "serving/resolve.h"
#include "serving/utf8.h"
#include "support.h"

namespace ovrin::catalogue {
const Catalogue& fixture();
}

namespace ovrin::serving {
namespace {

bool decodes(const catalogue::Entry& entry) { return catalogue::decompress(entry.stream).has_value(); }

TEST(Resolve, RequestPath) {
  struct Case {
    std::string_view target;
    std::string_view path;
  } cases[] = {
      {"", "index.html"},
      {"/", "index.html"},
      {"/index.html", "index.html"},
      {"/devices", "devices"},
      {"/devices/", "devices"},
      {"/devices//", "devices/"},  // only one trailing slash goes
      {"/devices/?x=1", "devices"},
      {"/devices?tab=1#top", "devices"},
      {"/devices#top?x", "devices"},
      {"/?/x", "index.html"},
      {"/#", "index.html"},
      {"/%64evices", "devices"},
      {"/%64EVICES", "dEVICES"},
      {"/a%2Fb", "a/b"},              // decoded after the slash was cut
      {"/a%2F", "a/"},
      {"/%2F", "/"},                  // only one leading slash goes
      {"/a%20b", "a b"},
      {"/%E8%AE%BE%E5%A4%87", "设备"},
      {"/%", "%"},                    // malformed escapes stay as they are
      {"/%4", "%4"},
      {"/%zz", "%zz"},
      {"/%%41", "%A"},
      {"/%FF", "\xEF\xBF\xBD"},       // invalid UTF-8 becomes U+FFFD
      {"/a%C3", "a\xEF\xBF\xBD"},
      {"/%C3%A9", "\xC3\xA9"},
      {"/%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is three bad bytes
      {"/\xFF/x", "\xEF\xBF\xBD/x"},
      {"/%00", std::string_view("\0", 1)},
      {"devices", "devices"},
      {"//", ""},  // the one leading slash of "/" goes after the trailing one did
  };
  for (const Case& c : cases) EXPECT_EQ(requestPath(c.target), c.path) << "target " << c.target;
}

TEST(Resolve, KeyFor) {
  struct Case {
    std::string_view candidate;
    std::string_view key;
  } cases[] = {
      {"index.html", "/index.html"},
      {"devices/index.html", "/devices/index.html"},
      {"devices\\index.html", "/devices/index.html"},
      {"a//b", "/a/b"},
      {"./a/./b/.", "/a/b"},
      {"a/../b", "/a/../b"},
      {"..", "/.."},
      {"...", "/..."},
      {".hidden", "/.hidden"},
      {"/a/", "/a"},
      {".", "/"},
      {"", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(keyFor(c.candidate), c.key) << "candidate " << c.candidate;
}

// Every candidate of "devices" as an entry, and "/offline.html"; all but "/devices/index.html"
// and the entry document "/index.html" are broken streams.
const catalogue::Catalogue& candidates() {
  static const test::SmallCatalogue catalogue({
      {"/devices", "<!DOCTYPE html>devices", true},
      {"/devices.html", "<!DOCTYPE html>devices", true},
      {"/devices/index.html", "<!DOCTYPE html>devices"},
      {"/index.html", "<!DOCTYPE html>entry"},
      {"/offline.html", "<!DOCTYPE html>offline", true},
  });
  return *catalogue;
}

// The candidates in order: each row admits the entries from one candidate on, so the first of
// those answers, and the entry document only when no candidate of the path itself does.
TEST(Resolve, CandidateOrder) {
  const catalogue::Catalogue& catalogue = candidates();
  struct Case {
    size_t from;  // entries[from..] are admitted
    std::string_view key;
    bool fallback;
  } cases[] = {
      {0, "/devices", false},
      {1, "/devices.html", false},
      {2, "/devices/index.html", false},
      {3, "/index.html", true},
  };
  for (const Case& c : cases) {
    Resolution resolved =
        resolve(catalogue, "devices", [&](const catalogue::Entry& e) { return &e >= &catalogue.entries()[c.from]; });
    ASSERT_TRUE(resolved) << c.from;
    EXPECT_EQ(resolved.entry->key, c.key) << c.from;
    EXPECT_EQ(resolved.entryFallback, c.fallback) << c.from;
  }
  EXPECT_FALSE(resolve(catalogue, "devices", [](const catalogue::Entry&) { return false; }));
  EXPECT_EQ(resolve(catalogue, "devices").entry->key, "/devices") << "without a test every entry found answers";
}

// Resolution against the fixture export (index, login, devices, the 404 pair, offline, ...).
TEST(Resolve, AgainstTheFixtureCatalogue) {
  struct Case {
    std::string_view target;
    std::string_view key;
  } cases[] = {
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index", "/index.html"},
      {"/login", "/login/index.html"},
      {"/login/", "/login/index.html"},
      {"/login/index.html", "/login/index.html"},
      {"/devices", "/devices/index.html"},
      {"/devices/", "/devices/index.html"},
      {"/devices/?x=1", "/devices/index.html"},
      {"/devices?tab=1#top", "/devices/index.html"},
      {"/%64evices", "/devices/index.html"},
      {"/devices/index", "/devices/index.html"},
      {"/Devices", "/index.html"},  // keys are case-sensitive
      {"/404", "/404.html"},
      {"/404/", "/404.html"},
      {"/404.html", "/404.html"},
      {"/404/index.html", "/404/index.html"},
      {"/offline", "/offline.html"},
      {"/offline.html", "/offline.html"},
      {"/app.js", "/app.js"},
      {"/sub/lib.js", "/sub/lib.js"},
      {"/sub\\lib.js", "/sub/lib.js"},
      {"/sub%5Clib.js", "/sub/lib.js"},
      {"/sub%2Flib.js", "/sub/lib.js"},
      {"/sub//lib.js", "/sub/lib.js"},
      {"/./sub/./lib.js", "/sub/lib.js"},
      {"/sub/../app.js", "/index.html"},  // ".." is never resolved, it just matches nothing
      {"/../index.html", "/index.html"},
      {"/..", "/index.html"},
      {"/.", "/index.html"},
      {"/%2e%2e/sub/lib.js", "/index.html"},
      {"/.hidden", "/.hidden"},          // a dotfile of the export is an entry like any other
      {"/.cache/kept.js", "/.cache/kept.js"},
      {"/no/such/page", "/index.html"},
      {"/no/such/page.png", "/index.html"},
      {"/%FF", "/index.html"},
      {"/%zz", "/index.html"},
      {"/app.js?v=2", "/app.js"},
      {"/manifest.webmanifest", "/manifest.webmanifest"},
  };
  const catalogue::Catalogue& catalogue = catalogue::fixture();
  for (const Case& c : cases) {
    Resolution resolved = resolve(catalogue, requestPath(c.target));
    ASSERT_TRUE(resolved) << c.target;
    EXPECT_EQ(resolved.entry->key, c.key) << "target " << c.target;
  }
}

TEST(Resolve, TellsWhenTheEntryDocumentStandsInForAMissingOne) {
  struct Case {
    std::string_view target;
    bool fallback;
  } cases[] = {
      {"/", false},          {"/index.html", false},    {"/index", false},       {"/devices", false},
      {"/icon.svg", false},  {"/no/such/page", true},   {"/no/such/page.svg", true}, {"/devices.svg", true},
      {"/sub/../app.js", true},
  };
  for (const Case& c : cases) {
    Resolution resolved = resolve(catalogue::fixture(), requestPath(c.target));
    ASSERT_TRUE(resolved) << c.target;
    EXPECT_EQ(resolved.entryFallback, c.fallback) << c.target;
  }
}

// The window's handler admits an entry only when its stream decodes: a broken one counts as
// absent and the next candidate gets its turn.
TEST(Resolve, BrokenStreamsFallThroughToTheNextCandidate) {
  const catalogue::Catalogue& catalogue = candidates();
  struct Case {
    std::string_view target;
    std::string_view key;
    std::string_view body;
  } cases[] = {{"/devices", "/devices/index.html", "<!DOCTYPE html>devices"},
               {"/offline", "/index.html", "<!DOCTYPE html>entry"},
               {"/offline.html", "/index.html", "<!DOCTYPE html>entry"}};
  for (const Case& c : cases) {
    Resolution resolved = resolve(catalogue, requestPath(c.target), decodes);
    ASSERT_TRUE(resolved) << c.target;
    EXPECT_EQ(resolved.entry->key, c.key) << c.target;
    EXPECT_EQ(handleRequest(catalogue, "default-src 'self'", c.target, "ovrin://localhost").body, c.body) << c.target;
  }

  const test::SmallCatalogue withoutEntry({{"/devices/index.html", "<!DOCTYPE html>devices"},
                                           {"/index.html", "<!DOCTYPE html>entry", true}});
  EXPECT_FALSE(resolve(*withoutEntry, requestPath("/nothing"), decodes));
  EXPECT_TRUE(resolve(*withoutEntry, requestPath("/devices"), decodes));
}

TEST(Utf8, InvalidSequencesBecomeReplacementCharacters) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"plain ascii text that is longer than eight bytes", "plain ascii text that is longer than eight bytes"},
      {"运维控制台", "运维控制台"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\x80" "b", "a" + R + "b"},
      {"\xC0\xAF", R + R},              // overlong
      {"\xE0\x80\xAF", R + R + R},
      {"\xE2\x82", R},                  // truncated at the end: one maximal subpart
      {"\xE2\x82x", R + "x"},
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\xF0\x9F\x98", R},
      {"\xFE\xFF", R + R},
      {"12345678\xFF" "12345678", "12345678" + R + "12345678"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toValidUtf8(c.in), c.out) << c.in;
    EXPECT_EQ(validUtf8Prefix(c.in) == c.in.size(), c.in == c.out) << c.in;
  }
}

}  // namespace
}  // namespace ovrin::serving
