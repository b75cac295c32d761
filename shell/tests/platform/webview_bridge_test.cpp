/*
 * Checks the texts exchanged between a page and the shell. A page's call arrives as JSON and is
 * taken only if it carries the key that the bridge script was made with; the answer goes back as
 * JSON under the call's number. The last tests cover the header lines and reason phrases of
 * HTTP-style answers.
 */
#include "platform/common/webview_bridge.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/common/web_resource.h"

namespace ovrin::platform {
namespace {

using json = nlohmann::json;

TEST(BridgeCall, IsTakenOnlyWhenWellFormedAndCarryingTheKey) {
  struct Case {
    const char* name;
    std::string message;
    bool taken;
  } cases[] = {
      {"well formed", R"({"key":"k1","id":3,"command":"plugin:app|name","args":{"a":1}})", true},
      {"no args", R"({"key":"k1","id":3,"command":"plugin:app|name"})", true},
      {"wrong key", R"({"key":"k2","id":3,"command":"plugin:app|name","args":{}})", false},
      {"key of another type", R"({"key":1,"id":3,"command":"plugin:app|name","args":{}})", false},
      {"no key", R"({"id":3,"command":"plugin:app|name","args":{}})", false},
      {"negative id", R"({"key":"k1","id":-3,"command":"plugin:app|name","args":{}})", false},
      {"fractional id", R"({"key":"k1","id":1.5,"command":"plugin:app|name","args":{}})", false},
      {"command not a string", R"({"key":"k1","id":3,"command":["x"],"args":{}})", false},
      {"not an object", R"(["k1",3,"plugin:app|name"])", false},
      {"not JSON", R"({"key":"k1",)", false},
      {"empty", "", false},
  };
  // Rejection means an empty optional, for broken JSON and an empty message too; an exception
  // escaping the parser would fail the test.
  for (const Case& c : cases) EXPECT_EQ(parseBridgeCall(c.message, "k1").has_value(), c.taken) << c.name;

  auto call = parseBridgeCall(R"({"key":"k1","id":42,"command":"plugin:path|join","args":{"paths":["a","b"]}})", "k1");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, 42u);
  EXPECT_EQ(call->command, "plugin:path|join");
  // Compared as parsed JSON, so spacing and member order in argsJson do not matter.
  EXPECT_EQ(json::parse(call->argsJson), json::parse(R"({"paths":["a","b"]})"));
  // Missing args become the text "null", so argsJson can still be parsed.
  EXPECT_EQ(parseBridgeCall(R"({"key":"k1","id":1,"command":"c"})", "k1")->argsJson, "null");
}

TEST(BridgeAnswer, CarriesTheCallNumberAndTheResultOrTheErrorText) {
  EXPECT_EQ(json::parse(bridgeAnswer(7, true, R"({"width":1280})")),
            json::parse(R"({"ovrinBridge":7,"ok":true,"payload":{"width":1280}})"));
  // The result is JSON text placed in the answer as a value, not as a quoted string. An empty
  // result therefore has to become null, or the payload member would have no value and the answer
  // would not parse.
  EXPECT_EQ(json::parse(bridgeAnswer(7, true, "")), json::parse(R"({"ovrinBridge":7,"ok":true,"payload":null})"));
  EXPECT_EQ(json::parse(bridgeAnswer(8, false, "Command plugin:window|set_title not allowed by ACL")),
            json::parse(R"({"ovrinBridge":8,"ok":false,"error":"Command plugin:window|set_title not allowed by ACL"})"));
  // Error texts may quote what a page sent; they stay one JSON string whatever they hold.
  json odd = json::parse(bridgeAnswer(9, false, "bad \"name\"\n\xff"));
  // The byte 0xFF is never valid UTF-8, and nlohmann's dump throws on it by default. The expected
  // text has U+FFFD in its place, encoded as EF BF BD, while the quotes and the newline come back
  // unchanged.
  EXPECT_EQ(odd["error"], "bad \"name\"\n\xEF\xBF\xBD");
}

TEST(BridgeScript, SealsTheKeyInsideAndDefinesTheBridge) {
  const std::string script = webviewBridgeScript("0123abcd");
  EXPECT_NE(script.find("'0123abcd'"), std::string::npos);
  // A placeholder still present would mean that some use of the key was not filled in.
  EXPECT_EQ(script.find("@KEY@"), std::string::npos);
  EXPECT_NE(script.find("__OVRIN_INTERNALS__"), std::string::npos);
}

TEST(HeaderBlock, JoinsTheHandlersHeadersAsHttpLines) {
  // CR LF stands between the headers only, with none after the last, and the order given is kept.
  EXPECT_EQ(headerBlock({{"Access-Control-Allow-Origin", "http://ovrin.localhost"},
                         {"Content-Type", "text/html"},
                         {"Content-Security-Policy", "default-src 'self'"}}),
            "Access-Control-Allow-Origin: http://ovrin.localhost\r\nContent-Type: text/html\r\n"
            "Content-Security-Policy: default-src 'self'");
  EXPECT_EQ(headerBlock({}), "");
  // A value that would start a header of its own is left out, as is a nameless header.
  EXPECT_EQ(headerBlock({{"X-A", "1\r\nSet-Cookie: s=1"}, {"", "x"}, {"X-B", std::string("a\0b", 3)}, {"X-C", "2"}}),
            "X-C: 2");
}

TEST(ReasonPhrase, NamesTheHandlersStatuses) {
  EXPECT_EQ(reasonPhrase(200), "OK");
  EXPECT_EQ(reasonPhrase(500), "Internal Server Error");
  // A status without a phrase of its own still gets a non-empty one.
  EXPECT_EQ(reasonPhrase(299), "Unknown");
}

}  // namespace
}  // namespace ovrin::platform
