// The two request fields the transport reads, as HTTP defines them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "http/fields.h"

namespace ovrin::http {
namespace {

TEST(Fields, AcceptEncoding) {
  struct Case {
    std::optional<std::string_view> field;
    bool brotli;
  } cases[] = {
      {std::nullopt, false},  // said nothing: plain bytes, as curl and wrk expect
      {"", false},
      {"br", true},
      {"gzip, deflate, br", true},  // a browser's
      {"gzip, deflate, br, zstd", true},
      {"gzip", false},
      {"gzip, deflate", false},
      {"identity", false},
      {"brotli", false},
      {"br;q=0", false},
      {"br; q=0.000", false},
      {"BR;Q=0.5", true},
      {" br ; q=0.001 ", true},
      {"br;q=1.000", true},
      {"br;q=1.5", false},    // malformed weight: not an acceptance
      {"br;q=0.0001", false},  // more than three decimals
      {"br;q=", false},
      {"*", true},
      {"*;q=0", false},
      {"gzip, *;q=0.1", true},
      {"br;q=0, *", false},  // named beats the wildcard
      {"*;q=0, br", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(acceptsBrotli(c.field), c.brotli) << (c.field ? std::string(*c.field) : "(absent)");
  }
}

TEST(Fields, IfNoneMatch) {
  const std::string tag = "\"abc\"";
  struct Case {
    std::string_view field;
    bool matches;
  } cases[] = {
      {"\"abc\"", true},
      {"W/\"abc\"", true},  // weak comparison
      {"*", true},
      {" * ", true},
      {"\"x\", \"abc\"", true},
      {"\"x\",W/\"abc\"", true},
      {"\"abd\"", false},
      {"\"abc.br\"", false},  // the other representation's tag
      {"abc", false},         // unquoted
      {"\"a,b\", \"abc\"", true},  // a comma inside a tag does not split it
      {"\"x\" \"abc\"", false},    // no comma between tags: malformed
      {"\"abc", false},
      {"", false},
      // Empty list elements count for nothing (RFC 9110, 5.6.1).
      {", \"abc\"", true},
      {"\"x\",, \"abc\"", true},
      {"\"abc\" ,", true},
      {" , ,", false},
      {"%22abc%22", false},  // the value as sent: nothing is percent-decoded
  };
  for (const Case& c : cases) EXPECT_EQ(noneMatch(c.field, tag), c.matches) << c.field;
}

}  // namespace
}  // namespace ovrin::http
