// The back end as the console meets it: requests in, answers out, without sockets.
#include "backend.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <tuple>

namespace ovrin::demo {
namespace {

using nlohmann::json;

// The origin the tests send as the console's own. Its port has to agree with the one given to
// defaultOrigins in the fixture, or requests carrying it would be refused with 403.
constexpr const char kServe[] = "http://127.0.0.1:47810";

// GoogleTest builds a new fixture for each test, so switched devices, injected faults and used-up
// sign-in tries do not leak from one test into the next. Within a test they do add up, and several
// tables below count on that.
class BackendTest : public ::testing::Test {
 protected:
  // The secret is a fixed run of 's' so that a test can build a second signer with the same one
  // and check an issued token. It needs exactly kSecretBytes bytes, else the TokenSigner
  // constructor throws.
  BackendTest()
      : backend_(sampleFleet(), CorsPolicy(defaultOrigins(47810)), FaultSet{}, "http://127.0.0.1:47811",
                 TokenSigner(std::string(TokenSigner::kSecretBytes, 's'))) {}

  // The seat figures, device names and list order expected below come from this data file, so a
  // change to it can fail tests without any change in code. An unreadable file makes json::parse
  // throw, which fails the test during setup.
  static Fleet sampleFleet() {
    std::ifstream in(OVRIN_DEMO_DATA_FILE);
    return Fleet::fromJson(json::parse(in));
  }

  // The sender defaults to the loopback address, which the fault control endpoint insists on;
  // tests of other senders pass `from` themselves.
  Response send(const std::string& method, const std::string& target, const std::string& body = "",
                http::Headers headers = {}, const std::string& from = "127.0.0.1") {
    Request r{method, target, std::move(headers), body, from};
    return backend_.handle(r);
  }

  // Uses EXPECT because GoogleTest's ASSERT macros work only in functions returning void. After a
  // refused sign-in the code therefore runs on, and get<std::string>() throws when there is no
  // token to read.
  std::string signIn() {
    Response r = send("POST", "/portal/login", R"({"email":"demo@ovrin.example","password":"ovrin-demo"})");
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body)["data"]["access_token"].get<std::string>();
  }

  // Carries the console's origin along with the token, so answers to these requests can also be
  // checked for their CORS headers.
  http::Headers auth(const std::string& token) {
    return {{"authorization", "Bearer " + token}, {"origin", kServe}};
  }

  // Needs a JSON body: an empty one, as an injected status gives, makes the parse throw.
  static json envelope(const Response& r) { return json::parse(r.body); }

  Backend backend_;
};

// A flood of wrong sign-ins is cut short with 429 and Retry-After before any more hashes are
// derived: from one address after its 10 tries, and from many addresses after the e-mail's 30.
// Other addresses, and sign-ins that succeed, are not held up. The back end here gets its tries
// back only once an hour, so that the counts do not hang on how fast the hashes are derived.
TEST_F(BackendTest, SignInFloodsGet429) {
  // At one token an hour, a second spent in this test gains a bucket about 0.0003 of a token, far
  // too little to let one more try through.
  Backend backend(sampleFleet(), CorsPolicy(defaultOrigins(47810)), FaultSet{}, "http://127.0.0.1:47811",
                  TokenSigner(std::string(TokenSigner::kSecretBytes, 's')), {10, std::chrono::hours(1)},
                  {30, std::chrono::hours(1)});
  auto signIn = [&](const std::string& body, const std::string& from) {
    return backend.handle(Request{"POST", "/portal/login", {}, body, from});
  };
  const std::string wrong = R"({"email":"demo@ovrin.example","password":"wrong"})";
  const std::string right = R"({"email":"demo@ovrin.example","password":"ovrin-demo"})";
  for (int i = 0; i < 12; ++i) ASSERT_EQ(signIn(right, "127.0.0.5").status, 200) << "a correct sign-in #" << i << " costs no try";
  struct Case {
    const char* name;
    std::string body;
    std::function<std::string(int)> from;
    int tries;  // allowed before the first 429
  } cases[] = {
      // An unknown e-mail, so that the account's bucket is left whole for the next row.
      {"one address", R"({"email":"nobody@ovrin.example","password":"wrong"})", [](int) { return std::string("127.0.0.6"); }, 10},
      {"many addresses, one account", wrong, [](int i) { return "10.1.0." + std::to_string(i); }, 30},
      // An e-mail without an account is counted as one with an account, so that a 429 never
      // tells which e-mail addresses have one; its case does not make it another.
      {"many addresses, an e-mail without an account", R"({"email":"Ghost@ovrin.example","password":"x"})",
       [](int i) { return "10.2.0." + std::to_string(i); }, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < c.tries; ++i) ASSERT_EQ(signIn(c.body, c.from(i)).status, 401) << i;
    // With 30 tries the loop used indexes 0 to 29, so this request comes from the unused address
    // ending in .30 and can be refused only on account of the e-mail.
    Response r = signIn(c.body, c.from(c.tries));
    ASSERT_EQ(r.status, 429) << r.body;
    EXPECT_EQ(envelope(r)["message"], "登录尝试过于频繁，请稍后再试");
    auto retryAfter = r.header("Retry-After");
    ASSERT_TRUE(retryAfter);
    EXPECT_GE(std::stoi(*retryAfter), 1);
  }
  EXPECT_EQ(signIn(right, "127.0.0.6").status, 429) << "the address waits, also with the right password";
  EXPECT_EQ(signIn(right, "127.0.0.7").status, 429) << "the account waits, also for its owner";
  EXPECT_EQ(signIn(R"({"email":"ghost@OVRIN.example","password":"x"})", "10.9.0.1").status, 429) << "the same e-mail in another case";
  EXPECT_EQ(signIn(R"({"email":"other@ovrin.example","password":"x"})", "10.9.0.1").status, 401) << "another e-mail has its own tries";
  // The address whose last sign-in succeeded is not held up by others' wrong tries; once it
  // tries a wrong password itself, it waits with them.
  EXPECT_EQ(signIn(right, "127.0.0.5").status, 200) << "the engineer who signed in here before";
  // This try is still let through because the address stays out of the e-mail's bucket until the
  // failure is recorded. From then on it shares that empty bucket, so the right password on the
  // next line has to wait, although the address has tokens of its own left.
  EXPECT_EQ(signIn(wrong, "127.0.0.5").status, 401);
  EXPECT_EQ(signIn(right, "127.0.0.5").status, 429);
}

TEST_F(BackendTest, SignIn) {
  // The rows pin down that the e-mail is matched in any case while the password is exact, down to
  // a trailing space. An unknown e-mail gets the same status and message as a wrong password, so
  // the answer does not tell which accounts exist. Missing fields, wrong types and bodies that are
  // not JSON give 400 instead.
  struct Case {
    const char* body;
    int status;
    const char* message;  // null: a successful sign-in
  } cases[] = {
      {R"({"email":"demo@ovrin.example","password":"ovrin-demo"})", 200, nullptr},
      {R"({"email":"Demo@Ovrin.Example","password":"ovrin-demo"})", 200, nullptr},
      {R"({"email":"demo@ovrin.example","password":"ovrin-demo "})", 401, "邮箱或密码错误"},
      {R"({"email":"demo@ovrin.example","password":"wrong"})", 401, "邮箱或密码错误"},
      {R"({"email":"other@ovrin.example","password":"ovrin-demo"})", 401, "邮箱或密码错误"},
      {R"({"email":"demo@ovrin.example"})", 400, "请求格式错误"},
      {R"({"email":1,"password":"ovrin-demo"})", 400, "请求格式错误"},
      {R"(email=demo@ovrin.example&password=ovrin-demo)", 400, "请求格式错误"},
      {"", 400, "请求格式错误"},
  };
  for (const auto& c : cases) {
    Response r = send("POST", "/portal/login", c.body, {{"origin", kServe}});
    EXPECT_EQ(r.status, c.status) << c.body;
    json e = envelope(r);
    if (c.message) {
      EXPECT_EQ(e["success"], false);
      EXPECT_EQ(e["message"], c.message);
      EXPECT_FALSE(e.contains("data"));
    } else {
      EXPECT_EQ(e["success"], true);
      // A separate signer can check the token because everything it needs is in the token and the
      // shared secret; nothing is looked up in backend_.
      EXPECT_TRUE(TokenSigner(std::string(TokenSigner::kSecretBytes, 's')).valid(e["data"]["access_token"]))
          << "a token signed with the demo's secret";
      EXPECT_EQ(e["data"]["account"]["email"], "demo@ovrin.example");
      EXPECT_EQ(e["data"]["account"]["display_name"], "演示工程师");
      EXPECT_EQ(e["data"]["account"]["role"], "engineer");
    }
  }
  // The path exists but takes no GET, hence 405 and not the 404 of an unknown path.
  EXPECT_EQ(send("GET", "/portal/login").status, 405);
}

// The token signed with another secret has the right shape and an expiry still ahead, so only the
// MAC comparison can turn it down. The rows without a Bearer scheme carry a good token and fail on
// the form of the header alone.
TEST_F(BackendTest, EveryFleetReadNeedsTheIssuedToken) {
  std::string token = signIn();
  struct Case {
    http::Headers headers;
    int status;
  } cases[] = {
      {{}, 401},
      {{{"authorization", "Bearer " + std::string(64, 'a')}}, 401},  // well-formed but never issued
      {{{"authorization", "Bearer " + TokenSigner(std::string(TokenSigner::kSecretBytes, 'o')).issue()}}, 401},  // another secret
      {{{"authorization", token}}, 401},                             // no scheme
      {{{"authorization", "Basic " + token}}, 401},
      {{{"authorization", "Bearer " + token}}, 200},
  };
  for (const char* path : {"/om/devices", "/om/seats", "/om/sessions"}) {
    for (const auto& c : cases) {
      Response r = send("GET", path, "", c.headers);
      EXPECT_EQ(r.status, c.status) << path;
      if (c.status == 401) {
        EXPECT_EQ(envelope(r)["message"], "未登录或登录已失效，请重新登录");
      }
    }
  }
  // A token in the address is not a token.
  EXPECT_EQ(send("GET", "/om/devices?access_token=" + token).status, 401);
  // The device exists and the body is well-formed, so the missing token is the only ground for
  // refusal; changes are guarded like reads.
  EXPECT_EQ(send("POST", "/om/devices/plc-0001/remote", R"({"enabled":false})").status, 401);
}

TEST_F(BackendTest, RemoteAccessSwitchMovesTheSeatFigures) {
  std::string token = signIn();
  // Asks the back end anew at each call, so every check sees the state after the latest switch.
  auto seats = [&] { return envelope(send("GET", "/om/seats", "", auth(token)))["data"]; };
  json before = seats();
  EXPECT_EQ(before["free"], json({{"used", 5}, {"total", 7}}));
  EXPECT_EQ(before["paid"], json({{"used", 2}, {"total", 4}}));
  EXPECT_EQ(before["devices"], json({{"online", 5}, {"total", 11}}));

  // The steps build on each other, so their order matters. `freeUsed` is the running count after
  // each step: from 5 it goes to 4, 5 and 6 with the three accepted switches, then stays at 6
  // through all the refusals.
  struct Step {
    const char* target;
    const char* body;
    int status;
    int freeUsed;
  } steps[] = {
      {"/om/devices/plc-0001/remote", R"({"enabled":false})", 200, 4},
      {"/om/devices/plc-0002/remote", R"({"enabled":true})", 200, 5},
      {"/om/devices/plc-0001/remote", R"({"enabled":true})", 200, 6},
      {"/om/devices/gw-0101/remote", R"({"enabled":false})", 403, 6},   // own, not a PLC
      {"/om/devices/plc-0009/remote", R"({"enabled":false})", 403, 6},  // marked third-party
      {"/om/devices/nope/remote", R"({"enabled":false})", 404, 6},
      {"/om/devices/plc-0001/remote", R"({"enabled":"no"})", 400, 6},
      {"/om/devices/plc-0001/remote", R"({})", 400, 6},
  };
  for (const auto& s : steps) {
    Response r = send("POST", s.target, s.body, auth(token));
    EXPECT_EQ(r.status, s.status) << s.target << " " << s.body << " " << r.body;
    // Checked after refused steps as well, so a switch that answers 403 or 400 but changes the
    // device anyway would be caught.
    EXPECT_EQ(seats()["free"]["used"], s.freeUsed) << s.target << " " << s.body;
  }
  EXPECT_EQ(seats()["paid"], before["paid"]);
  // The device list has to agree with the seat count: plc-0002, switched on in the second step,
  // now shows as enabled. Index 1 relies on the order of the data file.
  json devices = envelope(send("GET", "/om/devices", "", auth(token)))["data"];
  EXPECT_EQ(devices[1]["uid"], "plc-0002");
  EXPECT_EQ(devices[1]["remote_enabled"], true);
  EXPECT_EQ(send("GET", "/om/devices/plc-0001/remote", "", auth(token)).status, 405);
}

// Starting a session answers with a link built on the second base URL given to the fixture, port
// 47811, and not on the console's own port.
TEST_F(BackendTest, SessionStartAnswersAPageOfItsOwn) {
  std::string token = signIn();
  struct Case {
    const char* target;
    const char* body;
    int status;
    const char* url;  // the expected url, or null
  } cases[] = {
      {"/om/devices/plc-0001/session", R"({"kind":"desktop"})", 200,
       "http://127.0.0.1:47811/remote-session?uid=plc-0001&kind=desktop"},
      {"/om/devices/tp-s7-1200/session", R"({"kind":"terminal"})", 200,
       "http://127.0.0.1:47811/remote-session?uid=tp-s7-1200&kind=terminal"},
      {"/om/devices/plc-0001/session", R"({"kind":"shell"})", 400, nullptr},
      {"/om/devices/plc-0001/session", R"({})", 400, nullptr},
      {"/om/devices/plc-0003/session", R"({"kind":"files"})", 409, nullptr},  // offline
      {"/om/devices/ipc%2007%2Fb/session", R"({"kind":"files"})", 409, nullptr},  // found through %2F, not online
      {"/om/devices/ipc/07/session", R"({"kind":"files"})", 404, nullptr},
      {"/om/devices/missing/session", R"({"kind":"files"})", 404, nullptr},
  };
  // The path is cut at '/' before its segments are decoded, so "ipc%2007%2Fb" stays one segment
  // and becomes the uid "ipc 07/b". Its 409 proves that the device was found, since an unknown uid
  // gives 404. With a plain slash, "ipc/07" is two segments and matches nothing.
  for (const auto& c : cases) {
    Response r = send("POST", c.target, c.body, auth(token));
    EXPECT_EQ(r.status, c.status) << c.target << " " << r.body;
    if (c.url) {
      EXPECT_EQ(envelope(r)["data"]["url"], c.url);
    }
  }

  // Fetched without a token, as this link carries only the uid and the kind.
  Response page = send("GET", "/remote-session?uid=plc-0001&kind=desktop");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
  EXPECT_TRUE(page.header("Content-Security-Policy"));
  EXPECT_NE(page.body.find("注塑机 PLC-01"), std::string::npos);
  EXPECT_NE(page.body.find("远程桌面"), std::string::npos);
  // The uid decodes to "<script>alert(1)</script>" and names no device. Whatever the page shows of
  // it must be escaped, so both are checked: the raw tag is absent and the escaped one is present.
  Response hostile = send("GET", "/remote-session?uid=%3Cscript%3Ealert(1)%3C%2Fscript%3E&kind=x");
  EXPECT_EQ(hostile.body.find("<script>"), std::string::npos);
  EXPECT_NE(hostile.body.find("&lt;script&gt;"), std::string::npos);
}

TEST_F(BackendTest, CorsHeadersOnAnswersAndPreflights) {
  struct Case {
    const char* method;
    http::Headers headers;
    int status;
    std::optional<std::string> allowOrigin;
  } cases[] = {
      {"OPTIONS", {{"origin", kServe}, {"access-control-request-method", "POST"}, {"access-control-request-headers", "content-type"}}, 204, kServe},
      {"OPTIONS", {{"origin", "ovrin://localhost"}, {"access-control-request-method", "GET"}, {"access-control-request-headers", "authorization,content-type"}}, 204, "ovrin://localhost"},
      {"OPTIONS", {{"origin", "http://evil.example"}, {"access-control-request-method", "POST"}}, 403, std::nullopt},
      {"OPTIONS", {{"origin", kServe}, {"access-control-request-method", "POST"}, {"access-control-request-headers", "x-debug"}}, 403, std::nullopt},
      {"POST", {{"origin", kServe}}, 401, kServe},  // wrong password, still readable by the console
      {"POST", {{"origin", "http://evil.example"}}, 403, std::nullopt},  // a foreign page cannot even try
      {"POST", {}, 401, std::nullopt},
  };
  // The one body serves all rows and names an account that does not exist. A POST that gets past
  // the origin check therefore ends in 401, which tells it apart from the 403 of a refused origin.
  for (const auto& c : cases) {
    Response r = send(c.method, "/portal/login", R"({"email":"x@y","password":"z"})", c.headers);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.headers.size();
    // An empty optional in the table means the header must be absent, not merely different.
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), c.allowOrigin) << c.method;
    // Expected on refusals and on requests without an Origin too: the answer depends on that
    // header, so a cache must not hand one origin's answer to another.
    EXPECT_EQ(r.header("Vary"), "Origin");
    if (r.status == 204) {
      EXPECT_EQ(r.header("Access-Control-Allow-Headers"), "Authorization, Content-Type");
      EXPECT_EQ(r.header("Access-Control-Allow-Methods"), "GET, POST");
    }
  }
}

// A field is read by one rule (backend.h): its name in any case, its lines joined with ", ".
// So a list field keeps every line, and a one-value field sent twice is no value at all.
TEST_F(BackendTest, RepeatedFieldsAreReadJoined) {
  const std::string bearer = "Bearer " + signIn();
  // Sends the requested headers as two fields of the same name, which are read as one list, such
  // as "authorization, content-type".
  auto preflight = [](const char* first, const char* second) {
    return http::Headers{{"Origin", kServe},
                         {"Access-Control-Request-Method", "GET"},
                         {"Access-Control-Request-Headers", first},
                         {"Access-Control-Request-Headers", second}};
  };
  struct Case {
    const char* name;
    const char* method;
    const char* target;
    http::Headers headers;
    int status;
  } cases[] = {
      {"names in any case", "GET", "/om/devices", {{"AUTHORIZATION", bearer}, {"origin", kServe}}, 200},
      {"the console's Origin twice", "GET", "/om/devices", {{"Authorization", bearer}, {"Origin", kServe}, {"Origin", kServe}}, 403},
      {"a foreign Origin after the console's", "GET", "/om/devices",
       {{"Authorization", bearer}, {"Origin", kServe}, {"Origin", "http://evil.example"}}, 403},
      {"a good token twice", "GET", "/om/devices", {{"Authorization", bearer}, {"Authorization", bearer}, {"Origin", kServe}}, 401},
      {"requested headers over two lines, all allowed", "OPTIONS", "/om/devices", preflight("authorization", "content-type"), 204},
      {"requested headers over two lines, one not allowed", "OPTIONS", "/om/devices", preflight("authorization", "x-debug"), 403},
      {"an Origin in capitals on the control endpoint", "GET", "/__demo/faults", {{"ORIGIN", kServe}}, 403},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(send(c.method, c.target, "", c.headers).status, c.status) << c.name;
  }
}

// The pages opened as http://localhost on the serve port are the console's own; pages of any
// other origin are refused, and the first refusal of each origin, by preflight or by the
// request itself, leaves one line for the person at this machine. Refusals for another reason
// (a header the console never sends) say nothing of origins.
TEST_F(BackendTest, RefusedOriginsAreNamedOnceEach) {
  std::vector<std::string> lines;
  // The callback holds a reference to the local `lines`, while backend_ outlives the test body;
  // this works because no request is handled after the body ends.
  backend_.onRefusedOrigin([&lines](const std::string& line) { lines.push_back(line); });
  auto preflight = [](const std::string& origin, const std::string& headers = "authorization,content-type") {
    return http::Headers{
        {"origin", origin}, {"access-control-request-method", "GET"}, {"access-control-request-headers", headers}};
  };
  // `linesAfter` is the total so far, not the lines of one row, so rows cannot be reordered
  // freely. Port 3000 is refused first by preflight and port 5173 first by a GET; whichever comes
  // first writes the line and the later refusals add none.
  struct Case {
    const char* method;
    http::Headers headers;
    int status;
    size_t linesAfter;
  } cases[] = {
      {"OPTIONS", preflight("http://localhost:47810"), 204, 0},
      {"GET", {{"origin", "http://localhost:47810"}}, 401, 0},
      {"OPTIONS", preflight("http://localhost:47810", "x-debug"), 403, 0},
      {"OPTIONS", preflight("http://localhost:3000"), 403, 1},
      {"OPTIONS", preflight("http://localhost:3000"), 403, 1},
      {"GET", {{"origin", "http://localhost:3000"}}, 403, 1},
      {"GET", {{"origin", "http://127.0.0.1:5173"}}, 403, 2},
      {"OPTIONS", preflight("http://127.0.0.1:5173"), 403, 2},
      {"GET", {}, 401, 2},
  };
  for (const auto& c : cases) {
    Response r = send(c.method, "/om/devices", "", c.headers);
    // This request is built only to read the Origin for the failure messages; it is not sent.
    std::string from = Request{c.method, "/om/devices", c.headers, "", ""}.field("Origin").value_or("(no origin)");
    EXPECT_EQ(r.status, c.status) << c.method << " " << from;
    EXPECT_EQ(lines.size(), c.linesAfter) << c.method << " " << from;
  }
  // Stops the test here on a wrong count, since the lines below index both elements.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("http://localhost:3000"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("--allow-origin http://localhost:3000"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("--allow-origin http://127.0.0.1:5173"), std::string::npos) << lines[1];
}

TEST_F(BackendTest, InjectedFaultsAndTheirControlEndpoint) {
  std::string token = signIn();
  // Sends no token and, by default, no Origin: the control endpoint goes by where a request comes
  // from, not by who signed in.
  auto control = [&](const std::string& body, http::Headers headers = {},
                     const std::string& from = "127.0.0.1") {
    return send("POST", "/__demo/faults", body, std::move(headers), from);
  };
  // Two kinds of fault at once: a failing part answers 500 with the usual envelope, while an
  // injected status answers its bare code with an empty body. The sessions path is named in
  // neither and must go on working.
  ASSERT_EQ(control(R"({"fail":["seats"],"status":[{"code":503,"path":"/om/devices"}]})").status, 200);

  Response seats = send("GET", "/om/seats", "", auth(token));
  EXPECT_EQ(seats.status, 500);
  EXPECT_EQ(envelope(seats)["success"], false);
  Response devices = send("GET", "/om/devices", "", auth(token));
  EXPECT_EQ(devices.status, 503);
  EXPECT_TRUE(devices.body.empty());
  EXPECT_EQ(devices.header("Access-Control-Allow-Origin"), kServe) << "a failure must stay readable by the console";
  EXPECT_EQ(send("GET", "/om/sessions", "", auth(token)).status, 200);

  // An injected redirect points at a gateway's sign-in page, as one in front of a back end would.
  ASSERT_EQ(control(R"({"status":[{"code":302,"path":"/om/devices"},{"code":307,"path":"/om/devices/*/remote"},{"code":304,"path":"/om/seats"}]})").status, 200);
  for (auto [method, target, code] : {std::tuple{"GET", "/om/devices", 302}, std::tuple{"POST", "/om/devices/plc-0001/remote", 307}}) {
    Response moved = send(method, target, R"({"enabled":false})", auth(token));
    EXPECT_EQ(moved.status, code) << target;
    EXPECT_EQ(moved.header("Location"), "/sso/login") << target;
    EXPECT_EQ(moved.header("Cache-Control"), "no-store") << target;
    EXPECT_EQ(moved.header("Access-Control-Allow-Origin"), kServe) << target;
    // Uses the method of the redirected request because a 307 makes the client repeat it
    // unchanged: a POST arrives at the sign-in page as a POST and still needs a page in answer.
    Response page = send(method, "/sso/login", "", {{"origin", kServe}});
    EXPECT_EQ(page.status, 200) << method;
    EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
    EXPECT_EQ(page.header("Access-Control-Allow-Origin"), kServe);
  }
  EXPECT_EQ(send("GET", "/om/seats", "", auth(token)).header("Location"), std::nullopt) << "304 is no redirect";
  // Puts the 503 back in place of the redirects, so that the check after the refused changes below
  // has a known fault to find.
  ASSERT_EQ(control(R"({"fail":["seats"],"status":[{"code":503,"path":"/om/devices"}]})").status, 200);

  // Only this machine, and never a page, may change the faults.
  EXPECT_EQ(control("{}", {{"origin", kServe}}).status, 403);
  // "null" is what browsers send for pages with an opaque origin, such as sandboxed frames, so it
  // counts as a page like any other.
  EXPECT_EQ(control("{}", {{"origin", "null"}}).status, 403);
  EXPECT_EQ(control("{}", {}, "192.168.1.5").status, 403);
  EXPECT_EQ(control(R"({"fail":["everything"]})").status, 400);
  EXPECT_EQ(send("GET", "/om/devices", "", auth(token)).status, 503) << "a refused change leaves the faults as they were";

  // The faults sent replace the whole earlier set, so an empty object clears them all; both paths
  // answer 200 again.
  EXPECT_EQ(control("{}").status, 200);
  EXPECT_EQ(send("GET", "/om/devices", "", auth(token)).status, 200);
  EXPECT_EQ(send("GET", "/om/seats", "", auth(token)).status, 200);
  // With nothing injected the endpoint still lists each setting, as an empty array or a zero
  // delay, and does not leave it out.
  EXPECT_EQ(envelope(send("GET", "/__demo/faults"))["data"], json({{"fail", json::array()}, {"status", json::array()}, {"delay_ms", 0}}));
}

TEST_F(BackendTest, UnknownPathsAnswerTheEnvelope) {
  // Signed in, so that a 404 here cannot be hidden behind the 401 that a request without a token
  // gets.
  std::string token = signIn();
  // The second path names a device that exists, but there is no route for a single device, and an
  // unknown action below it is no better.
  for (const char* target : {"/om/nodes", "/om/devices/plc-0001", "/om/devices/plc-0001/reboot", "/nothing"}) {
    Response r = send("GET", target, "", auth(token));
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(envelope(r)["message"], "接口不存在");
  }
}

}  // namespace
}  // namespace ovrin::demo
