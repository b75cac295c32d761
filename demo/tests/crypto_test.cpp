// The primitives behind passwords and tokens, against published vectors, and a token made
// outside the demo that must check out. The same binary is built for Linux (OpenSSL) and for
// Windows (CNG) and runs under Wine, so a password hash or a token from one build is proven to
// verify in the other.
#include "crypto.h"
#include "primitives/primitives.h"
#include "tokens.h"

#include <gtest/gtest.h>

namespace ovrin::demo {
namespace {

TEST(Crypto, Pbkdf2Sha256MatchesPublishedVectors) {
  struct Case {
    std::string password, salt;
    int iterations;
    std::string derived;  // 64 bytes, from RFC 7914 section 11
  } cases[] = {
      {"passwd", "salt", 1,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
      {"Password", "NaCl", 80000,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(primitives::hex(crypto::pbkdf2Sha256(c.password, c.salt, c.iterations, 64)), c.derived) << c.password;
  }
}

TEST(Crypto, HmacSha256MatchesPublishedVectors) {
  struct Case {
    std::string key, data, mac;  // RFC 4231 test cases 1 and 2
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
  };
  for (const auto& c : cases) EXPECT_EQ(primitives::hex(crypto::hmacSha256(c.key, c.data)), c.mac) << c.data;
}

TEST(Crypto, ComparisonSeesEveryByteAndTheLength) {
  struct Case {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"", "", true},
      {"abc", "abc", true},
      {std::string("a\0c", 3), std::string("a\0d", 3), false},  // past a zero byte
      {"abc", "abd", false},
      {"xbc", "abc", false},
      {"abc", "ab", false},
  };
  for (const auto& c : cases) EXPECT_EQ(crypto::equalInConstantTime(c.a, c.b), c.equal) << c.a << " | " << c.b;
}

// A token computed by hand (Python's hmac) under the secret 00 01 .. 1f, expiring at 1700043200.
TEST(Crypto, TokenMadeElsewhereChecksOutUntilItsExpiry) {
  std::string secret;
  for (int i = 0; i < 32; ++i) secret.push_back(static_cast<char>(i));
  const std::string token =
      "1700043200.00112233445566778899aabbccddeeff.de23469b1dc4d4bf86c13cdaaa2845783b39947aaaa850fdd565219c6dbc9c7b";
  struct Case {
    std::int64_t now;
    std::string token;
    bool valid;
  } cases[] = {
      {1700000000, token, true},
      {1700043199, token, true},
      {1700043200, token, false},                                             // expired
      {1700000000, token.substr(0, token.size() - 1) + "c", false},           // mac altered
      {1700000000, "1700043201" + token.substr(10), false},                   // expiry moved
  };
  for (const auto& c : cases) {
    TokenSigner signer(secret, [&c] { return c.now; });
    EXPECT_EQ(signer.valid(c.token), c.valid) << c.now << " " << c.token;
  }
}

}  // namespace
}  // namespace ovrin::demo
