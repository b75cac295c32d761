#include "app/context_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>

namespace ovrin::app {
namespace {

TEST(ContextThread, RunsTheBodyOnItsOwnThreadWithTheRequestedStackAndWaitsForIt) {
  const auto caller = std::this_thread::get_id();
  std::thread::id ranOn;
  size_t stack = 0;
  bool finished = false;
  ThreadOutcome outcome = runOnThread(kContextStackSize, [&] {
    ranOn = std::this_thread::get_id();
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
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

class ContextThreadStack : public testing::TestWithParam<size_t> {};

// A stack the system cannot give: too small to be valid, or too large to map.
TEST_P(ContextThreadStack, CannotBeCreatedAndTheBodyDoesNotRun) {
  bool ran = false;
  EXPECT_EQ(runOnThread(GetParam(), [&] { ran = true; }), ThreadOutcome::CannotCreate);
  EXPECT_FALSE(ran);
}

INSTANTIATE_TEST_SUITE_P(Impossible, ContextThreadStack, testing::Values(size_t{1}, size_t{1} << 60));

}  // namespace
}  // namespace ovrin::app
