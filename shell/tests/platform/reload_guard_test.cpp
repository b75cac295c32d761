#include "platform/common/reload_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovrin::platform {
namespace {

using Action = ReloadGuard::Action;
using std::chrono::milliseconds;

// Crashes at the given offsets (milliseconds from a fixed start) and the answer to each.
struct Case {
  const char* name;
  std::vector<long> crashesAt;
  std::vector<Action> expected;
};

TEST(ReloadGuard, DecidesEachCrash) {
  constexpr Action R = Action::Reload, E = Action::ShowErrorPage, N = Action::Nothing;
  const Case cases[] = {
      {"one crash reloads", {0}, {R}},
      {"two quick crashes reload", {0, 10}, {R, R}},
      {"the third quick crash stops", {0, 10, 20}, {R, R, E}},
      {"a crash at the same instant counts", {0, 0, 0}, {R, R, E}},
      {"the third at exactly 30 s still counts", {0, 15'000, 30'000}, {R, R, E}},
      {"the third just after 30 s reloads", {0, 15'000, 30'001}, {R, R, R}},
      {"crashes spread out reload for ever", {0, 20'000, 40'000, 60'000, 80'000, 100'000}, {R, R, R, R, R, R}},
      // The span slides: the first crash falls out, the last three are close together.
      {"three close crashes after an old one stop", {0, 40'000, 40'100, 40'200}, {R, R, R, E}},
      {"after stopping nothing more happens", {0, 1, 2, 3, 60'000, 120'000}, {R, R, E, N, N, N}},
  };
  const auto start = ReloadGuard::Clock::time_point{} + std::chrono::hours(1);
  for (const Case& c : cases) {
    ReloadGuard guard;
    std::vector<Action> got;
    for (long at : c.crashesAt) got.push_back(guard.onCrash(start + milliseconds(at)));
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(ReloadGuard, CrashPageSaysWhatHappenedInWhichWindowAndRunsNothing) {
  struct PageCase {
    CrashedWindow window;
    std::vector<const char*> says;
    std::vector<const char*> neverSays;
  };
  const PageCase cases[] = {
      {CrashedWindow::Console, {"<title>Ovrin 运维控制台</title>", "控制台的页面", "重新启动 Ovrin 运维控制台"}, {"会话"}},
      // A session window is a popup of the console: restarting the console is not the remedy.
      {CrashedWindow::Session, {"<title>远程会话窗口</title>", "远程会话窗口的页面", "关闭此窗口", "重新发起会话"},
       {"控制台的页面", "重新启动"}},
  };
  for (const PageCase& c : cases) {
    const std::string html = crashPageHtml(c.window);
    const std::string name = c.window == CrashedWindow::Console ? "console" : "session";
    EXPECT_TRUE(html.starts_with("<!DOCTYPE html>")) << name;
    EXPECT_NE(html.find("<meta charset=\"utf-8\">"), std::string::npos) << name;
    EXPECT_NE(html.find("崩溃"), std::string::npos) << name;
    for (const char* text : c.says) EXPECT_NE(html.find(text), std::string::npos) << name << ": " << text;
    for (const char* text : c.neverSays) EXPECT_EQ(html.find(text), std::string::npos) << name << ": " << text;
    // A plain page: it must work without the local origin, the network or scripts.
    for (const char* absent : {"<script", "src=", "href=", "http", "ovrin://", "@import", "url("})
      EXPECT_EQ(html.find(absent), std::string::npos) << name << ": " << absent;
  }
  // The console's window is what a caller that names none gets.
  EXPECT_STREQ(crashPageHtml(), crashPageHtml(CrashedWindow::Console));
}

}  // namespace
}  // namespace ovrin::platform
