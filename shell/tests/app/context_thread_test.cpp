#include "app/context_thread.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>

namespace ovrin::app {
namespace {

// The stack size the calling thread was given.
size_t ownStackSize() {
#ifdef _WIN32
  ULONG_PTR low = 0, high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  return static_cast<size_t>(high - low);
#else
  size_t stack = 0;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  pthread_attr_getstacksize(&attr, &stack);
  pthread_attr_destroy(&attr);
  return stack;
#endif
}

TEST(ContextThread, RunsTheBodyOnItsOwnThreadWithTheRequestedStackAndWaitsForIt) {
  const auto caller = std::this_thread::get_id();
  std::thread::id ranOn;
  size_t stack = 0;
  bool finished = false;
  ThreadOutcome outcome = runOnThread(kContextStackSize, [&] {
    ranOn = std::this_thread::get_id();
    stack = ownStackSize();
    // Late enough that a caller that did not wait would see nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    finished = true;
  });
  EXPECT_EQ(outcome, ThreadOutcome::Done);
  EXPECT_NE(ranOn, caller);
  EXPECT_GE(stack, size_t{8} * 1024 * 1024);
  EXPECT_TRUE(finished);
}

TEST(ContextThread, ReportsABodyThatThrows) {
  EXPECT_EQ(runOnThread(kContextStackSize, [] { throw std::runtime_error("bad catalogue table"); }),
            ThreadOutcome::Threw);
}

struct StackCase {
  size_t size;
  ThreadOutcome outcome;
};

class ContextThreadStack : public testing::TestWithParam<StackCase> {};

// A stack the system cannot give fails before the body runs. A request below the system's
// minimum is refused by POSIX threads; Windows rounds it up to its allocation granularity.
TEST_P(ContextThreadStack, TheBodyRunsOnlyWhenTheThreadCouldBeCreated) {
  bool ran = false;
  EXPECT_EQ(runOnThread(GetParam().size, [&] { ran = true; }), GetParam().outcome);
  EXPECT_EQ(ran, GetParam().outcome == ThreadOutcome::Done);
}

#ifdef _WIN32
constexpr ThreadOutcome kTinyStack = ThreadOutcome::Done;
#else
constexpr ThreadOutcome kTinyStack = ThreadOutcome::CannotCreate;
#endif
INSTANTIATE_TEST_SUITE_P(Sizes, ContextThreadStack,
                         testing::Values(StackCase{size_t{1}, kTinyStack},
                                         StackCase{size_t{1} << 60, ThreadOutcome::CannotCreate}));

}  // namespace
}  // namespace ovrin::app
