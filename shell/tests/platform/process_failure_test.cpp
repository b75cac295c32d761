/*
 * Replays timed sequences of process failures through a ProcessFailurePolicy and compares the
 * whole list of answers with the expected one. An answer depends on the failures before it: the
 * first browser exit brings a rebuild, the second makes the policy give up, however far apart they
 * are. Renderer exits are counted within a time span, while busy reports leave that count alone.
 * The times are handed in, not read from a clock, so an hour between two failures costs no
 * waiting.
 */
#include "platform/common/process_failure.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace ovrin::platform {
namespace {

using F = ProcessFailure;
using R = FailureResponse;

struct Case {
  const char* name;
  std::vector<std::pair<long, F>> failures;  // milliseconds from a fixed start, kind
  std::vector<R> expected;
};

TEST(ProcessFailurePolicy, AnswersEachFailure) {
  constexpr F Exit = F::RendererExited, Busy = F::RendererUnresponsive, Browser = F::BrowserExited, Other = F::Other;
  const Case cases[] = {
      {"a renderer exit reloads", {{0, Exit}}, {R::Reload}},
      {"three exits within 30 s show the crash page", {{0, Exit}, {10'000, Exit}, {20'000, Exit}, {21'000, Exit}},
       {R::Reload, R::Reload, R::ShowCrashPage, R::Nothing}},
      {"a busy renderer is left alone, however often", {{0, Busy}, {5'000, Busy}, {10'000, Busy}, {15'000, Busy}, {20'000, Busy}},
       {R::Nothing, R::Nothing, R::Nothing, R::Nothing, R::Nothing}},
      {"busy reports do not count as crashes", {{0, Busy}, {1, Busy}, {2, Busy}, {3, Exit}, {4, Busy}, {5, Exit}},
       {R::Nothing, R::Nothing, R::Nothing, R::Reload, R::Nothing, R::Reload}},
      {"the browser process gone: rebuilt once", {{0, Browser}}, {R::RebuildWebView}},
      {"gone twice: give up", {{0, Browser}, {60'000, Browser}}, {R::RebuildWebView, R::GiveUp}},
      {"gone twice, far apart: still give up", {{0, Browser}, {3'600'000, Browser}}, {R::RebuildWebView, R::GiveUp}},
      {"other processes: nothing", {{0, Other}, {1, Other}, {2, Other}}, {R::Nothing, R::Nothing, R::Nothing}},
      {"renderer exits after a rebuild still reload", {{0, Browser}, {1'000, Exit}}, {R::RebuildWebView, R::Reload}},
  };
  const auto start = ReloadGuard::Clock::time_point{} + std::chrono::hours(1);
  for (const Case& c : cases) {
    // A fresh policy for each case: if one were shared, the browser exit of one case would make
    // the next case's first browser exit answer GiveUp.
    ProcessFailurePolicy policy;
    std::vector<R> got;
    for (const auto& [at, kind] : c.failures) got.push_back(policy.onFailure(kind, start + std::chrono::milliseconds(at)));
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace ovrin::platform
