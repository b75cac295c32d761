/*
 * Checks how command-line words become options. parseOptions gives back either filled options or
 * an error text, and its second argument is the port used when --port is absent. The first test
 * covers what is accepted, the second the values that arrive.
 */
#include "options.h"

#include <gtest/gtest.h>

namespace ovrin::demo {
namespace {

// --status takes two words, a code and a path, so "503" alone is refused. An origin may end in a
// slash but not carry a path.
TEST(Options, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    // Compared only in accepted rows; the 0 in refused rows has no meaning, unlike the 0 given
    // with --port.
    int port;
  } cases[] = {
      {{}, true, 47811},
      {{"--port", "0"}, true, 0},
      {{"--port", "9000", "--record", "/tmp/r.jsonl"}, true, 9000},
      {{"--allow-origin", "http://127.0.0.1:5555", "--allow-origin", "http://127.0.0.1:6666/"}, true, 47811},
      {{"--fail", "seats", "--status", "503", "/om/devices", "--delay-ms", "100"}, true, 47811},
      {{"--port"}, false, 0},
      {{"--port", "70000"}, false, 0},
      {{"--port", "-1"}, false, 0},
      {{"--allow-origin", "*"}, false, 0},
      {{"--allow-origin", "http://127.0.0.1:5555/app"}, false, 0},
      {{"--fail", "everything"}, false, 0},
      {{"--status", "503"}, false, 0},
      {{"--status", "abc", "/om/devices"}, false, 0},
      {{"--status", "200", "/om/devices"}, false, 0},
      {{"--record", ""}, false, 0},
      {{"--verbose"}, false, 0},
  };
  for (const auto& c : cases) {
    ParsedOptions p = parseOptions(c.args, 47811);
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    ASSERT_EQ(p.options.has_value(), c.ok) << shown << p.error;
    if (c.ok) {
      EXPECT_EQ(p.options->port, c.port) << shown;
    } else {
      EXPECT_FALSE(p.error.empty()) << shown;
    }
  }
}

TEST(Options, FaultsAndOriginsArriveAsGiven) {
  ParsedOptions p = parseOptions({"--fail", "seats", "--status", "503", "/om/devices", "--delay-ms", "100",
                                  "--allow-origin", "http://127.0.0.1:6666/", "--devices", "500"},
                                 47811);
  ASSERT_TRUE(p.options) << p.error;
  EXPECT_EQ(p.options->faults.failureFor("/om/seats")->code, 500);
  EXPECT_EQ(p.options->faults.failureFor("/om/devices")->code, 503);
  EXPECT_EQ(p.options->faults.delayMs, 100);
  // The trailing slash is dropped, because browsers send the Origin header without one.
  EXPECT_EQ(p.options->allowOrigins, std::vector<std::string>{"http://127.0.0.1:6666"});
  EXPECT_EQ(p.options->devices, 500);
}

}  // namespace
}  // namespace ovrin::demo
