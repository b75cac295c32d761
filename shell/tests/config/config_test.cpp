/*
 * Checks the product and window settings against literal values, and the content security policy
 * both as the build configures it and for made-up domains. The first policy test builds its
 * expectation with originOf, so a mistake there would show on both sides and cancel out. The
 * tables of literal policies and origins that follow are what catch it.
 */
#include <gtest/gtest.h>

#include "config/config.h"
#include "ovrin/settings.h"

namespace ovrin::config {
namespace {

TEST(Config, ProductIdentity) {
  const ProductIdentity& p = product();
  EXPECT_EQ(p.name, "Ovrin 运维控制台");
  EXPECT_EQ(p.version, "0.1.0");
  EXPECT_EQ(p.identifier, settings::kIdentifier);
  EXPECT_EQ(p.authors, "Ovrin");
  EXPECT_FALSE(p.description.empty());
}

// The main window's table; every value here is one the window shell acts on (what is not
// listed is the toolkit's default).
TEST(Config, MainWindow) {
  const WindowConfig& w = mainWindow();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Ovrin 运维控制台");
  EXPECT_EQ(w.innerSize.width, 1280);
  EXPECT_EQ(w.innerSize.height, 820);
  // An assertion, because the next lines dereference the optional.
  ASSERT_TRUE(w.minInnerSize.has_value());
  EXPECT_EQ(w.minInnerSize->width, 980);
  EXPECT_EQ(w.minInnerSize->height, 640);
  EXPECT_TRUE(w.centered);
  EXPECT_TRUE(w.resizable && w.closable);
  EXPECT_FALSE(w.maximized || w.fullscreen);
  EXPECT_TRUE(w.decorations);
  EXPECT_TRUE(w.focus && w.focusable);
  EXPECT_FALSE(w.alwaysOnTop || w.alwaysOnBottom || w.visibleOnAllWorkspaces || w.skipTaskbar);
  EXPECT_TRUE(w.dragDropHandledByShell);
  EXPECT_FALSE(w.zoomHotkeys || w.incognito || w.devtools);
  EXPECT_TRUE(w.javascript);
}

// The hosts come from the build settings, so the test holds for whichever domains a build uses.
// The whole string is compared, so the order and spacing of the directives count too.
TEST(Config, PolicyFromTheBuildSettings) {
  std::string expected = std::string("default-src 'self'; connect-src 'self' https://*.") + settings::kMakerDomain +
                         " " + originOf(settings::kAuthBaseUrl) + " " + originOf(settings::kVipBaseUrl) +
                         "; img-src 'self' data: https:; style-src 'self' 'unsafe-inline'; "
                         "script-src 'self' 'unsafe-inline'; font-src 'self' data:; frame-src https:";
  EXPECT_EQ(contentSecurityPolicy(), expected);
}

TEST(Config, PolicyListsBothOriginsInOrderEvenWhenEqual) {
  struct Case {
    const char* domain;
    const char* auth;
    const char* vip;
    const char* connect;
  } cases[] = {
      {"ovrin.cn", "https://auth.ovrin.cn", "https://vip.ovrin.cn/api/",
       "connect-src 'self' https://*.ovrin.cn https://auth.ovrin.cn https://vip.ovrin.cn"},
      {"ovrin.example", "http://127.0.0.1:47811", "http://127.0.0.1:47811",
       "connect-src 'self' https://*.ovrin.example http://127.0.0.1:47811 http://127.0.0.1:47811"},
      {"x.io", "https://vip.x.io/a", "https://auth.x.io", "connect-src 'self' https://*.x.io https://vip.x.io https://auth.x.io"},
  };
  // The last row shows that order follows the arguments and not the host names: the auth URL is on
  // the vip host, loses its "/a" and still comes first.
  for (const Case& c : cases) {
    std::string policy = buildContentSecurityPolicy(c.domain, c.auth, c.vip);
    // The separators on both sides make the match cover the whole directive, so an additional
    // source at its end would fail.
    EXPECT_NE(policy.find(std::string("; ") + c.connect + "; "), std::string::npos) << policy;
    EXPECT_TRUE(policy.starts_with("default-src 'self'; connect-src")) << policy;
    EXPECT_TRUE(policy.ends_with("; frame-src https:")) << policy;
  }
}

// Scheme and host come out in lower case, and user info, path, query and fragment are dropped. A
// port goes only when it is the scheme's default: 443 disappears from an https URL while 8443
// stays. Colons inside IPv6 brackets do not start a port. A URL without a scheme or a host gives
// an empty string.
TEST(Config, OriginOf) {
  struct Case {
    const char* url;
    const char* origin;
  } cases[] = {
      {"https://auth.ovrin.cn", "https://auth.ovrin.cn"},
      {"https://auth.ovrin.cn/", "https://auth.ovrin.cn"},
      {"https://Auth.Ovrin.CN/portal?x=1", "https://auth.ovrin.cn"},
      {"HTTPS://vip.ovrin.cn:443/om", "https://vip.ovrin.cn"},
      {"http://127.0.0.1:80/", "http://127.0.0.1"},
      {"http://127.0.0.1:47811", "http://127.0.0.1:47811"},
      {"https://vip.ovrin.cn:8443#top", "https://vip.ovrin.cn:8443"},
      {"https://user:pw@vip.ovrin.cn/", "https://vip.ovrin.cn"},
      {"http://[::1]:8080/x", "http://[::1]:8080"},
      {"http://[::1]/x", "http://[::1]"},
      {"vip.ovrin.cn", ""},
      {"https:///path", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(originOf(c.url), c.origin) << c.url;
}

}  // namespace
}  // namespace ovrin::config
