/*
 * Checks how HTML documents are rewritten and hashed, and how a whole folder becomes a catalogue.
 * The table tests feed short strings to processDocument, which returns the new HTML together with
 * the hashes of its inline scripts. The last two tests take the fixture catalogue and compare it
 * with its source folder, read at test time, and with a fresh Brotli encoding.
 */
#include <gtest/gtest.h>

#include <set>

#include "catalogue/catalogue.h"
#include "catalogue/placeholders.h"
#include "document.h"
#include "support.h"

namespace ovrin::catalogue {
// It must be built from the folder that OVRIN_FIXTURE_DIR names, because FixtureExport compares
// the two file by file.
const Catalogue& fixture();
}

namespace ovrin::catalogue_gen {
namespace {

// The leading space is part of the inserted text: it goes straight after the tag name, and what
// followed the name, be it a space, a line break, "/" or ">", stays as it was.
const std::string kNonce = " nonce=\"" + std::string(catalogue::kStyleNoncePlaceholder) + "\"";

// A nonce attribute of the element's own blocks the insertion, in capitals or without a value too.
// The textarea, comment and script rows need real HTML parsing, as a plain search for "<style"
// would change text that is no element.
TEST(Generator, StyleElementsGetThePlaceholder) {
  const std::string N = kNonce;
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "<style>a{}</style>", "<style" + N + ">a{}</style>"},
      {"with attributes", "<style media=\"print\">a{}</style>", "<style" + N + " media=\"print\">a{}</style>"},
      {"upper case", "<STYLE>a{}</STYLE>", "<STYLE" + N + ">a{}</STYLE>"},
      {"line break after the name", "<style\nmedia=x>a{}</style>", "<style" + N + "\nmedia=x>a{}</style>"},
      {"self-closing syntax", "<style/>", "<style" + N + "/>"},
      {"empty element", "<style></style>", "<style" + N + "></style>"},
      {"own nonce kept", "<style nonce=\"abc\">a{}</style>", "<style nonce=\"abc\">a{}</style>"},
      {"own nonce in capitals kept", "<style NONCE=abc>a{}</style>", "<style NONCE=abc>a{}</style>"},
      {"empty nonce kept", "<style nonce>a{}</style>", "<style nonce>a{}</style>"},
      {"several, in order", "<head><style>a{}</style></head><body><div><style>b{}</style></div></body>",
       "<head><style" + N + ">a{}</style></head><body><div><style" + N + ">b{}</style></div></body>"},
      {"inside svg", "<svg><style>.a{}</style></svg>", "<svg><style" + N + ">.a{}</style></svg>"},
      {"in text, not an element", "<p>&lt;style&gt;</p><textarea><style></textarea>",
       "<p>&lt;style&gt;</p><textarea><style></textarea>"},
      {"in a comment", "<!-- <style> -->", "<!-- <style> -->"},
      {"in a script", "<script>var s = '<style>';</script>", "<script>var s = '<style>';</script>"},
      {"end tag only", "</style>", "</style>"},
      {"unclosed at the end", "<p><style>a{", "<p><style" + N + ">a{"},
      {"multi-byte text around", "<p>运维</p><style>b{}</style>", "<p>运维</p><style" + N + ">b{}</style>"},
      {"no styles: unchanged", "<!DOCTYPE html><p>x", "<!DOCTYPE html><p>x"},
  };
  for (const Case& c : cases) EXPECT_EQ(processDocument(c.in).html, c.out) << c.name;
}

// A browser hashes the script text after the HTML parser has read it, so CR LF and a lone CR count
// as LF, while entities stay undecoded inside a script. Text in an element with a src attribute is
// never run, even when the attribute is empty, so it gets no hash.
TEST(Generator, InlineScriptHashes) {
  using V = std::vector<std::string>;
  auto h = [](std::string_view text) { return test::hashSourceOf(text); };
  struct Case {
    const char* name;
    std::string in;
    V hashes;
  } cases[] = {
      {"one inline script", "<script>let a = 1;</script>", {h("let a = 1;")}},
      {"page data block", "<script id=\"__NEXT_DATA__\" type=\"application/json\">{\"a\":1}</script>", {h("{\"a\":1}")}},
      {"document order", "<head><script>a</script></head><body><script>b</script></body>", {h("a"), h("b")}},
      {"source with entities untouched", "<script>x = \"&amp;\" < 1</script>", {h("x = \"&amp;\" < 1")}},
      {"whitespace only counts", "<script> \n </script>", {h(" \n ")}},
      {"empty script skipped", "<script></script>", {}},
      {"src script skipped", "<script src=\"/a.js\">ignored</script>", {}},
      {"src attribute, even empty", "<script src=\"\">x</script>", {}},
      {"script with a nonce still hashed", "<script nonce=\"n\">x</script>", {h("x")}},
      {"line endings as the browser reads them", "<script>a\r\nb\rc</script>", {h("a\nb\nc")}},
      {"non-ASCII text", "<script>var s = \"运维\";</script>", {h("var s = \"运维\";")}},
      {"unclosed at the end", "<script>tail", {h("tail")}},
      {"not in a comment", "<!-- <script>x</script> -->", {}},
  };
  for (const Case& c : cases) {
    ProcessedDocument d = processDocument(c.in);
    EXPECT_EQ(d.scriptHashes, c.hashes) << c.name;
    // This covers the line-ending row too: the hash is taken over "a\nb\nc", yet the output keeps
    // the original CR characters.
    EXPECT_EQ(d.html, c.in) << c.name << ": scripts are never rewritten";
  }
}

// The expected sources are literals, so this test does not depend on test::hashSourceOf, which
// supplies the expected hashes elsewhere.
TEST(Generator, HashSourceForm) {
  struct Case {
    std::string_view bytes;
    std::string_view source;
  } cases[] = {
      {"", "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"},
      {"abc", "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hashSource(c.bytes), c.source);
    EXPECT_EQ(hashSource(c.bytes).size(), 53u);
  }
}

TEST(Generator, FixtureExport) {
  const catalogue::Catalogue& catalogue = catalogue::fixture();
  auto files = test::exportFiles(OVRIN_FIXTURE_DIR);
  ASSERT_FALSE(files.empty());

  // One entry per file, dotfiles and dot-folders left out.
  std::set<std::string> keys;
  for (const catalogue::Entry& e : catalogue.entries()) keys.insert(std::string(e.key));
  std::set<std::string> expectedKeys;
  for (const auto& [key, bytes] : files) expectedKeys.insert(key);
  EXPECT_EQ(keys, expectedKeys);
  // The expected keys come from the test's own folder reader. If that also picked up dotfiles, the
  // comparison above would still pass, so two of them are looked up by name.
  EXPECT_EQ(catalogue.find("/.hidden"), nullptr);
  EXPECT_EQ(catalogue.find("/.cache/skip.js"), nullptr);

  // Script hash list: one source per .js file, from its bytes, computed here independently.
  std::set<std::string> scriptHashes(catalogue.scriptHashes().begin(), catalogue.scriptHashes().end());
  std::set<std::string> expectedScriptHashes;
  for (const auto& [key, bytes] : files) {
    if (key.ends_with(".js")) expectedScriptHashes.insert(test::hashSourceOf(bytes));
  }
  // The list itself is counted, because the set compared next would hide a repeated source.
  EXPECT_EQ(catalogue.scriptHashes().size(), 3u);
  EXPECT_EQ(scriptHashes, expectedScriptHashes);

  // Document hash lists, in document order; empty inline scripts and src scripts have none.
  using V = std::vector<std::string>;
  // An unknown key gives a marker instead of an empty list, so a missing entry cannot pass where
  // no hashes are expected.
  auto list = [&](std::string_view key) {
    const catalogue::Entry* e = catalogue.find(key);
    return e ? V(e->documentHashes.begin(), e->documentHashes.end()) : V{"<missing>"};
  };
  EXPECT_EQ(list("/index.html"), (V{test::hashSourceOf("{\"page\":\"/\"}"), test::hashSourceOf("window.x = \"<\\/p>\";")}));
  EXPECT_EQ(list("/devices/index.html"), (V{test::hashSourceOf("{\"page\":\"/devices\"}")}));
  EXPECT_EQ(list("/404.html"), (V{test::hashSourceOf("{\"page\":\"/_error\"}")}));
  // The line above has already pinned the list of /404.html, so this cannot pass by both entries
  // being missing.
  EXPECT_EQ(list("/404/index.html"), list("/404.html"));
  EXPECT_EQ(list("/offline.html"), V{});
  EXPECT_EQ(list("/app.js"), V{});

  // Stored bytes: files as they are, documents with the placeholder spliced into the style
  // elements that had no nonce (and only there).
  for (const auto& [key, bytes] : files) {
    std::optional<std::string> stored = catalogue.lookup(key);
    ASSERT_TRUE(stored.has_value()) << key;
    if (key.ends_with(".html")) {
      EXPECT_EQ(test::withoutPlaceholders(*stored, catalogue::kStyleNoncePlaceholder), bytes) << key;
    } else {
      EXPECT_EQ(*stored, bytes) << key;
    }
  }
  std::string index = *catalogue.lookup("/index.html");
  // Taking the placeholders out proves only that the rest is intact, not where they stood. These
  // searches pin the positions, and show that an element with its own nonce keeps it unchanged.
  EXPECT_NE(index.find("<style" + kNonce + ">body{margin:0}</style>"), std::string::npos);
  EXPECT_NE(index.find("<STYLE" + kNonce + " media=\"print\">"), std::string::npos);
  EXPECT_NE(index.find("<style nonce=\"fixed-nonce\">a{}</style>"), std::string::npos);
  std::string offline = *catalogue.lookup("/offline.html");
  size_t placeholders = 0;
  // Each search starts one byte after the previous hit; without the increment it would find the
  // same placeholder forever.
  for (size_t at = 0; (at = offline.find(catalogue::kStyleNoncePlaceholder, at)) != std::string::npos; ++at) {
    ++placeholders;
  }
  EXPECT_EQ(placeholders, 2u);

  // Identical bytes are stored once: the 404 pair shares one stream, the rest do not.
  EXPECT_EQ(catalogue.find("/404.html")->stream.data(), catalogue.find("/404/index.html")->stream.data());
  std::set<const char*> streams;
  for (const catalogue::Entry& e : catalogue.entries()) streams.insert(e.stream.data());
  // The expected number is that of distinct contents, so it holds only while the fixture has
  // exactly one pair of identical files. Adding another copy of a file to the folder means
  // changing this line.
  EXPECT_EQ(streams.size(), files.size() - 1);
}

TEST(Generator, CompressesAtTheHighestQuality) {
  // Brotli's encoder is deterministic: the stored stream is exactly the quality-11 encoding
  // of the stored bytes.
  const catalogue::Entry* e = catalogue::fixture().find("/index.html");
  ASSERT_NE(e, nullptr);
  std::string bytes = *catalogue::fixture().lookup("/index.html");
  std::string q11(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  // The encoder reads this as the capacity of the buffer and overwrites it with the length it
  // wrote.
  size_t size = q11.size();
  // The stream depends on window and mode as well as on quality, so all three must agree with what
  // the generator passes.
  ASSERT_TRUE(BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                                    reinterpret_cast<uint8_t*>(q11.data())));
  // Without the cut, the unused zero bytes at the end would make the comparison fail.
  q11.resize(size);
  EXPECT_EQ(e->stream, q11);
}

}  // namespace
}  // namespace ovrin::catalogue_gen
