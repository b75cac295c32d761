/*
 * Runs a table of addresses through normaliseExternalAddress and compares each answer with the
 * expected text or with a refusal. Characters that a URL may not hold come back percent-encoded,
 * while control characters, other schemes and addresses lacking a needed part are refused instead
 * of repaired. Each accepted answer is then searched once more for blanks, quotes and line breaks,
 * independently of the table.
 */
#include "platform/common/external_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ovrin::platform {
namespace {

// The input is a std::string, not a C string, so that a row can carry a NUL. An empty optional as
// the expected value means refusal.
struct Case {
  const char* name;
  std::string in;
  std::optional<std::string> out;
};

TEST(ExternalAddress, NormalisesOrRefuses) {
  const std::nullopt_t refused = std::nullopt;
  const Case cases[] = {
      {"a web address stays as it is", "https://vip.ovrin.example/a/b?x=1&y=2#top", "https://vip.ovrin.example/a/b?x=1&y=2#top"},
      {"escapes stay escapes", "https://example.com/a%20b%2Fc", "https://example.com/a%20b%2Fc"},
      {"the scheme in lower case", "HTTPS://Example.com/", "https://Example.com/"},
      {"brackets of an IPv6 host stay", "http://[::1]:8080/", "http://[::1]:8080/"},
      // What would end "%1" or start another argument.
      {"a space", "mailto:ops@example.test?subject=two words", "mailto:ops@example.test?subject=two%20words"},
      {"double quotes", "mailto:a@b.test?subject=\" --new-window \"", "mailto:a@b.test?subject=%22%20--new-window%20%22"},
      {"a quote in a web address", "https://example.com/\"x", "https://example.com/%22x"},
      {"a telephone number with spaces", "tel:+49 30 1234", "tel:+49%2030%201234"},
      {"other characters a URL may not hold", "https://e.test/<a>{b}|c\\d^e`f", "https://e.test/%3Ca%3E%7Bb%7D%7Cc%5Cd%5Ee%60f"},
      {"a % that starts no escape", "https://e.test/100%", "https://e.test/100%25"},
      {"a % with one hex digit", "https://e.test/%4", "https://e.test/%254"},
      {"a % before non-hex", "https://e.test/%zz", "https://e.test/%25zz"},
      {"UTF-8 is escaped byte by byte", "mailto:运维@example.test", "mailto:%E8%BF%90%E7%BB%B4@example.test"},
      // Refused: nothing is started.
      {"a line break", "https://e.test/a\r\nb", refused},
      {"a tab", "mailto:a@b.test?subject=a\tb", refused},
      {"a NUL", std::string("https://e.test/a\0b", 17), refused},
      {"DEL", "https://e.test/\x7f", refused},
      {"another scheme", "file:///C:/Windows/System32/calc.exe", refused},
      {"a look-alike scheme", "https+x://e.test/", refused},
      {"no scheme", "//e.test/", refused},
      {"empty", "", refused},
      {"web address without //", "https:e.test", refused},
      {"web address without a host", "https:///path", refused},
      {"web address that is only //", "http://", refused},
      {"mailto without an address", "mailto:", refused},
  };
  for (const Case& c : cases) {
    const auto got = normaliseExternalAddress(c.in);
    EXPECT_EQ(got, c.out) << c.name;
    if (got) {
      // Guards against a mistake in the table itself: a row that expected a raw space would pass
      // the comparison above but fail here.
      EXPECT_EQ(got->find_first_of(" \"\t\r\n"), std::string::npos) << c.name;
    }
  }
}

}  // namespace
}  // namespace ovrin::platform
