#include "platform/common/second_start.h"

namespace ovrin::platform {

HandoverStep SecondStart::next(HandoverTry result, Clock::time_point now) {
  if (!first_) first_ = now;
  switch (result) {
    case HandoverTry::Owner: return HandoverStep::Start;
    case HandoverTry::Accepted: return HandoverStep::End;
    case HandoverTry::NoWindow:
    case HandoverTry::NoAnswer:
      // A console that is ending releases the name, and the next try then owns it; one that is
      // starting shows its window soon. Neither may keep this start waiting past the bound.
      return now - *first_ >= bound_ ? HandoverStep::ReportNotAnswering : HandoverStep::TryAgain;
  }
  return HandoverStep::ReportNotAnswering;
}

}  // namespace ovrin::platform
