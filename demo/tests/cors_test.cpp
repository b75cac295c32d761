/*
 * Checks which browser origins may call the back end, how refused ones are reported, and how URLs
 * and request targets are taken apart. Most tests walk a table of cases and print the input on a
 * mismatch, so a failing row can be found without a debugger. The first two tests share one
 * constant policy, and their rows do not depend on each other. The refusal tests each feed a
 * single RefusedOrigins object that remembers what it has seen, so there the order of calls is
 * part of the test.
 */
#include "cors.h"
#include "url.h"

#include <gtest/gtest.h>

#include <map>

namespace ovrin::demo {
namespace {

// The last entry ends in a slash on purpose: browsers send an origin without one, and the table
// below expects the slashless form to be accepted.
const CorsPolicy policy(std::vector<std::string>{"ovrin://localhost", "http://127.0.0.1:47810", "http://127.0.0.1:5123/"});

TEST(Cors, WhichOriginsMayCall) {
  struct Case {
    // No value means the request had no Origin header, which is accepted; an empty string is a
    // header with nothing in it, which is refused.
    std::optional<std::string> origin;
    bool accepted;
  } cases[] = {
      {std::nullopt, true},  // not a cross-origin call: curl, the harness, a popup's navigation
      {"ovrin://localhost", true},
      {"http://127.0.0.1:47810", true},
      {"http://127.0.0.1:5123", true},  // configured with a trailing slash
      {"http://127.0.0.1:47811", false},
      {"http://localhost:47810", false},
      {"https://127.0.0.1:47810", false},
      {"http://evil.example", false},
      {"null", false},
      {"OVRIN://LOCALHOST", false},
      {"ovrin://localhost.evil.example", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // A missing origin is accepted yet expects no allow header, since there is nothing to echo;
    // hence the check below tests c.origin as well as c.accepted.
    EXPECT_EQ(policy.acceptsOrigin(c.origin), c.accepted) << c.origin.value_or("(none)");
    // The allow header echoes an allowed origin and is absent otherwise; never a wildcard.
    EXPECT_EQ(policy.allowOriginFor(c.origin), c.accepted && c.origin ? c.origin : std::nullopt);
  }
}

// Stricter than acceptsOrigin: a preflight without an origin is refused. Header names match in any
// letter case and with a space after the comma, an empty list passes, and one unlisted name
// refuses the whole request.
TEST(Cors, Preflight) {
  struct Case {
    std::optional<std::string> origin;
    const char* method;
    const char* headers;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:47810", "GET", "authorization,content-type", true},
      {"ovrin://localhost", "POST", "content-type", true},
      {"ovrin://localhost", "POST", "Content-Type, Authorization", true},
      {"ovrin://localhost", "GET", "", true},
      {"ovrin://localhost", "PUT", "content-type", false},
      {"ovrin://localhost", "DELETE", "", false},
      {"ovrin://localhost", "get", "", false},  // methods are case-sensitive on the wire
      {"ovrin://localhost", "POST", "content-type,x-requested-with", false},
      {"ovrin://localhost", "POST", "cookie", false},
      {"http://evil.example", "GET", "authorization", false},
      {std::nullopt, "GET", "authorization", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(policy.preflight(c.origin, c.method, c.headers).allowed, c.allowed)
        << c.origin.value_or("(none)") << " " << c.method << " [" << c.headers << "]";
  }
}

TEST(Cors, DefaultOriginsFollowTheServePort) {
  CorsPolicy defaults(defaultOrigins(47810));
  EXPECT_TRUE(defaults.acceptsOrigin(std::string("ovrin://localhost")));
  EXPECT_TRUE(defaults.acceptsOrigin(std::string("http://ovrin.localhost")));
  EXPECT_FALSE(defaults.acceptsOrigin(std::string("http://ovrin.localhost:8080")));
  EXPECT_TRUE(defaults.acceptsOrigin(std::string("http://127.0.0.1:47810")));
  EXPECT_TRUE(defaults.acceptsOrigin(std::string("http://localhost:47810")));
  EXPECT_FALSE(defaults.acceptsOrigin(std::string("http://127.0.0.1:47811")));
  EXPECT_FALSE(defaults.acceptsOrigin(std::string("http://localhost:47811")));
  EXPECT_FALSE(defaults.acceptsOrigin(std::string("https://localhost:47810")));
  EXPECT_FALSE(defaults.acceptsOrigin(std::string("http://localhost")));
  // A second port shows that the list follows the argument: 8080 is now accepted and 47810 no
  // longer is.
  CorsPolicy other(defaultOrigins(8080));
  EXPECT_TRUE(other.acceptsOrigin(std::string("http://localhost:8080")));
  EXPECT_FALSE(other.acceptsOrigin(std::string("http://localhost:47810")));
}

// One line per refused origin, the first time only; a usable origin is given with the option
// that lets it in, anything else shown escaped and without a fix that cannot work.
TEST(Cors, RefusedOriginsAreNotedOncePerOrigin) {
  RefusedOrigins refused;
  struct Case {
    std::string origin;
    // No value means that nothing is to be printed for this call.
    std::optional<std::string> line;
  } cases[] = {
      {"http://localhost:3000",
       "ovrin-demo: refused the requests of pages from http://localhost:3000; to let them call this back end, start it "
       "with --allow-origin http://localhost:3000"},
      {"http://localhost:3000", std::nullopt},
      {"http://127.0.0.1:9000",
       "ovrin-demo: refused the requests of pages from http://127.0.0.1:9000; to let them call this back end, start it "
       "with --allow-origin http://127.0.0.1:9000"},
      {"http://localhost:3000", std::nullopt},
      {"null",
       "ovrin-demo: refused the requests of pages from the origin \"null\", which --allow-origin cannot let in (it "
       "takes an origin such as http://127.0.0.1:8080)"},
      {"null", std::nullopt},
      {"http://evil\x1b[2J:1",
       "ovrin-demo: refused the requests of pages from the origin \"http://evil\\x1B[2J:1\", which --allow-origin "
       "cannot let in (it takes an origin such as http://127.0.0.1:8080)"},
  };
  for (const auto& c : cases) EXPECT_EQ(refused.note(c.origin), c.line) << c.origin;
}

TEST(Cors, RefusedOriginsStopListingPastTheirBound) {
  RefusedOrigins refused;
  // Ports count up from 10000, so each origin is new. The bound must stay at 10000 or less: with
  // 10001 the loop would reach port 20000 itself, and the closing line expected below would not
  // come.
  for (size_t i = 0; i < RefusedOrigins::kRemembered; ++i) {
    ASSERT_TRUE(refused.note("http://127.0.0.1:" + std::to_string(10000 + i))) << i;
  }
  // The first origin past the bound gets the closing line in place of its own; after that both new
  // and known origins yield nothing.
  EXPECT_EQ(refused.note("http://127.0.0.1:20000"), "ovrin-demo: more origins were refused; they are not listed");
  EXPECT_EQ(refused.note("http://127.0.0.1:20001"), std::nullopt);
  EXPECT_EQ(refused.note("http://127.0.0.1:10000"), std::nullopt);
}

// An origin here is a scheme beginning with a letter, "://", a host and an optional port. Custom
// schemes pass; a wildcard, a path or a user part does not.
TEST(Url, OriginSyntax) {
  struct Case {
    const char* text;
    bool origin;
  } cases[] = {
      {"http://127.0.0.1:8080", true},
      {"ovrin://localhost", true},
      {"https://console.example", true},
      {"*", false},
      {"http://*", false},
      {"127.0.0.1:8080", false},
      {"http://127.0.0.1:8080/path", false},
      {"http://user@host", false},
      {"http://", false},
      {"://host", false},
      {"1http://host", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isOrigin(c.text), c.origin) << c.text;
}

// Without a written port the scheme decides: 443 for https, 80 for http. Colons inside an IPv6
// address's brackets do not start a port. Zero, 70000 (above 65535), trailing letters and an empty
// port give no value, nor does ftp even with a port.
TEST(Url, PortOfConfiguredUrl) {
  struct Case {
    const char* url;
    std::optional<int> port;
  } cases[] = {
      {"http://127.0.0.1:47811", 47811},
      {"http://127.0.0.1:47811/api", 47811},
      {"https://vip.ovrin.cn", 443},
      {"http://localhost", 80},
      {"http://[::1]:9000/", 9000},
      {"http://[::1]/", 80},
      {"http://host:0", std::nullopt},
      {"http://host:70000", std::nullopt},
      {"http://host:12ab", std::nullopt},
      {"http://host:", std::nullopt},
      {"ftp://host:21", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(portOfUrl(c.url), c.port) << c.url;
}

// Splitting has to come before decoding: "ipc%2007%2Fb" stays one segment and becomes "ipc 07/b",
// where the reverse order would cut it in two. Doubled and trailing slashes yield empty segments,
// so "/om/devices/" has three.
TEST(Url, PathSegmentsKeepEncodedSlashesInside) {
  struct Case {
    const char* raw;
    std::vector<std::string> segments;
  } cases[] = {
      {"/om/devices", {"om", "devices"}},
      {"/om/devices/ipc%2007%2Fb/session", {"om", "devices", "ipc 07/b", "session"}},
      {"/om/devices/%E4%B8%80/remote", {"om", "devices", "一", "remote"}},
      {"/om/devices//session", {"om", "devices", "", "session"}},
      {"/om/devices/", {"om", "devices", ""}},
      {"/om/devices/a+b%zz%41%", {"om", "devices", "a+b%zzA%"}},  // '+' is no space here; a stray '%' stays
  };
  for (const auto& c : cases) EXPECT_EQ(pathSegments(c.raw), c.segments) << c.raw;
}

// The query as a browser's URLSearchParams reads it, except that of a name given twice the
// first counts.
TEST(Url, QueryParametersAreDecoded) {
  using Query = std::map<std::string, std::string>;
  // Each pair is cut at its first '=', so "a=b=c" gives "b=c". A name without '=' gets an empty
  // value, and pairs without a name are dropped. Unlike in a path, '+' decodes to a space.
  struct Case {
    const char* target;
    const char* rawPath;
    Query query;
  } cases[] = {
      {"/remote-session?uid=plc-0001&kind=desktop", "/remote-session", {{"uid", "plc-0001"}, {"kind", "desktop"}}},
      {"/remote-session?uid=ipc+07%2Fb&kind=%E6%96%87%E4%BB%B6", "/remote-session", {{"uid", "ipc 07/b"}, {"kind", "文件"}}},
      {"/p%2Fq?x=1", "/p%2Fq", {{"x", "1"}}},  // the path stays raw
      {"/p?a=1&a=2", "/p", {{"a", "1"}}},
      {"/p?a=b=c", "/p", {{"a", "b=c"}}},
      {"/p?flag&empty=&=nameless&&", "/p", {{"flag", ""}, {"empty", ""}}},
      {"/p?uid=%zz%41%", "/p", {{"uid", "%zzA%"}}},
      {"/p?", "/p", {}},
      {"/p", "/p", {}},
  };
  for (const auto& c : cases) {
    // The path is kept undecoded so that an encoded slash can still be told from a separator when
    // it is split into segments.
    Target t = splitTarget(c.target);
    EXPECT_EQ(t.rawPath, c.rawPath) << c.target;
    EXPECT_EQ(t.query, c.query) << c.target;
  }
  // Session URLs carry device ids and kinds as encodeURIComponent writes them.
  EXPECT_EQ(encodeQueryValue("ipc 07/b一~'()*!?&=+"), "ipc%2007%2Fb%E4%B8%80~'()*!%3F%26%3D%2B");
}

}  // namespace
}  // namespace ovrin::demo
