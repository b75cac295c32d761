// The console window's permission boundary: which calls pass, which are refused and with what
// text, and which URLs the opener accepts.
#include "permissions/permission_set.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "ovrin/settings.h"

namespace ovrin::permissions {
namespace {

// Built on the first call and then shared by every test in this program. It is handed out as a
// const reference, so no test can change what a later one sees.
const PermissionSet& consoleSet() {
  static const PermissionSet set = buildPermissionSet();
  return set;
}

// The fields are window label, web-view label, whether the page is local, and the page's URL.
// Tests that need an admitted caller start from this one.
Caller mainLocal() { return {"main", "main", true, "ovrin://localhost/login/"}; }

// Pins the granted surface by count, so adding or dropping a command in the list fails here until
// the table is changed with it. The ten counts add up to 94 commands.
TEST(AdmittedCommands, ModulesHoldTheGrantedCommandsAndNoOthers) {
  const std::map<std::string, int> expected = {
      {"app", 8},  {"event", 4},     {"image", 5}, {"menu", 22},   {"opener", 2},
      {"path", 8}, {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 28},
  };
  std::map<std::string, int> perModule;
  std::set<std::string> names;
  for (const auto& c : admittedCommands()) {
    // operator[] starts an unknown module at zero, so a command from a module missing in the table
    // adds a key and breaks the map comparison below, even if the other counts still fit.
    ++perModule[std::string(c.module)];
    EXPECT_EQ(moduleOf(c.name), c.module) << c.name;
    // insert() returns false in second for a name already present, which names the duplicate
    // directly instead of leaving only a count that is off by one.
    EXPECT_TRUE(names.insert(std::string(c.name)).second) << "listed twice: " << c.name;
  }
  EXPECT_EQ(perModule, expected);
  // Ties the built set to the list: names holds each command once, so a different size means that
  // building the set lost a command or added one.
  EXPECT_EQ(consoleSet().allowed.size(), names.size());
  EXPECT_TRUE(consoleSet().denied.empty());
}

TEST(AdmittedCommands, EveryGrantIsLocalAndBoundToTheMainWindowOnly) {
  for (const auto& [command, grants] : consoleSet().allowed) {
    // An ASSERT, because it leaves the test when a count is off. The index openUrl[1] after the
    // loop relies on two grants being there.
    ASSERT_EQ(grants.size(), command == "plugin:opener|open_url" ? 2u : 1u) << command;
    for (const auto& g : grants) {
      EXPECT_EQ(g.context, ExecutionContext::Local) << command;
      EXPECT_EQ(g.windows, std::vector<std::string>{"main"}) << command;
      // A web-view pattern can admit a call with no window pattern at all, as "plugin:x|b" shows
      // further down. The list has to stay empty for the window label alone to decide.
      EXPECT_TRUE(g.webviews.empty()) << command;
      EXPECT_TRUE(g.remoteUrls.empty()) << command;
    }
  }
  const auto& openUrl = consoleSet().allowed.at("plugin:opener|open_url");
  // Order matters here: the first grant carries no scope of its own and the second refers to scope
  // 1. Swapping them fails both checks.
  EXPECT_FALSE(openUrl[0].scope.has_value());
  EXPECT_EQ(openUrl[1].scope, 1);
}

// Every admitted command passes from the main window's local page and fails from anywhere else.
TEST(CheckCall, AdmittedCommandsPassOnlyFromTheMainWindowsLocalPages) {
  // Each row departs from mainLocal() in its labels or in where the page comes from. The second
  // row keeps the web view's label "main" and changes only the window's, which shows that a
  // matching web-view label does not help. The maker's own domain counts as remote like any other
  // site.
  const std::vector<std::pair<std::string, Caller>> refusedCallers = {
      {"another window", {"popup", "popup", true, "ovrin://localhost/"}},
      {"another window, main web view", {"settings", "main", true, "ovrin://localhost/"}},
      {"remote page in main", {"main", "main", false, "https://www.example.com/"}},
      {"remote page from the maker", {"main", "main", false, std::string("https://www.") + settings::kMakerDomain + "/"}},
      {"empty labels", {"", "", true, "ovrin://localhost/"}},
      {"label differs in case", {"Main", "Main", true, "ovrin://localhost/"}},
      {"label with a suffix", {"main2", "main2", true, "ovrin://localhost/"}},
  };
  for (const auto& c : admittedCommands()) {
    const auto ok = checkCall(consoleSet(), c.name, mainLocal());
    EXPECT_TRUE(ok.admitted) << c.name;
    EXPECT_EQ(ok.error, "");
    for (const auto& [what, caller] : refusedCallers) {
      const auto refused = checkCall(consoleSet(), c.name, caller);
      EXPECT_FALSE(refused.admitted) << c.name << " from " << what;
      // The text is the same whatever the reason, so a caller cannot tell a wrong window from a
      // remote page or an unknown command.
      EXPECT_EQ(refused.error, "Command " + std::string(c.name) + " not allowed by ACL") << what;
    }
  }
}

// The caller is the admitted one throughout, so the command name alone causes each refusal.
TEST(CheckCall, CommandsOutsideTheSetAreRefusedWithTheAclText) {
  // Besides real-looking commands, the last rows show that names are compared exactly: a trailing
  // space, upper case or a missing "plugin:window|" prefix is enough to be refused, and a star in
  // the requested name is not a wildcard.
  const std::vector<std::string> refused = {
      "plugin:window|set_title",     "plugin:window|close",         "plugin:window|set_size",
      "plugin:window|set_position",  "plugin:window|maximize",      "plugin:window|hide",
      "plugin:window|set_focus",     "plugin:webview|create_webview", "plugin:webview|set_webview_zoom",
      "plugin:opener|open_path",     "plugin:app|set_app_theme",    "plugin:app|remove_data_store",
      "plugin:shell|execute",        "plugin:window|title ",        "PLUGIN:WINDOW|TITLE",
      "title",                       "",                            "plugin:window|*",
  };
  for (const auto& command : refused) {
    const auto a = checkCall(consoleSet(), command, mainLocal());
    EXPECT_FALSE(a.admitted) << command;
    EXPECT_EQ(a.error, "Command " + command + " not allowed by ACL");
  }
}

TEST(CheckCall, HandsOpenUrlBothScopesAndOtherCommandsTheirModulesGlobalScope) {
  const auto open = checkCall(consoleSet(), "plugin:opener|open_url", mainLocal());
  ASSERT_TRUE(open.admitted);
  const std::vector<std::string> allow = {
      std::string("https://*.") + settings::kMakerDomain, "https://*", "mailto:*", "tel:*", "http://*", "https://*",
  };
  EXPECT_EQ(open.scope.allow, allow);
  EXPECT_TRUE(open.scope.deny.empty());

  const auto reveal = checkCall(consoleSet(), "plugin:opener|reveal_item_in_dir", mainLocal());
  EXPECT_EQ(reveal.scope.allow, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  // The window module has no URL patterns, so its commands get an empty allow list rather than the
  // opener's.
  EXPECT_TRUE(checkCall(consoleSet(), "plugin:window|title", mainLocal()).scope.allow.empty());
}

// The matching rules themselves, on a small set that uses what the console's own set does not:
// denied entries, web-view patterns, wildcards and remote grants.
TEST(CheckCall, DeniedEntriesWinAndPatternsMatchLabelsAndUrls) {
  PermissionSet set;
  // The Grant fields are context, remote URLs, window patterns, web-view patterns and scope. Each
  // command isolates one rule: window pattern, web-view pattern, remote grant, and a denied entry
  // on top of a wildcard.
  set.allowed["plugin:x|a"] = {Grant{ExecutionContext::Local, {}, {"tool-*"}, {}, std::nullopt}};
  set.allowed["plugin:x|b"] = {Grant{ExecutionContext::Local, {}, {}, {"view-*"}, std::nullopt}};
  set.allowed["plugin:x|c"] = {Grant{ExecutionContext::Remote, {"https://*.example.com/*"}, {"main"}, {}, std::nullopt}};
  set.allowed["plugin:x|d"] = {Grant{ExecutionContext::Local, {}, {"*"}, {}, std::nullopt}};
  set.denied["plugin:x|d"] = {Grant{ExecutionContext::Local, {}, {"kiosk"}, {}, std::nullopt}};

  struct Case {
    std::string command;
    Caller caller;
    bool admitted;
  };
  // "tool-" passes because a star may match nothing, while "tool" lacks the dash. Window "view-2"
  // with web view "main" fails on "plugin:x|b", since the pattern is held against the web view's
  // label. The remote grant needs both the window and the URL to match and does not cover a local
  // page, even one with a fitting URL. For "plugin:x|d" the star admits "anything" locally, but
  // the denied entry takes "kiosk" out again.
  const std::vector<Case> cases = {
      {"plugin:x|a", {"tool-1", "w", true, ""}, true},
      {"plugin:x|a", {"tool-", "w", true, ""}, true},
      {"plugin:x|a", {"tool", "w", true, ""}, false},
      {"plugin:x|a", {"tool-1", "w", false, "https://a.example.com/"}, false},
      {"plugin:x|b", {"main", "view-2", true, ""}, true},
      {"plugin:x|b", {"view-2", "main", true, ""}, false},
      {"plugin:x|c", {"main", "main", false, "https://app.example.com/x"}, true},
      {"plugin:x|c", {"main", "main", false, "https://example.org/"}, false},
      {"plugin:x|c", {"main", "main", true, "https://app.example.com/x"}, false},
      {"plugin:x|c", {"other", "main", false, "https://app.example.com/x"}, false},
      {"plugin:x|d", {"anything", "v", true, ""}, true},
      {"plugin:x|d", {"kiosk", "v", true, ""}, false},
      {"plugin:x|d", {"kiosk", "v", false, "https://x/"}, false},
  };
  for (const auto& c : cases) {
    const auto a = checkCall(set, c.command, c.caller);
    EXPECT_EQ(a.admitted, c.admitted) << c.command << " from window " << c.caller.windowLabel << " web view "
                                      << c.caller.webviewLabel << " local " << c.caller.localPage;
    if (!c.admitted) {
      EXPECT_EQ(a.error, "Command " + c.command + " not allowed by ACL");
    }
  }
}

TEST(GlobMatch, StarMatchesAnyRunAndEverythingElseMatchesItself) {
  struct Case {
    std::string_view pattern, text;
    bool match;
  };
  // Only the star is special: "?", brackets and the backslash stand for themselves, so in "\\*"
  // the backslash is literal and the star still a wildcard. The whole text must be used up, so
  // "a*b*c" refuses "a-b-c-d". The last two rows carry explicit lengths to keep the NUL inside; a
  // matcher stopping there would compare only "a" with "a" and wrongly accept the final row.
  const std::vector<Case> cases = {
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "any/thing?#", true},
      {"main", "main", true},
      {"main", "mai", false},
      {"main", "mainx", false},
      {"main", "MAIN", false},
      {"https://*", "https://", true},
      {"https://*", "https://a.b/c/d?e#f", true},
      {"https://*", "http://a", false},
      {"https://*", " https://a", false},
      {"https://*.example", "https://a.example", true},
      {"https://*.example", "https://a.b.example", true},
      {"https://*.example", "https://example", false},
      {"https://*.example", "https://a.example/", false},
      {"https://*.example", "https://a.example.evil", false},
      {"a*b*c", "abc", true},
      {"a*b*c", "a-b-b-c", true},
      {"a*b*c", "a-b-c-d", false},
      {"a**b", "ab", true},
      {"*a", "bbbba", true},
      {"*a", "bbbbab", false},
      {"?", "x", false},
      {"?", "?", true},
      {"[ab]", "a", false},
      {"[ab]", "[ab]", true},
      {"\\*", "\\anything", true},
      {std::string_view("a\0b*", 4), std::string_view("a\0bc", 4), true},
      {std::string_view("a\0b*", 4), std::string_view("a\0xc", 4), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(globMatch(c.pattern, c.text), c.match) << '"' << c.pattern << "\" vs \"" << c.text << '"';
  }
}

TEST(GlobMatch, LongTextsWithManyStarsStayCheap) {
  // A pattern of many stars against a long text without a match must finish quickly; a naive
  // recursive matcher takes exponential time here. (No timing: a hang fails the test run.)
  const std::string pattern = std::string(40, '*') + "x" + std::string(40, '*') + "y";
  // There is no "x" or "y" in this text, so no split among the stars can succeed. Appending "xay"
  // gives both letters in order, with the second run of stars taking the "a" between them.
  const std::string text(20000, 'a');
  EXPECT_FALSE(globMatch(pattern, text));
  EXPECT_TRUE(globMatch(pattern, text + "xay"));
}

TEST(DecideOpenUrl, TheConsolesScopeOpensWebMailAndTelephoneLinksOnly) {
  // The scope comes from checkCall rather than being written out, so these cases cover the
  // patterns that the console's set really hands to the opener.
  const auto scope = checkCall(consoleSet(), "plugin:opener|open_url", mainLocal()).scope;
  struct Case {
    std::string url;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"https://www.example.com/", true},
      {std::string("https://www.") + settings::kMakerDomain + "/download?x=1#y", true},
      {"https://10.0.0.1:8443/a/b/../c", true},
      {"https://", true},
      {"http://example.com/path with space", true},
      {"http://127.0.0.1:47811/", true},
      {"mailto:support@example.com?subject=%E6%95%85%E9%9A%9C", true},
      {"tel:+86-10-1234-5678", true},
      {"file:///etc/passwd", false},
      {"ftp://ftp.example.com/pub", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<b>x</b>", false},
      {"", false},
      {" https://x", false},
      {"HTTPS://EXAMPLE.COM/", false},
      {"https:/x", false},
      {"ovrin://localhost/index.html", false},
      {"sms:+8610", false},
      {"/usr/bin/xterm", false},
      {"x-scheme://https://a", false},
  };
  for (const auto& c : cases) {
    const auto d = decideOpenUrl(scope, c.url);
    EXPECT_EQ(d.allowed, c.allowed) << '"' << c.url << '"';
    if (c.allowed) {
      EXPECT_EQ(d.error, "");
    } else {
      // Only the start of the message is fixed here; the rest may change without breaking the
      // test.
      EXPECT_TRUE(d.error.starts_with("Not allowed to open url")) << d.error;
    }
  }
}

TEST(DecideOpenUrl, DenyEntriesOverrideAllowEntries) {
  const UrlScope scope{{"https://*"}, {"https://*.internal/*", "*#private"}};
  EXPECT_TRUE(decideOpenUrl(scope, "https://a.example/").allowed);
  EXPECT_FALSE(decideOpenUrl(scope, "https://db.internal/").allowed);
  EXPECT_FALSE(decideOpenUrl(scope, "https://a.example/#private").allowed);
  // An empty scope allows nothing: without an allow pattern that matches, the answer is no.
  EXPECT_FALSE(decideOpenUrl(UrlScope{}, "https://a.example/").allowed);
}

TEST(ModuleOf, ReadsTheModuleOfWellFormedNamesOnly) {
  // An empty result covers a missing "plugin:" prefix, a missing bar and an empty module name
  // alike, so callers cannot tell these apart.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"plugin:window|title", "window"}, {"plugin:opener|open_url", "opener"}, {"plugin:|x", ""},
      {"window|title", ""},               {"plugin:window", ""},                  {"", ""},
  };
  for (const auto& [command, module] : cases) EXPECT_EQ(moduleOf(command), module) << command;
}

}  // namespace
}  // namespace ovrin::permissions
