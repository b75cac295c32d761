/*
 * Checks the two places where request data is written out again: the HTML session page and the
 * JSON line kept for a request. Values from the request must not act as markup in the page, and
 * the password must not appear in the line's body.
 */
#include "recorder.h"
#include "session_page.h"

#include <gtest/gtest.h>

namespace ovrin::demo {
namespace {

TEST(SessionPage, EchoedValuesAreEscaped) {
  struct Case {
    const char* uid;
    const char* kind;
  } cases[] = {
      {"<script>alert(1)</script>", "desktop"},
      {"x\" onmouseover=\"alert(1)", "terminal"},
      {"a'b&c", "<img src=x onerror=alert(1)>"},
  };
  for (const auto& c : cases) {
    // With no device found, the uid and kind from the request are still shown, so they need
    // escaping too.
    std::string page = renderSessionPage(nullptr, c.uid, c.kind);
    EXPECT_EQ(page.find("<script"), std::string::npos) << page;
    EXPECT_EQ(page.find("<img"), std::string::npos) << page;
    EXPECT_EQ(page.find("\" onmouseover"), std::string::npos) << page;
    EXPECT_NE(page.find(htmlEscape(c.uid)), std::string::npos);
  }
  // Each character is escaped once. Replacing & after < would turn &lt; into &amp;lt;.
  EXPECT_EQ(htmlEscape("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
}

TEST(SessionPage, ShowsDeviceNameAndKind) {
  nlohmann::json device = {{"uid", "plc-0001"}, {"name", "注塑机 <PLC>"}};
  std::string page = renderSessionPage(&device, "plc-0001", "files");
  EXPECT_NE(page.find("注塑机 &lt;PLC&gt;"), std::string::npos);
  EXPECT_NE(page.find("文件 (files)"), std::string::npos);
  EXPECT_NE(renderSessionPage(nullptr, "gone", "desktop").find("未找到该设备"), std::string::npos);
}

TEST(RequestRecord, KeepsHeadersAndBlanksThePassword) {
  Request r;
  r.method = "POST";
  r.target = "/portal/login";
  r.headers = {{"origin", "ovrin://localhost"}};
  r.body = R"({"email":"demo@ovrin.example","password":"ovrin-demo"})";
  auto line = nlohmann::json::parse(recordLine(r, 200));
  EXPECT_EQ(line["origin"], "ovrin://localhost");
  EXPECT_TRUE(line["authorization"].is_null());
  EXPECT_EQ(line["status"], 200);
  // The body is stored as text, so it needs a second parse.
  auto body = nlohmann::json::parse(line["body"].get<std::string>());
  EXPECT_EQ(body["email"], "demo@ovrin.example");
  EXPECT_EQ(body["password"], "[redacted]");
  EXPECT_EQ(recordLine(r, 200).find("ovrin-demo\""), std::string::npos);

  Request g;
  g.method = "GET";
  g.target = "/om/devices?x=%E4%B8%80";
  g.headers = {{"authorization", "Bearer t0k"}};
  // 0xff never occurs in UTF-8, and the JSON library throws on such text by default.
  g.body = "\xff\xfe not utf-8";  // recorded with replacement characters, never a crash
  auto gl = nlohmann::json::parse(recordLine(g, 401));
  EXPECT_EQ(gl["authorization"], "Bearer t0k");
  EXPECT_EQ(gl["target"], "/om/devices?x=%E4%B8%80");
  // The path leaves out the query, while the target keeps it with its percent encoding.
  EXPECT_EQ(gl["path"], "/om/devices");
}

}  // namespace
}  // namespace ovrin::demo
