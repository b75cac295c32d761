// The server's decisions on a request's Host field and target, as tables.
#include "http/target.h"

#include <gtest/gtest.h>

namespace ovrin::http {
namespace {

TEST(HttpTarget, HostValues) {
  struct Case {
    const char* value;
    bool valid;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.0.0.1:8080", true},
      {"localhost", true},
      {"console.ovrin.example:443", true},
      {"[::1]", true},
      {"[::1]:8443", true},
      {"[v1.fe80::a+en1]", true},
      {"xn--fsq%20b", true},  // percent-encoded octets
      {"", true},             // a target without authority
      {"a, b", false},        // two Host values joined as a list
      {"a b", false},
      {"a/b", false},
      {"user@evil", false},
      {"a:b", false},         // a port is digits
      {"a:80:81", false},
      {"[::1", false},
      {"[]", false},
      {"[::1]x", false},
      {"[::1]:8a", false},
      {"a%2", false},         // a cut-off escape
      {"a%zz", false},
      {"a\tb", false},
      {"a\"b", false},
  };
  for (const Case& c : cases) EXPECT_EQ(validHost(c.value), c.valid) << '"' << c.value << '"';
}

TEST(HttpTarget, OriginForm) {
  struct Case {
    const char* target;
    std::optional<std::string> handed;  // none: 400
  } cases[] = {
      {"/devices/", "/devices/"},
      {"/a?b=http://x/", "/a?b=http://x/"},
      {"*", "*"},                               // not absolute-form: the handler's to answer
      {"ftp://x/devices", "ftp://x/devices"},
      {"http://x/devices", "/devices"},
      {"HTTP://X/devices?q=1", "/devices?q=1"},
      {"https://console.ovrin.example:8443/sw.js", "/sw.js"},
      {"http://[::1]:8080/a/b", "/a/b"},
      {"http://x", "/"},
      {"http://x?q=1", "/?q=1"},
      {"http://x//double", "//double"},
      {"http://", std::nullopt},                // an http URI has a host
      {"http:///devices", std::nullopt},
      {"http://:80/devices", std::nullopt},
      {"http://user@x/devices", std::nullopt},  // user information is an error
      {"http://user:pw@x/", std::nullopt},
      {"http://a b/", std::nullopt},
      {"http://a,b/", "/"},                     // sub-delimiters make a registered name
  };
  for (const Case& c : cases) EXPECT_EQ(originForm(c.target), c.handed) << c.target;
}

}  // namespace
}  // namespace ovrin::http
