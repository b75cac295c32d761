// The sign-in buckets over a clock of the test's own.
#include "sign_in_limit.h"

#include <gtest/gtest.h>

namespace ovrin::demo {
namespace {

using namespace std::chrono_literals;
using Clock = SignInLimiter::Clock;

TEST(SignInLimiter, BurstThenRefillPerAddressAndEmail) {
  const Clock::time_point t0{};
  // Steps against one limiter: 3 tries per address (one back each second), 5 per e-mail (one
  // back each 2 s). `wait` is what take() answers: 0 for go ahead, else the seconds to wait.
  struct Step {
    Clock::duration at;
    const char* address;
    const char* email;
    int wait;
    bool giveBack = false;
  } steps[] = {
      {0s, "10.0.0.1", "a", 0},
      {0s, "10.0.0.1", "a", 0},
      {0s, "10.0.0.1", "a", 0},
      {0s, "10.0.0.1", "a", 1},       // the address's burst is spent
      {0s, "10.0.0.1", "", 1},        // also without an e-mail
      {0s, "10.0.0.2", "a", 0},       // another address, the same e-mail
      {0s, "10.0.0.3", "a", 0},
      {0s, "10.0.0.4", "a", 2},       // the e-mail's burst is spent: a fresh address waits too
      {0s, "10.0.0.4", "", 0},        // no e-mail: the try counts against the address alone
      {1500ms, "10.0.0.1", "", 0},    // one token back after a second
      {1500ms, "10.0.0.1", "", 1},
      {2s, "10.0.0.5", "a", 0},       // the e-mail has one token back after 2 s
      {2s, "10.0.0.6", "a", 2},
      {3s, "10.0.0.5", "a", 1},       // half a token back: 1 s to wait
      {4s, "10.0.0.5", "a", 0, true}, // a sign-in that succeeded gives its tokens back...
      {4s, "10.0.0.6", "a", 0},       // ...so the next may go ahead at once
      {4s, "10.0.0.7", "a", 2},
  };
  SignInLimiter limiter({3, 1s}, {5, 2s});
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.address) + " e-mail '" + s.email + "' at " +
                 std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(s.at).count()) + " ms");
    auto wait = limiter.take(s.address, s.email, t0 + s.at);
    EXPECT_EQ(wait.value_or(0), s.wait);
    if (s.giveBack) limiter.giveBack(s.address, s.email, t0 + s.at);
  }
}

// An address whose last sign-in for an e-mail succeeded is kept out of the bucket the other
// addresses spend on that e-mail: their wrong tries never keep it out. Its own wrong try puts it
// back among them; another e-mail is not its to skip.
TEST(SignInLimiter, AnAddressThatSignedInSkipsTheEmailsBucket) {
  const Clock::time_point t0{};
  enum Outcome { Unchecked, Succeeded, Failed };
  struct Step {
    Clock::duration at;
    const char* address;
    const char* email;
    int wait;
    Outcome outcome;
  } steps[] = {
      {0s, "127.0.0.1", "a", 0, Succeeded},   // the engineer signs in
      {0s, "127.0.0.2", "a", 0, Failed},      // others spend the e-mail's two tries
      {0s, "127.0.0.3", "a", 0, Failed},
      {0s, "127.0.0.4", "a", 10, Unchecked},  // spent: a fresh address waits
      {0s, "127.0.0.1", "a", 0, Succeeded},   // the engineer is not held up
      {0s, "127.0.0.1", "a", 0, Succeeded},
      {0s, "127.0.0.5", "a", 10, Unchecked},  // and gave nothing back to the others' bucket
      {0s, "127.0.0.1", "b", 0, Failed},      // another e-mail: its own bucket is shared
      {0s, "127.0.0.2", "b", 0, Failed},
      {0s, "127.0.0.1", "b", 10, Unchecked},
      {5s, "127.0.0.1", "a", 0, Failed},      // a wrong password from the engineer's address...
      {5s, "127.0.0.1", "a", 5, Unchecked},   // ...and it waits with the others
      {10s, "127.0.0.1", "a", 0, Succeeded},  // a token back: signed in, out of the bucket again
      {10s, "127.0.0.6", "a", 0, Failed},
      {10s, "127.0.0.1", "a", 0, Succeeded},
  };
  SignInLimiter limiter({3, 1s}, {2, 10s});
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.address) + " e-mail '" + s.email + "' at " +
                 std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(s.at).count()) + " ms");
    auto wait = limiter.take(s.address, s.email, t0 + s.at);
    EXPECT_EQ(wait.value_or(0), s.wait);
    if (s.outcome == Succeeded) limiter.giveBack(s.address, s.email, t0 + s.at);
    if (s.outcome == Failed) limiter.failed(s.address, s.email);
  }
}

// The addresses kept out of an e-mail's bucket stay bounded: past the table's size the one that
// signed in longest ago shares the bucket again.
TEST(SignInLimiter, SignedInAddressesStayBounded) {
  const Clock::time_point t0{};
  SignInLimiter limiter({100, 1s}, {1, 1h}, 2);
  for (int i = 0; i < 3; ++i) {
    std::string address = "10.0.4." + std::to_string(i);
    limiter.take(address, "a", t0 + i * 1s);
    limiter.giveBack(address, "a", t0 + i * 1s);
  }
  ASSERT_FALSE(limiter.take("10.0.9.9", "a", t0 + 3s)) << "spends the e-mail's one try";
  EXPECT_FALSE(limiter.take("10.0.4.2", "a", t0 + 3s));
  EXPECT_FALSE(limiter.take("10.0.4.1", "a", t0 + 3s));
  EXPECT_TRUE(limiter.take("10.0.4.0", "a", t0 + 3s)) << "the oldest sign-in made room";
}

// Many addresses never add up to more than the table's worth of tries: past its size the
// newcomers share one bucket, and addresses whose buckets are full again make room.
TEST(SignInLimiter, AddressTableStaysBounded) {
  const Clock::time_point t0{};
  SignInLimiter limiter({2, 1s}, {1000, 1s}, 4);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(limiter.take("10.0.1." + std::to_string(i), "", t0));
  int allowed = 0;
  for (int i = 0; i < 50; ++i) allowed += !limiter.take("10.0.2." + std::to_string(i), "", t0);
  EXPECT_EQ(allowed, 2) << "the shared bucket's burst, not one per address";
  // After the buckets refilled, new addresses are admitted again.
  EXPECT_FALSE(limiter.take("10.0.3.1", "", t0 + 10s));
}

}  // namespace
}  // namespace ovrin::demo
