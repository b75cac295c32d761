/*
 * Checks the advice shown when the web view fails to start: the error code and two flags, elevated
 * and other user, decide which phrases must and must not appear. A code without advice gives an
 * empty text, and withAdvice then returns the technical line unchanged. The phrases are matched as
 * fragments, so the wording around them is free to change.
 */
#include "platform/common/startup_advice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovrin::platform {
namespace {

const char kFolder[] = "C:\\Users\\张工\\AppData\\Local\\example.ovrin.om.console";
const char kInUse[] = "另一个控制台窗口已打开";
// Repeats the path of kFolder inside its quotation marks, so the two must change together.
const char kNamesFolder[] = "配置文件夹“C:\\Users\\张工\\AppData\\Local\\example.ovrin.om.console”";
const char kElevated[] = "以管理员身份运行";
const char kOtherUser[] = "另一个用户的身份运行";

TEST(StartupAdvice, SaysWhatTheUserCanDo) {
  struct Case {
    const char* name;
    // Unsigned, because codes such as 0x80070005 do not fit a signed 32-bit integer and would not
    // compile in the braces below.
    std::uint32_t hr;
    bool elevated, otherUser;
    std::vector<const char*> has, lacks;
  };
  // The folder advice gains one phrase for each flag that is set; the profile-in-use advice
  // ignores both flags.
  const Case cases[] = {
      {"profile in use: another window, or a restart after an update", 0x8007139F, false, false,
       {kInUse, "运行时已更新", "重新启动控制台"}, {kNamesFolder}},
      {"access denied names the profile folder", 0x80070005, false, false, {kNamesFolder}, {kElevated, kOtherUser, kInUse}},
      {"E_FAIL is read as access denied", 0x80004005, false, false, {kNamesFolder}, {kElevated}},
      {"elevated: says so", 0x80070005, true, false, {kNamesFolder, kElevated}, {kOtherUser}},
      {"another user: says so", 0x80004005, false, true, {kNamesFolder, kOtherUser}, {kElevated}},
      {"both", 0x80070005, true, true, {kNamesFolder, kElevated, kOtherUser}, {}},
      {"the folder is not blamed for a profile in use, elevated or not", 0x8007139F, true, true, {kInUse},
       {kNamesFolder, kElevated, kOtherUser}},
  };
  for (const Case& c : cases) {
    const std::string text = startupAdvice(c.hr, {kFolder, c.elevated, c.otherUser});
    for (const char* part : c.has) EXPECT_NE(text.find(part), std::string::npos) << c.name << ": no \"" << part << "\" in " << text;
    for (const char* part : c.lacks) EXPECT_EQ(text.find(part), std::string::npos) << c.name << ": \"" << part << "\" in " << text;
  }
}

TEST(StartupAdvice, OtherFailuresKeepTheirLineAlone) {
  const std::string line = "cannot create the web view (HRESULT 0x8007000E)";
  // Both flags are set on purpose: they add to existing advice but bring none of their own.
  for (std::uint32_t hr : {0x8007000Eu, 0x80070002u, 0x80004004u, 0u}) {
    EXPECT_EQ(startupAdvice(hr, {kFolder, true, true}), "") << std::hex << hr;
    EXPECT_EQ(withAdvice(line, hr, {kFolder, true, true}), line) << std::hex << hr;
  }
}

TEST(StartupAdvice, AdviceComesBeforeTheTechnicalLine) {
  const std::string line = "cannot create the WebView2 environment (HRESULT 0x8007139F)";
  const std::string text = withAdvice(line, 0x8007139F, {kFolder, false, false});
  ASSERT_EQ(text.rfind(kInUse, 0), 0u) << text;
  // Only the end is compared, which leaves the separator between advice and line open.
  EXPECT_EQ(text.substr(text.size() - line.size()), line);
}

}  // namespace
}  // namespace ovrin::platform
