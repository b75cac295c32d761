/*
 * Checks the catalogue generator from single documents up to whole export folders. Tables of HTML
 * snippets go through processDocument to pin down where the style nonce placeholder is spliced in
 * and which inline scripts get a hash source. The built fixture catalogue is then compared with
 * the files it was made from, read straight from disk, so keys, hashes, stored bytes and stream
 * sharing are each worked out a second time. Temporary folders made for each case show which kinds
 * of directory entry readExport takes and which make it throw. A last test encodes a stored
 * document again to confirm the Brotli settings.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

#include "catalogue/catalogue.h"
#include "catalogue/placeholders.h"
#include "document.h"
#include "export.h"
#include "support.h"

namespace ovrin::catalogue {
// Has to be built from the same folder that OVRIN_FIXTURE_DIR names, since FixtureExport compares
// the two. Adding files there can also upset the literal counts in that test, such as four script
// hashes.
const Catalogue& fixture();
}

namespace ovrin::catalogue_gen {
namespace {

// The leading space belongs to the value: it goes directly behind the tag name, turning <style>
// into <style nonce="..."> with no other byte changed. test::withoutPlaceholders removes exactly
// this form, space and double quotes included.
const std::string kNonce = " nonce=\"" + std::string(catalogue::kStyleNoncePlaceholder) + "\"";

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
  // The comparison is byte for byte, so letter case, spacing and unclosed tags have to survive; a
  // parser that wrote the document out afresh would fail here.
  for (const Case& c : cases) EXPECT_EQ(processDocument(c.in).html, c.out) << c.name;
}

TEST(Generator, InlineScriptHashes) {
  using V = std::vector<std::string>;
  // Expected values come from the test helper instead of the generator's own hashSource, so a
  // mistake in that function cannot cancel itself out.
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
    // None of these inputs has a style element, so the output must equal the input. In the
    // line-ending case the hash covers "a\nb\nc" while the document keeps its \r\n and \r: the
    // normalised text is used for hashing alone.
    EXPECT_EQ(d.html, c.in) << c.name << ": scripts are never rewritten";
  }
}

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
    // One quote, seven characters of "sha256-", 44 of base64 (32 digest bytes, padded) and the
    // closing quote: 1 + 7 + 44 + 1 = 53.
    EXPECT_EQ(hashSource(c.bytes).size(), 53u);
  }
}

TEST(Generator, FixtureExport) {
  const catalogue::Catalogue& catalogue = catalogue::fixture();
  auto files = test::exportFiles(OVRIN_FIXTURE_DIR);
  // With an empty folder the loops below would check nothing, so the test stops here.
  ASSERT_FALSE(files.empty());

  // One entry per regular file, dotfiles and dot-folders included.
  std::set<std::string> keys;
  for (const catalogue::Entry& e : catalogue.entries()) keys.insert(std::string(e.key));
  std::set<std::string> expectedKeys;
  for (const auto& [key, bytes] : files) expectedKeys.insert(key);
  EXPECT_EQ(keys, expectedKeys);
  EXPECT_TRUE(keys.contains("/.hidden"));
  EXPECT_TRUE(keys.contains("/.cache/kept.js"));

  // Script hash list: one source per .js file, from its bytes, computed here independently.
  std::set<std::string> scriptHashes(catalogue.scriptHashes().begin(), catalogue.scriptHashes().end());
  std::set<std::string> expectedScriptHashes;
  for (const auto& [key, bytes] : files) {
    if (key.ends_with(".js")) expectedScriptHashes.insert(test::hashSourceOf(bytes));
  }
  // Counted on the list itself, because the set compared next folds repeated sources into one.
  // That set comparison also leaves the order of the list open.
  EXPECT_EQ(catalogue.scriptHashes().size(), 4u);
  EXPECT_EQ(scriptHashes, expectedScriptHashes);

  // Document hash lists, in document order; empty inline scripts and src scripts have none.
  using V = std::vector<std::string>;
  // An unknown key gives "<missing>" instead of an empty list, so expecting V{} for /app.js also
  // proves that the entry exists.
  auto list = [&](std::string_view key) {
    const catalogue::Entry* e = catalogue.find(key);
    return e ? V(e->documentHashes.begin(), e->documentHashes.end()) : V{"<missing>"};
  };
  EXPECT_EQ(list("/index.html"), (V{test::hashSourceOf("{\"page\":\"/\"}"), test::hashSourceOf("window.x = \"<\\/p>\";")}));
  EXPECT_EQ(list("/devices/index.html"), (V{test::hashSourceOf("{\"page\":\"/devices\"}")}));
  EXPECT_EQ(list("/404.html"), (V{test::hashSourceOf("{\"page\":\"/_error\"}")}));
  EXPECT_EQ(list("/404/index.html"), list("/404.html"));
  EXPECT_EQ(list("/offline.html"), V{});
  EXPECT_EQ(list("/app.js"), V{});

  // Stored bytes: files as they are, documents with the placeholder spliced into the style
  // elements that had no nonce (and only there).
  for (const auto& [key, bytes] : files) {
    std::optional<std::string> stored = catalogue.lookup(key);
    // Must be an ASSERT: the optional is dereferenced just below.
    ASSERT_TRUE(stored.has_value()) << key;
    if (key.ends_with(".html")) {
      // Equality after stripping shows that the placeholder is the only change made to a document.
      // It would also hold if nothing had been spliced in, which is why the checks after this loop
      // look for the placeholders themselves.
      EXPECT_EQ(test::withoutPlaceholders(*stored, catalogue::kStyleNoncePlaceholder), bytes) << key;
    } else {
      EXPECT_EQ(*stored, bytes) << key;
    }
  }
  std::string index = *catalogue.lookup("/index.html");
  EXPECT_NE(index.find("<style" + kNonce + ">body{margin:0}</style>"), std::string::npos);
  EXPECT_NE(index.find("<STYLE" + kNonce + " media=\"print\">"), std::string::npos);
  EXPECT_NE(index.find("<style nonce=\"fixed-nonce\">a{}</style>"), std::string::npos);
  std::string offline = *catalogue.lookup("/offline.html");
  size_t placeholders = 0;
  // Stepping one past each hit keeps find from returning the same position for ever.
  for (size_t at = 0; (at = offline.find(catalogue::kStyleNoncePlaceholder, at)) != std::string::npos; ++at) {
    ++placeholders;
  }
  EXPECT_EQ(placeholders, 2u);

  // Identical bytes are stored once: the 404 pair shares one stream, the rest do not.
  EXPECT_EQ(catalogue.find("/404.html")->stream.data(), catalogue.find("/404/index.html")->stream.data());
  // Holds addresses, not text, so two entries count as one only when they share storage. One
  // shared pair among all files leaves files.size() - 1 distinct streams.
  std::set<const char*> streams;
  for (const catalogue::Entry& e : catalogue.entries()) streams.insert(e.stream.data());
  EXPECT_EQ(streams.size(), files.size() - 1);
}

// A folder of its own for one test, removed with everything in it.
class ScratchExport {
 public:
  ScratchExport() {
    // mkdtemp overwrites the X characters in place, so it needs a writable string, which
    // afterwards holds the real folder name.
    std::string pattern = (std::filesystem::temp_directory_path() / "ovrin-gen-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    root_ = pattern;
    // Present in every scratch export: the file link case points at it, and the accepted case
    // expects its key.
    write("index.html", "<!DOCTYPE html><title>x</title>");
  }
  ~ScratchExport() { std::filesystem::remove_all(root_); }
  const std::filesystem::path& root() const { return root_; }
  void write(const std::string& relative, const std::string& bytes) const {
    std::filesystem::create_directories((root_ / relative).parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // readExport looks.
    std::ofstream(root_ / relative, std::ios::binary) << bytes;
  }

 private:
  std::filesystem::path root_;
};

TEST(Generator, StoresEveryRegularFileAndStopsAtAnythingElse) {
  using Make = void (*)(const ScratchExport&);
  struct Case {
    const char* name;
    // The makers capture nothing, which lets each lambda convert to this plain function pointer.
    Make make;
    const char* offender;  // relative path the message names; nullptr when the export is fine
    const char* kind;
  } cases[] = {
      {"dotfiles and dot-folders", [](const ScratchExport& e) { e.write(".env.js", "a"); e.write(".well-known/x.txt", "b"); },
       nullptr, nullptr},
      {"a symbolic link to a file",
       [](const ScratchExport& e) { std::filesystem::create_symlink("index.html", e.root() / "alias.html"); },
       "alias.html", "a symbolic link"},
      {"a symbolic link to a folder",
       [](const ScratchExport& e) {
         e.write("real/a.js", "a");
         // A relative link target is resolved from the folder holding the link, so "real" means
         // the folder just written in the same export.
         std::filesystem::create_directory_symlink("real", e.root() / "linked");
       },
       "linked", "a symbolic link"},
      {"a dangling symbolic link",
       [](const ScratchExport& e) { std::filesystem::create_symlink("nowhere", e.root() / ".dangling"); },
       ".dangling", "a symbolic link"},
      {"a named pipe", [](const ScratchExport& e) { ASSERT_EQ(mkfifo((e.root() / "sub" / "pipe").c_str(), 0600), 0); },
       "sub/pipe", "a named pipe"},
  };
  for (const Case& c : cases) {
    ScratchExport scratch;
    // The named pipe case needs this folder, as mkfifo creates no parents. In the accepted case it
    // stays empty and must yield no key.
    std::filesystem::create_directory(scratch.root() / "sub");
    c.make(scratch);
    if (!c.offender) {
      GeneratedCatalogue catalogue = readExport(scratch.root());
      std::set<std::string> keys;
      for (const GeneratedEntry& e : catalogue.entries) keys.insert(e.key);
      EXPECT_EQ(keys, (std::set<std::string>{"/.env.js", "/.well-known/x.txt", "/index.html"})) << c.name;
      // Only /.env.js counts as a script; its leading dot makes no difference, and the .txt and
      // .html files add nothing.
      EXPECT_EQ(catalogue.scriptHashes, (std::vector<std::string>{test::hashSourceOf("a")})) << c.name;
      continue;
    }
    try {
      readExport(scratch.root());
      // Records the failure without throwing, so the handler below is not entered.
      ADD_FAILURE() << c.name << ": the export was accepted";
    } catch (const std::runtime_error& e) {
      // std::filesystem::filesystem_error derives from std::runtime_error too, so landing here
      // proves little by itself. The message must also contain the offender's full path and its
      // kind.
      std::string message = e.what();
      EXPECT_NE(message.find((scratch.root() / c.offender).string()), std::string::npos) << c.name << ": " << message;
      EXPECT_NE(message.find(c.kind), std::string::npos) << c.name << ": " << message;
    }
  }
}

TEST(Generator, CompressesAtTheHighestQuality) {
  // Brotli's encoder is deterministic: the stored stream is exactly the quality-11 encoding
  // of the stored bytes.
  const catalogue::Entry* e = catalogue::fixture().find("/index.html");
  ASSERT_NE(e, nullptr);
  // Taken from the catalogue, not from disk, because the stream encodes the document after the
  // placeholders went in.
  std::string bytes = *catalogue::fixture().lookup("/index.html");
  std::string q11(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  // Passed in as the buffer's capacity and set by the encoder to the length written, which the
  // resize then cuts to.
  size_t size = q11.size();
  // Window and mode shape the output as much as quality does, so all three have to match the
  // generator's settings for the streams to be equal.
  ASSERT_TRUE(BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                                    reinterpret_cast<uint8_t*>(q11.data())));
  q11.resize(size);
  EXPECT_EQ(e->stream, q11);
}

}  // namespace
}  // namespace ovrin::catalogue_gen
