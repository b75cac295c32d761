/*
 * Runs the command dispatcher against a fake window and checks the exact reply to each command.
 * The fixture builds a call context around its fake host, hands the dispatcher a command name with
 * raw JSON text, and collects the reply through a callback. Replies are compared as text or parsed
 * JSON: a JSON value on success, a plain message on failure. Screens and folders placed on the
 * host before a call shape the answer, and the host's recorded lists show what the dispatcher
 * asked for. The fixture is rebuilt for each test, so listeners and recordings do not carry over.
 */
#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"

namespace ovrin::commands {
namespace {

using json = nlohmann::json;

// A window that records what the dispatcher asked of it.
class FakeHost final : public WindowHost {
 public:
  std::string shellVersion() override { return "Fake 1.0"; }
  std::optional<std::string> bundleType() override { return std::nullopt; }
  std::string title() override { return "Ovrin 运维控制台"; }
  bool isDark() override { return false; }
  double scaleFactor() override { return 1.5; }
  Rect innerBounds() override { return {{10, 20}, {1920, 1230}}; }
  Rect outerBounds() override { return {{0, 0}, {1940, 1290}}; }
  // The first screen counts as the current one, so a test chooses it through the order of
  // `screens`; an empty list means no monitor.
  std::optional<Monitor> currentMonitor() override { return screens.empty() ? std::nullopt : std::optional(screens[0]); }
  std::optional<Monitor> primaryMonitor() override { return primary; }
  std::vector<Monitor> monitors() override { return screens; }
  Point cursorPosition() override { return {5, 6}; }
  // Visible is the one state that holds, which is why is_visible answers true and is_maximized
  // answers false further down.
  bool state(WindowState which) override { return which == WindowState::Visible; }
  void toggleMaximize() override { ++toggles; }
  Rect webviewBounds() override { return {{0, 0}, {1920, 1230}}; }
  void evaluateScript(const std::string& script) override { scripts.push_back(script); }
  // Keeps the callback instead of running it, so that a test decides when the desktop reports
  // back. A later call replaces the callback kept by an earlier one.
  void openUrl(const std::string& url, Done done) override {
    opened.push_back(url);
    pending = std::move(done);
  }
  // Completes at once, unlike openUrl; nullopt reports that there was no error.
  void revealItemInDir(const std::string& path, Done done) override {
    revealed.push_back(path);
    done(std::nullopt);
  }
  // A kind that is not in the map gives nullopt, which the dispatcher turns into its "not set up
  // for this user" message. The key is copied into a string because this map has no lookup by
  // string_view.
  std::optional<std::string> folder(std::string_view kind) override {
    auto it = folders.find(std::string(kind));
    if (it == folders.end()) return std::nullopt;
    return it->second;
  }

  std::vector<Monitor> screens;
  // Independent of `screens`: it stays empty until a test sets it, and clearing the screens does
  // not clear it.
  std::optional<Monitor> primary;
  std::vector<std::string> scripts, opened, revealed;
  std::map<std::string, std::string> folders;
  // Filled by openUrl, so a test must see an address in `opened` before it invokes this.
  Done pending;
  int toggles = 0;
};

// What the reply callback left behind. `count` tells no reply (0) from one reply and exposes a
// repeated one; `ok` alone could not, since it starts as false, the same value a refusal gives.
struct Answer {
  int count = 0;
  bool ok = false;
  std::string payload;
};

class Dispatcher : public testing::Test {
 protected:
  Answer call(const std::string& command, const std::string& args = "{}", bool local = true,
              const std::string& window = "main") {
    Answer answer;
    // The window name fills both leading fields, and `local` picks the page address together with
    // the flag, so the two agree in each test call.
    CallContext ctx{window, window, local ? "http://ovrin.localhost/devices/" : "https://elsewhere.example/", local, &host};
    dispatcher.dispatch(ctx, command, args, [&answer](bool ok, std::string payload) {
      ++answer.count;
      answer.ok = ok;
      answer.payload = std::move(payload);
    });
    return answer;
  }

  // Must be declared before the dispatcher: members are initialised in declaration order, and the
  // dispatcher is constructed from this set.
  permissions::PermissionSet set = permissions::buildPermissionSet();
  CommandDispatcher dispatcher{set};
  FakeHost host;
};

// The broken text "[1," sent with a command outside the set must bring the ACL message, not one
// about arguments, which proves that permission is checked before parsing. The remote and popup
// cases reuse the admitted title command, so the caller's origin or window is what makes the
// difference. Past that check, the failures name their own cause: arguments of the wrong shape, no
// support on the platform, an unknown window or a missing argument.
TEST_F(Dispatcher, ChecksEveryCallAgainstThePermissionSetBeforeReadingItsArguments) {
  struct Case {
    const char* name;
    std::string command, args;
    bool local;
    std::string window;
    bool ok;
    std::string payload;
  } cases[] = {
      {"admitted read", "plugin:window|title", "{}", true, "main", true, "\"Ovrin 运维控制台\""},
      {"command outside the set", "plugin:window|set_title", R"({"value":"x"})", true, "main", false,
       "Command plugin:window|set_title not allowed by ACL"},
      {"refused before bad arguments are looked at", "plugin:window|set_title", "[1,", true, "main", false,
       "Command plugin:window|set_title not allowed by ACL"},
      {"remote page", "plugin:window|title", "{}", false, "main", false, "Command plugin:window|title not allowed by ACL"},
      {"other window", "plugin:window|title", "{}", true, "popup", false, "Command plugin:window|title not allowed by ACL"},
      {"admitted, arguments not an object", "plugin:window|title", "[1]", true, "main", false,
       "invalid arguments for plugin:window|title: expected an object"},
      {"admitted, nothing to run it on", "plugin:menu|new", "{}", true, "main", false,
       "plugin:menu|new is not supported on this platform"},
      {"admitted, another window named", "plugin:window|title", R"({"label":"other"})", true, "main", false,
       "window not found: other"},
      {"missing argument", "plugin:window|monitor_from_point", R"({"x":1})", true, "main", false, "missing argument y"},
  };
  for (const Case& c : cases) {
    Answer a = call(c.command, c.args, c.local, c.window);
    // Refusals must reply exactly once too; comparing `ok` and `payload` alone would miss a
    // second, identical reply.
    EXPECT_EQ(a.count, 1) << c.name;
    EXPECT_EQ(a.ok, c.ok) << c.name;
    EXPECT_EQ(a.payload, c.payload) << c.name;
  }
}

// The dispatcher consults the set it was handed (the application context's), not a copy of
// the console's grants of its own.
TEST(DispatcherPermissions, UsesTheSetItIsGiven) {
  FakeHost host;
  permissions::PermissionSet onlyTitleForTools;
  // A single grant, for local pages in the window "tools". The same command from "main" is
  // therefore refused, and so is plugin:app|name, which has no entry here even for "tools".
  onlyTitleForTools.allowed["plugin:window|title"] = {
      permissions::Grant{permissions::ExecutionContext::Local, {}, {"tools"}, {}, std::nullopt}};
  CommandDispatcher dispatcher(onlyTitleForTools);

  // Varies the window and the command while the page stays local, so a refusal can come from the
  // set and not from the origin.
  auto run = [&](const std::string& window, const std::string& command) {
    Answer answer;
    dispatcher.dispatch({window, window, "http://ovrin.localhost/", true, &host}, command, "{}",
                        [&answer](bool ok, std::string payload) {
                          ++answer.count;
                          answer.ok = ok;
                          answer.payload = std::move(payload);
                        });
    return answer;
  };
  EXPECT_TRUE(run("tools", "plugin:window|title").ok);
  EXPECT_EQ(run("main", "plugin:window|title").payload, "Command plugin:window|title not allowed by ACL");
  EXPECT_EQ(run("tools", "plugin:app|name").payload, "Command plugin:app|name not allowed by ACL");

  permissions::PermissionSet denied = permissions::buildPermissionSet();
  // An entry in `denied` that matches the calling window must lead to refusal, with the same
  // message as a command that was never granted. The page cannot tell the two apart.
  denied.denied["plugin:app|name"] = {permissions::Grant{permissions::ExecutionContext::Local, {}, {"main"}, {}, {}}};
  CommandDispatcher strict(denied);
  Answer answer;
  strict.dispatch({"main", "main", "http://ovrin.localhost/", true, &host}, "plugin:app|name", "{}",
                  [&answer](bool ok, std::string payload) {
                    answer.ok = ok;
                    answer.payload = std::move(payload);
                  });
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.payload, "Command plugin:app|name not allowed by ACL");
}

// An admitted address must reach the host unchanged and stay unanswered until the host's callback
// runs. A refused one must be answered at once and never reach the host. The table admits http,
// https, mailto and tel addresses, and refuses file, ftp and javascript ones.
TEST_F(Dispatcher, OpensOnlyWhatTheUrlScopeAdmitsAndAnswersOnceWhenTheDesktopIsDone) {
  struct Case {
    std::string url;
    bool handedOver;
  } cases[] = {
      {"https://www.ovrin.example/product", true},
      {"http://example.com/", true},
      {"mailto:ops@ovrin.example", true},
      {"tel:+861012345678", true},
      {"file:///etc/passwd", false},
      {"ftp://example.com/", false},
      {"javascript:alert(1)", false},
  };
  for (const Case& c : cases) {
    // Both are reset for each case, so that an address or callback left by the previous one cannot
    // satisfy the checks below.
    host.opened.clear();
    host.pending = nullptr;
    Answer a = call("plugin:opener|open_url", json{{"url", c.url}}.dump());
    if (c.handedOver) {
      // An ASSERT, because `pending` is invoked below and is filled only if the host was really
      // asked.
      ASSERT_EQ(host.opened, std::vector<std::string>{c.url}) << c.url;
      EXPECT_EQ(a.count, 0) << "no answer before the desktop reports back: " << c.url;
      host.pending(std::nullopt);
      // A second report must be ignored: the count stays at 1 and the answer stays successful,
      // although this report carries an error text.
      host.pending(std::string("twice"));
      EXPECT_EQ(a.count, 1) << c.url;
      EXPECT_TRUE(a.ok) << c.url;
      EXPECT_EQ(a.payload, "null");
    } else {
      EXPECT_TRUE(host.opened.empty()) << c.url;
      EXPECT_EQ(a.count, 1) << c.url;
      EXPECT_FALSE(a.ok) << c.url;
      EXPECT_TRUE(a.payload.starts_with("Not allowed to open url")) << a.payload;
    }
  }
  // Naming the program to open with is refused, even though the table above admits an https
  // address without one.
  Answer chosen = call("plugin:opener|open_url", R"({"url":"https://x.example/","with":"firefox"})");
  EXPECT_FALSE(chosen.ok);
  // Allows for addresses that earlier cases may have left in the list and checks that this one was
  // not added last.
  EXPECT_TRUE(host.opened.empty() || host.opened.back() != "https://x.example/");
}

// A monitor covers its position up to, but not including, position plus size. The left one ends
// before x = 1920, so 1919 is its last column and 1920 belongs to the right one, which ends before
// 1920 + 2560 = 4480. The point (100, 1080) lies just below the left monitor and outside the right
// one, so it has no monitor.
TEST_F(Dispatcher, FindsTheMonitorUnderAPointWithTheRightAndBottomEdgesOutside) {
  Monitor left{"left", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 1};
  Monitor right{std::nullopt, {{1920, 0}, {2560, 1440}}, {{1920, 0}, {2560, 1400}}, 1.5};
  host.screens = {left, right};
  struct Case {
    double x, y;
    json expectedName;  // null: the right monitor (no name); "none": no monitor
  } cases[] = {
      {0, 0, "left"}, {1919, 1079, "left"}, {1920, 0, nullptr}, {4479, 1439, nullptr},
      {4480, 0, "none"}, {100, 1080, "none"}, {-1, 5, "none"},
  };
  for (const Case& c : cases) {
    Answer a = call("plugin:window|monitor_from_point", json{{"x", c.x}, {"y", c.y}}.dump());
    // A point outside the monitors is still a successful call, answered with JSON null, so `ok`
    // must hold for each case.
    ASSERT_TRUE(a.ok) << a.payload;
    json got = json::parse(a.payload);
    if (c.expectedName == "none") {
      EXPECT_TRUE(got.is_null()) << c.x << "," << c.y;
    } else {
      // An unnamed monitor has a null name, while a missing monitor is null as a whole. Checking
      // for an object first keeps the two apart.
      ASSERT_TRUE(got.is_object()) << c.x << "," << c.y;
      EXPECT_EQ(got["name"], c.expectedName) << c.x << "," << c.y;
    }
  }
  // Compares parsed values, so key order does not matter. The work area is checked separately from
  // the size: its height is 1400 against 1440.
  json monitor = json::parse(call("plugin:window|monitor_from_point", R"({"x":2000,"y":10})").payload);
  EXPECT_EQ(monitor, json::parse(R"({"name":null,"position":{"x":1920,"y":0},"size":{"width":2560,"height":1440},
    "workArea":{"position":{"x":1920,"y":0},"size":{"width":2560,"height":1400}},"scaleFactor":1.5})"));
}

// Three stages: without a named primary the first screen is used, a named one wins although it is
// second in the list, and with no screens at all the answer is null.
TEST_F(Dispatcher, ThePrimaryMonitorIsTheFirstWhenTheDisplayNamesNone) {
  host.screens = {Monitor{"first", {{0, 0}, {800, 600}}, {{0, 0}, {800, 600}}, 1},
                  Monitor{"second", {{800, 0}, {800, 600}}, {{800, 0}, {800, 600}}, 1}};
  EXPECT_EQ(json::parse(call("plugin:window|primary_monitor").payload)["name"], "first");
  host.primary = host.screens[1];
  EXPECT_EQ(json::parse(call("plugin:window|primary_monitor").payload)["name"], "second");
  host.screens.clear();
  // The host keeps this apart from the list, so emptying `screens` alone would still leave a
  // monitor to report.
  host.primary.reset();
  EXPECT_EQ(call("plugin:window|primary_monitor").payload, "null");
}

TEST_F(Dispatcher, DeliversEventsToTheListenersOfTheCurrentPageOnly) {
  Answer listened = call("plugin:event|listen", R"({"event":"ping","handler":7})");
  ASSERT_TRUE(listened.ok) << listened.payload;
  // The reply is the listener's id as JSON text, so it can be pasted straight into the expected
  // script below.
  const std::string id = listened.payload;

  ASSERT_TRUE(call("plugin:event|emit", R"({"event":"ping","payload":{"n":1}})").ok);
  ASSERT_EQ(host.scripts.size(), 1u);
  // An event is delivered by running a script in the page. The handler number 7 becomes the
  // callback name _7, and the event object carries the name, the listener's id and the payload,
  // with its keys in alphabetical order.
  EXPECT_NE(host.scripts[0].find("window['_7']"), std::string::npos);
  EXPECT_NE(host.scripts[0].find(R"({"event":"ping","id":)" + id + R"(,"payload":{"n":1}})"), std::string::npos);

  call("plugin:event|emit", R"({"event":"pong"})");
  call("plugin:event|emit_to", R"({"target":"other","event":"ping"})");
  EXPECT_EQ(host.scripts.size(), 1u) << "other event names and other targets reach nobody";
  // The target may be plain text, as above, or an object with a label. Here the label matches the
  // listener's window, so a second script runs.
  call("plugin:event|emit_to", R"({"target":{"label":"main"},"event":"ping"})");
  EXPECT_EQ(host.scripts.size(), 2u);

  // The payload goes in as ASCII-only JSON: a line separator stays escaped inside its string.
  call("plugin:event|emit", R"({"event":"ping","payload":"a\u2028b"})");
  ASSERT_EQ(host.scripts.size(), 3u);
  // These three bytes are U+2028 in raw UTF-8. They must be absent, while the next check finds the
  // same character as a six-character escape.
  EXPECT_EQ(host.scripts[2].find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_NE(host.scripts[2].find(R"("a\u2028b")"), std::string::npos);

  // Drops the listener with handler 7. Without this, the next emit would run a script that names a
  // callback number of the replaced page.
  dispatcher.pageReplaced(&host);
  call("plugin:event|emit", R"({"event":"ping"})");
  EXPECT_EQ(host.scripts.size(), 3u) << "a new page does not inherit the old page's listeners";

  Answer again = call("plugin:event|listen", R"({"event":"ping","handler":8})");
  // The id arrives as text but goes back as a number, hence the conversion. The script count
  // staying at 3 shows that handler 8 was really removed.
  call("plugin:event|unlisten", json{{"event", "ping"}, {"eventId", std::stoul(again.payload)}}.dump());
  call("plugin:event|emit", R"({"event":"ping"})");
  EXPECT_EQ(host.scripts.size(), 3u);

  EXPECT_EQ(call("plugin:event|listen", R"({"event":"bad name","handler":1})").payload, "invalid event name: bad name");
  EXPECT_EQ(call("plugin:event|listen", R"({"event":"ping","handler":-1})").payload,
            "argument handler must be a callback number");
}

// "appData" is the host's data folder with the product identifier appended, and "audio" is looked
// up under the host's kind "music". A failure repeats the name the page asked for, so a missing
// base folder for "appConfig" is still reported as appConfig. A name outside the known ones is
// refused and not treated as a path.
TEST_F(Dispatcher, ResolvesTheUsersFoldersAndTheApplicationsOwnUnderTheIdentifier) {
  namespace fs = std::filesystem;
  const std::string data = (fs::temp_directory_path() / "data").string();
  host.folders = {{"data", data}, {"music", "/music"}};
  const std::string identifier(config::product().identifier);
  struct Case {
    std::string directory;
    bool ok;
    std::string result;
  } cases[] = {
      {"data", true, data},
      {"appData", true, (fs::path(data) / identifier).string()},
      {"audio", true, "/music"},
      {"desktop", false, "the desktop folder is not set up for this user"},
      {"appConfig", false, "the appConfig folder is not set up for this user"},
      {"../etc", false, "unknown base folder: ../etc"},
  };
  for (const Case& c : cases) {
    Answer a = call("plugin:path|resolve_directory", json{{"directory", c.directory}}.dump());
    EXPECT_EQ(a.ok, c.ok) << c.directory;
    // A successful payload is a JSON string and must be parsed to remove its quotes and, on
    // Windows, its escaped backslashes. A failure is plain text, which the parser would reject.
    EXPECT_EQ(a.ok ? json::parse(a.payload).get<std::string>() : a.payload, c.result) << c.directory;
  }
}

// "a/./b/../c/" loses the dot, cancels b against "..", and drops the trailing separator, leaving a
// and c joined by `sep`. An empty path normalises to ".". dirname keeps the slash of its input on
// each platform, which is why its expected value does not use `sep`. extname returns the text
// after the last dot, without the dot.
TEST_F(Dispatcher, WorksOnPathTextWithoutTouchingTheDisk) {
#ifdef _WIN32
  const std::string sep = "\\";
#else
  const std::string sep = "/";
#endif
  struct Case {
    std::string command, args;
    json expected;
  } cases[] = {
      {"normalize", R"({"path":"a/./b/../c/"})", "a" + sep + "c"},
      {"normalize", R"({"path":""})", "."},
      {"join", R"({"paths":["a","b","../c"]})", "a" + sep + "c"},
      {"basename", R"({"path":"dir/file.tar.gz","ext":".gz"})", "file.tar"},
      {"basename", R"({"path":"dir/sub/"})", "sub"},
      {"dirname", R"({"path":"file"})", "."},
      {"dirname", R"({"path":"a/b/c"})", "a/b"},
      {"extname", R"({"path":"archive.tar.gz"})", "gz"},
      {"extname", R"({"path":"README"})", ""},
      {"is_absolute", R"({"path":"relative/x"})", false},
  };
  for (const Case& c : cases) {
    Answer a = call("plugin:path|" + c.command, c.args);
    ASSERT_TRUE(a.ok) << c.command << " " << c.args << ": " << a.payload;
    EXPECT_EQ(json::parse(a.payload), c.expected) << c.command << " " << c.args;
  }
  EXPECT_EQ(call("plugin:path|join", R"({"paths":["a",1]})").payload, "argument paths must be a list of strings");
}

TEST_F(Dispatcher, AnswersWindowQueriesFromTheHost) {
  // The numbers come from the fake's inner bounds, 1920 by 1230. The text is compared as it
  // stands, so height comes before width, in alphabetical key order.
  EXPECT_EQ(call("plugin:window|inner_size").payload, R"({"height":1230,"width":1920})");
  EXPECT_EQ(call("plugin:window|outer_position").payload, R"({"x":0,"y":0})");
  EXPECT_EQ(call("plugin:window|scale_factor").payload, "1.5");
  EXPECT_EQ(call("plugin:window|is_visible").payload, "true");
  EXPECT_EQ(call("plugin:window|is_maximized").payload, "false");
  EXPECT_EQ(call("plugin:app|shell_version").payload, "\"Fake 1.0\"");
  EXPECT_EQ(call("plugin:app|bundle_type").payload, "null");
  // A command with no result still answers, with JSON null; the counter then proves that the host
  // was asked exactly once.
  EXPECT_EQ(call("plugin:window|internal_toggle_maximize").payload, "null");
  EXPECT_EQ(host.toggles, 1);
}

}  // namespace
}  // namespace ovrin::commands
