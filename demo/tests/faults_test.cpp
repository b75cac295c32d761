/*
 * Pins which request paths are made to fail and what answer they get. Pattern matching is tested
 * alone, then a FaultSet filled rule by rule, then the same kind of set built from JSON and
 * written back. addFailingEndpoint and addStatusRule return something true when they refuse, so
 * ASSERT_FALSE here means the rule was taken. faultsFromJson instead leaves its faults member
 * empty on refusal.
 */
#include "faults.h"

#include <gtest/gtest.h>

namespace ovrin::demo {
namespace {

// A star stands for exactly one segment, which must not be empty, and the pattern has to cover the
// whole path. Matching works on the still encoded path: decoding %2F first would split that device
// id in two and the row would fail.
TEST(Faults, PathPatterns) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  } cases[] = {
      {"/om/devices", "/om/devices", true},
      {"/om/devices", "/om/devices/", false},
      {"/om/devices", "/om/devices/x/session", false},
      {"/om/devices", "/om/device", false},
      {"/om/devices/*/session", "/om/devices/plc-0001/session", true},
      {"/om/devices/*/session", "/om/devices/ipc%2007%2Fb/session", true},  // encoded slash is one segment
      {"/om/devices/*/session", "/om/devices/a/b/session", false},
      {"/om/devices/*/session", "/om/devices//session", false},
      {"/om/devices/*/session", "/om/devices/x/remote", false},
      {"/om/*", "/om/seats", true},
  };
  for (const auto& c : cases) EXPECT_EQ(pathMatches(c.pattern, c.path), c.matches) << c.pattern << " vs " << c.path;
}

TEST(Faults, NamedFailuresAndStatusRules) {
  FaultSet f;
  ASSERT_FALSE(addFailingEndpoint(f, "seats"));
  ASSERT_FALSE(addStatusRule(f, 503, "/om/devices"));
  ASSERT_FALSE(addFailingEndpoint(f, "session"));

  struct Case {
    const char* path;
    // Empty means that no rule applies and the request goes through.
    std::optional<int> code;
    bool envelope;
  } cases[] = {
      {"/om/seats", 500, true},
      {"/om/devices", 503, false},
      {"/om/devices/plc-0001/session", 500, true},
      {"/om/devices/plc-0001/remote", std::nullopt, false},
      {"/om/sessions", std::nullopt, false},
      {"/portal/login", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto failure = f.failureFor(c.path);
    // Both sides must agree before either optional is read below.
    ASSERT_EQ(failure.has_value(), c.code.has_value()) << c.path;
    if (failure) {
      EXPECT_EQ(failure->code, *c.code) << c.path;
      EXPECT_EQ(failure->withEnvelope, c.envelope) << c.path;
    }
  }
  // Refused in turn: an unknown name, a code that is no failure, a path without its leading slash.
  EXPECT_TRUE(addFailingEndpoint(f, "nodes"));
  EXPECT_TRUE(addStatusRule(f, 200, "/om/devices"));
  EXPECT_TRUE(addStatusRule(f, 503, "om/devices"));
}

TEST(Faults, ControlBodyReplacesTheWholeSet) {
  // The extra braces around the status rule make a list of one object.
  auto parsed = faultsFromJson({{"fail", {"seats"}}, {"status", {{{"code", 503}, {"path", "/om/devices"}}}}, {"delay_ms", 250}});
  ASSERT_TRUE(parsed.faults) << parsed.error;
  EXPECT_TRUE(parsed.faults->failureFor("/om/seats"));
  EXPECT_EQ(parsed.faults->failureFor("/om/devices")->code, 503);
  EXPECT_EQ(parsed.faults->delayMs, 250);
  EXPECT_EQ(faultsFromJson(parsed.faults->toJson()).faults->toJson(), parsed.faults->toJson());

  // Missing keys mean no failures and no delay.
  auto lifted = faultsFromJson(nlohmann::json::object());
  ASSERT_TRUE(lifted.faults);
  EXPECT_FALSE(lifted.faults->failureFor("/om/seats"));
  EXPECT_FALSE(lifted.faults->failureFor("/om/devices"));
  EXPECT_EQ(lifted.faults->delayMs, 0);

  struct Bad {
    const char* what;
    nlohmann::json body;
  } bad[] = {
      {"array body", nlohmann::json::array()},
      {"fail not a list", {{"fail", "seats"}}},
      {"unknown name", {{"fail", {"everything"}}}},
      {"status without path", {{"status", {{{"code", 503}}}}}},
      {"status code as text", {{"status", {{{"code", "503"}, {"path", "/om/devices"}}}}}},
      {"success code", {{"status", {{{"code", 204}, {"path", "/om/devices"}}}}}},
      {"negative delay", {{"delay_ms", -1}}},
      {"huge delay", {{"delay_ms", 3600000}}},
  };
  for (const auto& b : bad) EXPECT_FALSE(faultsFromJson(b.body).faults) << b.what;
}

}  // namespace
}  // namespace ovrin::demo
