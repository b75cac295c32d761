#include "primitives/primitives.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ovrin::primitives {
namespace {

using namespace std::string_literals;

// FIPS 180-2's examples, the million-byte one included (several blocks and a length past one
// byte's worth of bits), and bytes past a NUL, which a C-string reading would lose.
TEST(Primitives, Sha256MatchesPublishedDigests) {
  struct Case {
    std::string data;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"a\0b"s, "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  for (const Case& c : cases) {
    std::string digest = sha256(c.data);
    EXPECT_EQ(digest.size(), 32u);
    EXPECT_EQ(hex(digest), c.digest) << c.data.substr(0, 16);
  }
}

// RFC 4648 section 10's vectors, and bytes whose groups are the alphabets' last two characters.
TEST(Primitives, Base64AndBase64UrlMatchRfc4648) {
  struct Case {
    std::string bytes;
    const char* base64;
    const char* base64url;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
      {"\xfb\xf0", "+/A=", "-_A"},
      {"\0\0\0"s, "AAAA", "AAAA"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base64(c.bytes), c.base64) << hex(c.bytes);
    EXPECT_EQ(base64url(c.bytes), c.base64url) << hex(c.bytes);
  }
}

TEST(Primitives, HexBothWays) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", ""},
      {"00ff10", "\0\xff\x10"s},
      {"616263", "abc"},
      {"ABcd", "\xab\xcd"},
      {"abc", std::nullopt},   // odd length
      {"0g", std::nullopt},    // not a hex digit
      {"-1", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fromHex(c.text), c.bytes) << c.text;
    // What hex writes, fromHex reads back; hex writes lower case only.
    if (c.bytes) {
      EXPECT_EQ(fromHex(hex(*c.bytes)), c.bytes) << c.text;
    }
  }
  EXPECT_EQ(hex("\x01\x23\x45\x67\x89\xab\xcd\xef"), "0123456789abcdef");
}

TEST(Primitives, RandomBytesHaveTheirLengthAndDiffer) {
  EXPECT_EQ(randomBytes(0).size(), 0u);
  std::string a = randomBytes(32), b = randomBytes(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace ovrin::primitives
