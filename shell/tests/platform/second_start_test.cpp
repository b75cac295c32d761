/*
 * Replays what successive handover tries found, each with its time, through a SecondStart and
 * checks the step it gives after each one. Finding the name free means starting, and an accepted
 * request means ending, even right at the bound. No window or no answer means trying again until
 * five seconds after the first try, then reporting.
 */
#include "platform/common/second_start.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace ovrin::platform {
namespace {

using T = HandoverTry;
using S = HandoverStep;

TEST(SecondStart, DecidesAfterEachTry) {
  struct Case {
    const char* name;
    std::vector<std::pair<long, T>> tries;  // milliseconds from a fixed start, what the try found
    std::vector<S> expected;
  };
  const Case cases[] = {
      {"the name is free: this start is the console", {{0, T::Owner}}, {S::Start}},
      {"the running console answers: end", {{0, T::Accepted}}, {S::End}},
      {"its window comes up a little later", {{0, T::NoWindow}, {300, T::NoWindow}, {600, T::Accepted}},
       {S::TryAgain, S::TryAgain, S::End}},
      {"the running console ends meanwhile: the name is free", {{0, T::NoWindow}, {200, T::Owner}},
       {S::TryAgain, S::Start}},
      {"a hung console is tried until the bound, then reported",
       {{0, T::NoAnswer}, {1'000, T::NoAnswer}, {4'999, T::NoAnswer}, {5'000, T::NoAnswer}},
       {S::TryAgain, S::TryAgain, S::TryAgain, S::ReportNotAnswering}},
      {"a console that never shows its window is reported at the bound", {{0, T::NoWindow}, {5'200, T::NoWindow}},
       {S::TryAgain, S::ReportNotAnswering}},
      {"an answer right at the bound still ends quietly", {{0, T::NoAnswer}, {5'000, T::Accepted}}, {S::TryAgain, S::End}},
      {"the bound counts from the first try, not from the last", {{10'000, T::NoWindow}, {14'000, T::NoAnswer}, {15'000, T::NoAnswer}},
       {S::TryAgain, S::TryAgain, S::ReportNotAnswering}},
  };
  const auto start = SecondStart::Clock::time_point{} + std::chrono::hours(1);
  for (const Case& c : cases) {
    // One object per case, fed in time order, because the bound runs from the first try it is
    // given. With a first try at 10'000, the one at 14'000 is 4 s in and tries again; 15'000 is
    // exactly 5 s in and reports.
    SecondStart second;
    std::vector<S> got;
    for (const auto& [at, found] : c.tries) got.push_back(second.next(found, start + std::chrono::milliseconds(at)));
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace ovrin::platform
