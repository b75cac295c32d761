#include "platform/common/one_console.h"

#include <gtest/gtest.h>

#include <string>

namespace ovrin::platform {
namespace {

using std::chrono::milliseconds;

TEST(ConsoleAddress, NamesTheBusObjectLockAndSocketAfterTheIdentifier) {
  struct Case {
    const char* identifier;
    const char* runtime;
    std::optional<ConsoleAddress> expected;
  };
  const std::string longRuntime = "/run/user/1000/" + std::string(80, 'r');
  const Case cases[] = {
      {"example.ovrin.om.console", "/run/user/1000",
       ConsoleAddress{"example.ovrin.om.console", "/example/ovrin/om/console", "/run/user/1000/example.ovrin.om.console",
                      "/run/user/1000/example.ovrin.om.console/console.lock",
                      "/run/user/1000/example.ovrin.om.console/console.socket"}},
      // Trailing slashes of the runtime folder are dropped; '-' is allowed in a bus name but
      // not in an object path.
      {"com.my-maker.om.console", "/run/user/1000//",
       ConsoleAddress{"com.my-maker.om.console", "/com/my_maker/om/console", "/run/user/1000/com.my-maker.om.console",
                      "/run/user/1000/com.my-maker.om.console/console.lock",
                      "/run/user/1000/com.my-maker.om.console/console.socket"}},
      // Not valid bus names (an element starting with a digit, one element only, an empty
      // element, a character outside the set): no bus, the lock and socket all the same.
      {"1example.om.console", "/tmp",
       ConsoleAddress{"", "", "/tmp/1example.om.console", "/tmp/1example.om.console/console.lock",
                      "/tmp/1example.om.console/console.socket"}},
      {"console", "/tmp", ConsoleAddress{"", "", "/tmp/console", "/tmp/console/console.lock", "/tmp/console/console.socket"}},
      {"example..console", "/tmp",
       ConsoleAddress{"", "", "/tmp/example..console", "/tmp/example..console/console.lock",
                      "/tmp/example..console/console.socket"}},
      {"example.om+.console", "/tmp",
       ConsoleAddress{"", "", "/tmp/example.om+.console", "/tmp/example.om+.console/console.lock",
                      "/tmp/example.om+.console/console.socket"}},
      // A path too long for a socket address leaves the socket out, not cut short.
      {"example.ovrin.om.console", longRuntime.c_str(),
       ConsoleAddress{"example.ovrin.om.console", "/example/ovrin/om/console", longRuntime + "/example.ovrin.om.console",
                      longRuntime + "/example.ovrin.om.console/console.lock", ""}},
      // Names that are no folder of their own, or no runtime folder at all.
      {"", "/tmp", std::nullopt},
      {".", "/tmp", std::nullopt},
      {"..", "/tmp", std::nullopt},
      {"../example.om.console", "/tmp", std::nullopt},
      {"example.om/console", "/tmp", std::nullopt},
      {"example.om.console", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = consoleAddressFor(c.identifier, c.runtime);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.identifier;
    if (!got) continue;
    EXPECT_EQ(got->busName, c.expected->busName) << c.identifier;
    EXPECT_EQ(got->objectPath, c.expected->objectPath) << c.identifier;
    EXPECT_EQ(got->folder, c.expected->folder) << c.identifier;
    EXPECT_EQ(got->lockPath, c.expected->lockPath) << c.identifier;
    EXPECT_EQ(got->socketPath, c.expected->socketPath) << c.identifier;
  }
}

TEST(ConsoleAddress, KeepsTheLongestSocketPathThatFits) {
  // 107 bytes is the most sun_path takes with its terminating zero.
  const std::string tail = "/example.om.console/console.socket";
  const std::string fits = "/" + std::string(107 - tail.size() - 1, 'r');
  EXPECT_EQ(consoleAddressFor("example.om.console", fits)->socketPath.size(), 107u);
  EXPECT_EQ(consoleAddressFor("example.om.console", fits + "r")->socketPath, "");
}

TEST(OneConsole, TakesTheRoleByLockThenBus) {
  using enum LockState;
  using enum BusState;
  const std::tuple<LockState, BusState, Role> cases[] = {
      {Taken, Owned, Role::Console},
      {Taken, NoBus, Role::Console},
      // The lock is ours but the name is not: a console of this user answers on the bus (one
      // started with another runtime folder), and it is the one with the profile.
      {Taken, OwnedElsewhere, Role::HandOver},
      {HeldElsewhere, Owned, Role::HandOver},
      {HeldElsewhere, NoBus, Role::HandOver},
      {HeldElsewhere, OwnedElsewhere, Role::HandOver},
      {Unavailable, Owned, Role::Console},
      {Unavailable, OwnedElsewhere, Role::HandOver},
      // Nothing to find another console by: start, as the console always has.
      {Unavailable, NoBus, Role::Console},
  };
  for (const auto& [lock, bus, role] : cases)
    EXPECT_EQ(roleFor(lock, bus), role) << int(lock) << " " << int(bus);
}

TEST(OneConsole, WaitsForTheRunningConsoleWithinTheBound) {
  using enum Attempt;
  using enum Next;
  const milliseconds bound{10'000};
  const std::tuple<Attempt, milliseconds, Next> cases[] = {
      {Presented, milliseconds{0}, EndHandedOver},
      {Presented, milliseconds{12'000}, EndHandedOver},  // an answer counts whenever it came
      // Still starting: try again while a further try still fits in the bound.
      {NotListening, milliseconds{0}, TryAgain},
      {NotListening, bound - kHandoverRetry - milliseconds{1}, TryAgain},
      {NotListening, bound - kHandoverRetry, GiveUp},
      {NotListening, bound, GiveUp},
      // It took the request and kept quiet until its answer's time ran out: hung.
      {NoAnswer, milliseconds{0}, GiveUp},
      {NoAnswer, bound, GiveUp},
      // It went away while this one waited (killed, or closed): this one is the console now.
      {LockFreed, milliseconds{0}, StartAsConsole},
      {LockFreed, bound, StartAsConsole},
  };
  for (const auto& [attempt, elapsed, next] : cases)
    EXPECT_EQ(nextAfter(attempt, elapsed, bound), next) << int(attempt) << " after " << elapsed.count() << " ms";
}

}  // namespace
}  // namespace ovrin::platform
