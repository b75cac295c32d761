/*
 * Checks password hashing, verification and the JSON record kept in the data file. A PasswordHash
 * carries its salt along with the hash, so verifyPassword can repeat the calculation for a
 * candidate. Records that are malformed or too weak must come back empty from passwordFromJson.
 */
#include "password.h"

#include <gtest/gtest.h>


namespace ovrin::demo {
namespace {

// A copy of a JSON object with some fields replaced.
nlohmann::json patched(nlohmann::json base, const nlohmann::json& patch) {
  // Only the named fields change, so a patched record differs from the good one in a single
  // respect.
  base.merge_patch(patch);
  return base;
}

TEST(Password, VerifiesOnlyTheExactPassword) {
  PasswordHash stored = hashPassword("ovrin-demo", "0123456789abcdef", 1000);
  struct Case {
    const char* candidate;
    bool accepted;
  } cases[] = {
      {"ovrin-demo", true},
      {"Ovrin-demo", false},   // case matters in a password
      {" ovrin-demo", false},  // sent as typed: spaces are part of it
      {"ovrin-demo ", false},
      {"ovrin-dem", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(verifyPassword(stored, c.candidate), c.accepted) << '"' << c.candidate << '"';
}

TEST(Password, SaltMakesEqualPasswordsHashApart) {
  PasswordHash a = hashPasswordWithNewSalt("same", 1000);
  PasswordHash b = hashPasswordWithNewSalt("same", 1000);
  // With the password and iteration count equal, only the salt can make the two hashes differ.
  EXPECT_NE(a.salt, b.salt);
  EXPECT_NE(a.hash, b.hash);
  EXPECT_TRUE(verifyPassword(a, "same"));
  EXPECT_TRUE(verifyPassword(b, "same"));
}

TEST(Password, DataFileRecordRoundTripsAndRejectsWeakOrBrokenRecords) {
  PasswordHash p = hashPassword("x", "salt-bytes", 2000);
  auto back = passwordFromJson(passwordToJson(p));
  ASSERT_TRUE(back);
  EXPECT_TRUE(verifyPassword(*back, "x"));

  nlohmann::json good = passwordToJson(p);
  struct Case {
    const char* what;
    nlohmann::json record;
  } bad[] = {
      {"other scheme", patched(good, {{"scheme", "sha1"}})},
      {"too few iterations", patched(good, {{"iterations", 10}})},
      {"iterations as text", patched(good, {{"iterations", "2000"}})},
      {"odd hex", patched(good, {{"hash", "abc"}})},
      {"not hex", patched(good, {{"salt", "zz"}})},
      {"empty salt", patched(good, {{"salt", ""}})},
      {"short hash", patched(good, {{"hash", "00ff"}})},
      {"clear password instead", {{"password", "ovrin-demo"}}},
  };
  // "abc" leaves half a byte over, while "00ff" is proper hex but gives only two bytes. Both must
  // end in an empty result, not an exception.
  for (const auto& c : bad) EXPECT_FALSE(passwordFromJson(c.record)) << c.what;
}

}  // namespace
}  // namespace ovrin::demo
