// Tokens: the Bearer header forms, and signed tokens that survive a restart, expire after 12
// hours and are refused when forged or altered.
#include "tokens.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace ovrin::demo {
namespace {

// The scheme matches in any letter case and may be followed by more than one space. A missing
// token, a missing space after the scheme or a blank inside the token gives nullopt, not an empty
// or partial string.
TEST(Tokens, BearerHeaderForms) {
  struct Case {
    const char* header;
    std::optional<std::string> token;
  } cases[] = {
      {"Bearer abc123", "abc123"},
      {"bearer abc123", "abc123"},
      {"BEARER  abc123", "abc123"},
      {"Bearer", std::nullopt},
      {"Bearer ", std::nullopt},
      {"Bearerabc123", std::nullopt},
      {"Basic abc123", std::nullopt},
      {"Bearer abc 123", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(bearerToken(c.header), c.token) << '"' << c.header << '"';
}

const std::string kSecret(TokenSigner::kSecretBytes, 'k');
constexpr std::int64_t kStart = 1'800'000'000;

// A signer whose clock the test moves.
struct Clocked {
  // Must stay declared before `signer`, so that it is set before the signer's clock can read it.
  // That clock holds `this`: a copied or moved Clocked would still read the time of the object it
  // came from.
  std::int64_t now = kStart;
  TokenSigner signer{kSecret, [this] { return now; }};
};

TEST(Tokens, IssuedTokensAreSignedExpiryNonceAndMac) {
  Clocked c;
  // The clock stands still, so all 20 tokens carry the same expiry, 1800043200, and only the nonce
  // can keep them apart.
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    std::string t = c.signer.issue();
    EXPECT_TRUE(std::regex_match(t, std::regex(R"(\d+\.[0-9a-f]{32}\.[0-9a-f]{64})"))) << t;
    EXPECT_EQ(t.substr(0, t.find('.')), std::to_string(kStart + 12 * 3600));
    EXPECT_TRUE(c.signer.valid(t));
    EXPECT_TRUE(seen.insert(t).second) << "token repeated";
  }
}

TEST(Tokens, StayValidForTwelveHoursAcrossRestartsWithTheSameSecret) {
  Clocked c;
  std::string token = c.signer.issue();

  // A restarted demo is a new signer over the same secret.
  std::int64_t now = kStart;
  // The clock captures `now` by reference, so each assignment in the loop below moves this
  // signer's time.
  TokenSigner restarted(kSecret, [&now] { return now; });
  struct Case {
    std::int64_t at;
    bool valid;
  } cases[] = {
      {kStart, true},
      {kStart + 12 * 3600 - 1, true},
      {kStart + 12 * 3600, false},
      {kStart + 30 * 24 * 3600, false},
  };
  // The expiry second itself is already too late: 43199 s after the start the token is valid, at
  // 43200 s it is refused.
  for (const auto& k : cases) {
    now = k.at;
    EXPECT_EQ(restarted.valid(token), k.valid) << "at start + " << k.at - kStart << " s";
  }

  // Its clock stays at the start, so expiry cannot be the reason for the refusal.
  TokenSigner otherSecret(std::string(TokenSigner::kSecretBytes, 'x'), [] { return kStart; });
  EXPECT_FALSE(otherSecret.valid(token)) << "a token of another secret";
}

TEST(Tokens, RefuseAlteredAndForgedTokens) {
  Clocked c;
  std::string good = c.signer.issue();
  std::size_t d1 = good.find('.');
  std::size_t d2 = good.find('.', d1 + 1);
  std::string expiry = good.substr(0, d1);
  std::string nonce = good.substr(d1 + 1, d2 - d1 - 1);
  std::string mac = good.substr(d2 + 1);
  // Swaps the last digit for another hex digit ('f' becomes '0', '0' becomes '1'), so the token
  // keeps its form and only the MAC check can refuse it.
  auto flipLast = [](std::string s) {
    s.back() = s.back() == '0' ? '1' : '0';
    return s;
  };
  std::string upper = mac;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // A MAC of decimal digits alone would be unchanged in upper case, and that case would then
  // present the good token.
  ASSERT_NE(upper, mac);

  struct Case {
    const char* what;
    std::string token;
  } cases[] = {
      {"expiry moved later", std::to_string(kStart + 365 * 24 * 3600) + "." + nonce + "." + mac},
      {"expiry with a leading zero", "0" + good},
      {"nonce changed", expiry + "." + flipLast(nonce) + "." + mac},
      {"mac changed", expiry + "." + nonce + "." + flipLast(mac)},
      {"mac in upper case", expiry + "." + nonce + "." + upper},
      {"mac cut short", good.substr(0, good.size() - 1)},
      {"a byte added", good + "0"},
      {"no expiry", "." + nonce + "." + mac},
      {"negative expiry", "-" + good},
      {"mac of the expiry alone", expiry + "." + mac},
      {"an unsigned random token", std::string(64, 'a')},
      {"empty", ""},
      {"dots only", std::string(1 + 32 + 1 + 64 + 10, '.')},
  };
  for (const auto& k : cases) EXPECT_FALSE(c.signer.valid(k.token)) << k.what << ": " << k.token;
  // The untouched token still passes at the same clock time, so the refusals above come from the
  // alterations.
  EXPECT_TRUE(c.signer.valid(good));
}

TEST(Tokens, SecretMustHaveItsLength) {
  EXPECT_THROW(TokenSigner(std::string(31, 'k')), std::invalid_argument);
  EXPECT_THROW(TokenSigner(""), std::invalid_argument);
}

}  // namespace
}  // namespace ovrin::demo
