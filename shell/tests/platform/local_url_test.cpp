#include "platform/common/local_url.h"

#include <gtest/gtest.h>

#include "platform/shell.h"

namespace ovrin::platform {
namespace {

struct TargetCase {
  const char* url;
  const char* target;
};

class RequestTarget : public testing::TestWithParam<TargetCase> {};

TEST_P(RequestTarget, KeepsPathAndQueryAsSent) { EXPECT_EQ(requestTarget(GetParam().url), GetParam().target); }

INSTANTIATE_TEST_SUITE_P(
    Urls, RequestTarget,
    testing::Values(TargetCase{"ovrin://localhost/index.html", "/index.html"},
                    TargetCase{"ovrin://localhost/devices/?x=1", "/devices/?x=1"},
                    // The fragment never reaches the handler; a "?" after it is part of it.
                    TargetCase{"ovrin://localhost/devices?tab=1#top", "/devices?tab=1"},
                    TargetCase{"ovrin://localhost/a#b?c", "/a"},
                    TargetCase{"ovrin://localhost/a?b#c?d", "/a?b"},
                    // No path at all still asks for the root.
                    TargetCase{"ovrin://localhost", "/"},
                    TargetCase{"ovrin://localhost?x=1", "/?x=1"},
                    TargetCase{"ovrin://localhost#top", "/"},
                    // Percent escapes, encoded slashes and doubled slashes are the handler's to judge.
                    TargetCase{"ovrin://localhost/%64evices/", "/%64evices/"},
                    TargetCase{"ovrin://localhost/a%2Fb/..%2F", "/a%2Fb/..%2F"},
                    TargetCase{"ovrin://localhost//double", "//double"}));

struct OriginCase {
  const char* url;
  bool local;
};

class LocalOrigin : public testing::TestWithParam<OriginCase> {};

// The cases use the Linux window's origin; the comparison is the same for Windows' form.
TEST_P(LocalOrigin, MatchesOnlyTheExactOrigin) {
  EXPECT_EQ(hasOrigin(GetParam().url, "ovrin://localhost"), GetParam().local) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Urls, LocalOrigin,
    testing::Values(OriginCase{"ovrin://localhost", true}, OriginCase{"ovrin://localhost/", true},
                    OriginCase{"ovrin://localhost/devices/?x=1", true}, OriginCase{"ovrin://localhost?x", true},
                    OriginCase{"ovrin://localhost#x", true},
                    // Look-alikes: a longer host, a port, a user part, another scheme or case.
                    OriginCase{"ovrin://localhost.example/", false}, OriginCase{"ovrin://localhostx/", false},
                    OriginCase{"ovrin://localhost:8080/", false}, OriginCase{"ovrin://localhost@evil.example/", false},
                    OriginCase{"ovrin://localhos/", false}, OriginCase{"https://localhost/", false},
                    OriginCase{"xovrin://localhost/", false}, OriginCase{"OVRIN://LOCALHOST/", false},
                    OriginCase{"https://www.ovrin.example/?u=ovrin://localhost/", false}, OriginCase{"", false},
                    OriginCase{"about:blank", false}));

// Windows' web view sees the pages under the plain-HTTP form: one label under ".localhost".
TEST(LocalOriginForm, IsThePlatformsForm) {
#ifdef _WIN32
  EXPECT_STREQ(kLocalOrigin, "http://ovrin.localhost");
#else
  EXPECT_STREQ(kLocalOrigin, "ovrin://localhost");
#endif
}

}  // namespace
}  // namespace ovrin::platform
