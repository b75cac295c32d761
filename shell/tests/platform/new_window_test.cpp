#include "platform/common/new_window.h"

#include <gtest/gtest.h>

namespace ovrin::platform {
namespace {

struct Case {
  const char* url;
  NewWindowAction action;
};

// The same rule for both local origins: the Windows window's http one and the Linux window's scheme.
TEST(NewWindow, DecidesByTheAddress) {
  using enum NewWindowAction;
  for (const char* origin : {"http://ovrin.localhost", "ovrin://localhost"}) {
    const std::string o = origin;
    const std::pair<std::string, NewWindowAction> cases[] = {
        // The console's own pages that a script opens: a popup, which answers them itself.
        {o + "/devices/", Popup},
        {o + "/index.html?x=1#top", Popup},
        {o, Popup},
        // A look-alike host or another port is not the local origin.
        {o + ".example/devices/", o.starts_with("http:") ? Popup : Refuse},
        {o + ":8080/", o.starts_with("http:") ? Popup : Refuse},
        // Remote sessions and other web pages: a popup of the web view, as the Linux window does.
        {"https://vip.ovrin.example/session/abc?token=1", Popup},
        {"http://127.0.0.1:9/popup", Popup},
        {"HTTPS://Example.COM/", Popup},
        {"about:blank", Popup},
        // Mail and telephone: the system's handler.
        {"mailto:ops@example.test?subject=a%20b", SystemHandler},
        {"tel:+49 30 1234", SystemHandler},
        {"MAILTO:ops@example.test", SystemHandler},
        // Nothing else opens.
        {"javascript:alert(1)", Refuse},
        {"file:///C:/Windows/System32/calc.exe", Refuse},
        {"data:text/html,<p>x</p>", Refuse},
        {"about:settings", Refuse},
        {"ftp://127.0.0.1/pub", Refuse},
        {"ms-settings:display", Refuse},
        {"", Refuse},
        {"devices/", Refuse},
        {":nothing", Refuse},
        {"1http://x", Refuse},
    };
    for (const auto& [url, action] : cases) EXPECT_EQ(decideNewWindow(url, origin), action) << origin << " " << url;
  }
}

}  // namespace
}  // namespace ovrin::platform
