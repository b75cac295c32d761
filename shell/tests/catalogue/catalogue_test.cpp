/*
 * Checks that compressed streams decode whole or not at all, and that a table of entries is
 * searched by exact key. The decoding cases cut or extend one good stream. The catalogue cases
 * build small tables on the stack, where lookup must decode what find merely locates, and
 * misordered tables must be refused.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "catalogue/catalogue.h"
#include "support.h"

namespace ovrin::catalogue {
namespace {

TEST(Decompress, WholeStreamsOnly) {
  std::string text(100000, 'a');
  // Steps of 7 visit all 26 letters ('a', 'h', 'o' and so on) before the pattern repeats after 182
  // bytes.
  for (size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('a' + i % 26);  // compresses ~10x
  std::string stream = test::brotli(text);
  ASSERT_LT(stream.size() * 4, text.size()) << "the output buffer must grow several times";

  // An empty file decodes to an empty string, which must stay distinct from nullopt, the mark of
  // failure.
  struct Case {
    const char* name;
    std::string stream;
    std::optional<std::string> expected;
  } cases[] = {
      {"grows past the compressed length", stream, text},
      {"empty input", "", std::nullopt},
      {"empty file", test::brotli(""), std::string()},
      {"truncated", stream.substr(0, stream.size() / 2), std::nullopt},
      {"last byte missing", stream.substr(0, stream.size() - 1), std::nullopt},
      {"bytes after the stream", stream + "x", std::nullopt},
      {"not brotli", "<!DOCTYPE html><html></html>", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decompress(c.stream), c.expected) << c.name;
  }
}

TEST(Catalogue, LookupAndHashSources) {
  const std::string index = test::brotli("<!DOCTYPE html><p>entry</p>");
  const std::string broken = "\x1b\x2a\x00\x00garbage";
  static constexpr std::string_view scriptHashes[] = {"'sha256-A'", "'sha256-B'"};
  static constexpr std::string_view documentHashes[] = {"'sha256-doc'"};
  const Entry entries[] = {
      {"/broken.html", broken, documentHashes},
      {"/index.html", index, documentHashes},
      {"/plain.txt", index, {}},
  };
  Catalogue catalogue(entries, scriptHashes);

  EXPECT_EQ(catalogue.lookup("/index.html"), "<!DOCTYPE html><p>entry</p>");
  EXPECT_EQ(catalogue.lookup("/plain.txt"), "<!DOCTYPE html><p>entry</p>");
  EXPECT_FALSE(catalogue.lookup("/broken.html").has_value()) << "a stream that fails to decompress is absent";
  EXPECT_NE(catalogue.find("/broken.html"), nullptr);
  // Near misses of a stored key: find adds no slash, folds no case and completes no suffix.
  for (std::string_view missing : {"", "/", "index.html", "/INDEX.html", "/index.html/", "/index"}) {
    EXPECT_EQ(catalogue.find(missing), nullptr) << missing;
    EXPECT_FALSE(catalogue.lookup(missing).has_value()) << missing;
  }

  using V = std::vector<std::string_view>;
  EXPECT_EQ(catalogue.hashSources("/index.html"), (V{"'sha256-A'", "'sha256-B'", "'sha256-doc'"}));
  EXPECT_EQ(catalogue.hashSources("/plain.txt"), (V{"'sha256-A'", "'sha256-B'"}));
  // An unknown key still gets the shared script hashes.
  EXPECT_EQ(catalogue.hashSources("/missing.html"), (V{"'sha256-A'", "'sha256-B'"}));
}

TEST(Catalogue, RejectsTablesThatAreNotStrictlySorted) {
  const Entry unsorted[] = {{"/b", "", {}}, {"/a", "", {}}};
  const Entry duplicate[] = {{"/a", "", {}}, {"/a", "", {}}};
  EXPECT_THROW(Catalogue(unsorted, {}), std::invalid_argument);
  EXPECT_THROW(Catalogue(duplicate, {}), std::invalid_argument);
  // Order is by unsigned byte: 'A' (0x41) precedes 'a' (0x61), a prefix precedes its extension,
  // and 0xC3 follows both.
  const Entry sorted[] = {{"/A", "", {}}, {"/a", "", {}}, {"/a/b", "", {}}, {"/\xC3\xA9", "", {}}};
  EXPECT_NO_THROW(Catalogue(sorted, {}));
  Catalogue catalogue(sorted, {});
  // Equal addresses mean find points into the caller's array, which must therefore outlive the
  // catalogue.
  for (const Entry& e : sorted) EXPECT_EQ(catalogue.find(e.key), &e) << e.key;
}

}  // namespace
}  // namespace ovrin::catalogue
