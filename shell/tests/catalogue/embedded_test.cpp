// The catalogue built from the pages' real export (web/out). Expectations come from the
// export folder at test time, so these hold whatever pages the export contains.
#include <gtest/gtest.h>

#include <set>

#include "catalogue/catalogue.h"
#include "catalogue/placeholders.h"
#include "config/config.h"
#include "serving/handler.h"
#include "support.h"

namespace ovrin::catalogue {
namespace {

// The loop finds each exported key and the counts are equal, so together they rule out missing
// entries as well as extra ones.
TEST(EmbeddedCatalogue, HoldsEveryFileOfTheExport) {
  auto files = test::exportFiles(OVRIN_WEB_OUT_DIR);
  ASSERT_TRUE(files.contains("/index.html"));
  const Catalogue& catalogue = embedded();
  EXPECT_EQ(catalogue.entries().size(), files.size());

  std::map<std::string, const char*> streamOf;  // stored bytes → stream, to check sharing
  // A document may differ from its export only by the nonce placeholder, so it must equal the file
  // again once that is taken out. Other files must match byte for byte.
  for (const auto& [key, bytes] : files) {
    std::optional<std::string> stored = catalogue.lookup(key);
    ASSERT_TRUE(stored.has_value()) << key;
    if (key.ends_with(".html")) {
      EXPECT_EQ(test::withoutPlaceholders(*stored, kStyleNoncePlaceholder), bytes) << key;
    } else {
      EXPECT_EQ(*stored, bytes) << key;
    }
    // Equal bytes share one stream; different bytes never do.
    auto [it, inserted] = streamOf.try_emplace(*stored, catalogue.find(key)->stream.data());
    // For bytes seen before, try_emplace keeps the first file's pointer and this compares the two
    // streams. For new bytes it compares a pointer with itself.
    EXPECT_EQ(it->second, catalogue.find(key)->stream.data()) << key;
  }
  std::set<const char*> streams;
  for (const Entry& e : catalogue.entries()) streams.insert(e.stream.data());
  // This is the other direction: if two different contents shared a stream, there would be fewer
  // pointers than contents. Three files with two contents must give 2 and 2.
  EXPECT_EQ(streams.size(), streamOf.size());
}

TEST(EmbeddedCatalogue, ScriptHashListHasOneSourcePerScriptFile) {
  auto files = test::exportFiles(OVRIN_WEB_OUT_DIR);
  // A multiset, because two script files with equal bytes must give two equal sources, and a set
  // would hide the lost one.
  std::multiset<std::string> expected;
  for (const auto& [key, bytes] : files) {
    if (key.ends_with(".js")) expected.insert(test::hashSourceOf(bytes));
  }
  const Catalogue& catalogue = embedded();
  std::multiset<std::string> actual(catalogue.scriptHashes().begin(), catalogue.scriptHashes().end());
  EXPECT_EQ(actual, expected);
  // Two quotes, the 7 characters of "sha256-" and the 44 of a base64 SHA-256 digest make 53.
  for (std::string_view h : catalogue.scriptHashes()) EXPECT_EQ(h.size(), 53u) << h;
}

// Each route document carries the page-data block; its text, cut out of the file here by
// plain string search, must be hashed in that document's list.
TEST(EmbeddedCatalogue, EveryRouteDocumentHasItsPageDataHash) {
  auto files = test::exportFiles(OVRIN_WEB_OUT_DIR);
  const Catalogue& catalogue = embedded();
  const std::string open = "<script id=\"__NEXT_DATA__\" type=\"application/json\">";
  size_t documents = 0;
  for (const auto& [key, bytes] : files) {
    if (!key.ends_with(".html")) continue;
    const Entry* entry = catalogue.find(key);
    ASSERT_NE(entry, nullptr) << key;
    size_t start = bytes.find(open);
    if (start == std::string::npos) continue;
    ++documents;
    start += open.size();
    std::string text = bytes.substr(start, bytes.find("</script>", start) - start);
    std::vector<std::string> hashes(entry->documentHashes.begin(), entry->documentHashes.end());
    EXPECT_NE(std::find(hashes.begin(), hashes.end(), test::hashSourceOf(text)), hashes.end()) << key;
  }
  // Documents without the block are skipped above, so without this count the test would pass when
  // no page had one.
  EXPECT_GT(documents, 0u) << "the export's route documents carry a page-data block";
}

TEST(EmbeddedCatalogue, EveryKeyIsServedAsItself) {
  const Catalogue& catalogue = embedded();
  const std::string& policy = config::contentSecurityPolicy();
  for (const Entry& e : catalogue.entries()) {
    serving::Response r = serving::handleRequest(catalogue, policy, e.key, "ovrin://localhost");
    EXPECT_EQ(r.status, 200) << e.key;
    bool document = e.key.ends_with(".html");
    // The policy header belongs to documents alone, so it must be absent exactly when the key is
    // not a document.
    EXPECT_EQ(test::header(r.headers, "Content-Security-Policy").empty(), !document) << e.key;
    // A document's body is not compared with the stored text, since its placeholders must be gone
    // by the time it is served, which the prefix search below checks.
    if (!document) {
      EXPECT_EQ(r.body, catalogue.lookup(e.key)) << e.key;
    }
    if (e.key.ends_with(".js")) {
      EXPECT_EQ(test::header(r.headers, "Content-Type"), "text/javascript") << e.key;
    }
    if (e.key.ends_with(".css")) {
      EXPECT_EQ(test::header(r.headers, "Content-Type"), "text/css") << e.key;
    }
    if (document) {
      EXPECT_EQ(test::header(r.headers, "Content-Type"), "text/html") << e.key;
      EXPECT_EQ(r.body.find(kPlaceholderPrefix), std::string::npos) << e.key;
    }
  }
}

}  // namespace
}  // namespace ovrin::catalogue
