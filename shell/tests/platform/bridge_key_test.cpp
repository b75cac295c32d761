#include "platform/common/bridge_key.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <system_error>
#include <vector>

namespace ovrin::platform {
namespace {

// A random source that answers each read with the next scripted step: a byte count to fill
// (with 0xAB), or -errno. After the script it fills everything asked, so a caller that keeps
// retrying a failure ends instead of spinning in the test.
class ScriptedSource {
 public:
  explicit ScriptedSource(std::vector<long> steps) : steps_(std::move(steps)) {}
  RandomRead reader() {
    return [this](unsigned char* out, std::size_t size) -> long {
      long step = calls_ < steps_.size() ? steps_[calls_] : static_cast<long>(size);
      ++calls_;
      if (step < 0) {
        errno = static_cast<int>(-step);
        return -1;
      }
      std::size_t n = std::min(static_cast<std::size_t>(step), size);
      std::memset(out, 0xAB, n);
      return static_cast<long>(n);
    };
  }
  std::size_t calls() const { return calls_; }

 private:
  std::vector<long> steps_;
  std::size_t calls_ = 0;
};

TEST(BridgeKey, ReadsSixteenBytesOrFails) {
  struct Case {
    const char* name;
    std::vector<long> steps;
    bool fails;
    std::size_t calls;  // reads made before the key was complete or the failure thrown
  } cases[] = {
      {"one full read", {16}, false, 1},
      {"short reads are continued", {5, 5, 6}, false, 3},
      {"an interrupted read is repeated", {-EINTR, -EINTR, 16}, false, 3},
      {"a failing source fails at once", {-EIO, -EIO, -EIO, -EIO}, true, 1},
      {"a source without entropy support fails", {-ENOSYS}, true, 1},
      {"a failure after part of the key fails", {8, -EFAULT}, true, 2},
      {"a read that gives nothing fails", {0, 0, 0}, true, 1},
  };
  for (const Case& c : cases) {
    ScriptedSource source(c.steps);
    if (c.fails) {
      EXPECT_THROW(bridgeKey(source.reader()), std::system_error) << c.name;
    } else {
      EXPECT_EQ(bridgeKey(source.reader()), "abababababababababababababababab") << c.name;
    }
    EXPECT_EQ(source.calls(), c.calls) << c.name;
  }
}

TEST(BridgeKey, SystemKeysAreHexAndDiffer) {
  std::string a = bridgeKey(), b = bridgeKey();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace ovrin::platform
