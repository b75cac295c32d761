// How often sign-ins may be tried: a token bucket per client address and one per e-mail address
// tried, whether or not an account has it (a bucket only for accounts would tell which exist).
// An address whose last sign-in for an e-mail address succeeded is kept out of that e-mail's
// bucket: others' wrong passwords, from however many addresses, cannot keep the engineer who
// signs in there out of the account; that address's own bucket still bounds its tries.
// Every attempt derives a PBKDF2 hash, which is slow on purpose; without a bound one client
// could keep the CPU busy for everyone and guess at the password as fast as the machine allows.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace ovrin::demo {

class SignInLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // A bucket holds up to `burst` tokens and gains one every `refill`.
  struct Rate {
    double burst;
    Clock::duration refill;
  };

  SignInLimiter(Rate perAddress, Rate perEmail, std::size_t maxAddresses = 4096);

  // Before an attempt is checked: takes a token from the address's bucket and, when `email` (the
  // e-mail's key, see Backend::login) is not empty and the address's last sign-in for it did not
  // succeed, from the e-mail's. Returns none when the attempt may go ahead, else the whole
  // seconds (at least 1) until it may, and takes nothing.
  std::optional<int> take(const std::string& address, const std::string& email, Clock::time_point now);

  // After an attempt that succeeded: the tokens it took are given back, so whoever types the
  // right password is never slowed by having done so before, and the address is kept out of
  // the e-mail's bucket from now on.
  void giveBack(const std::string& address, const std::string& email, Clock::time_point now);

  // After an attempt that failed: the address shares the e-mail's bucket again.
  void failed(const std::string& address, const std::string& email);

 private:
  struct Bucket {
    double tokens;
    Clock::time_point at;
  };
  Bucket& bucketFor(std::unordered_map<std::string, Bucket>& map, const std::string& key, const Rate& rate,
                    Clock::time_point now);
  static void refill(Bucket& bucket, const Rate& rate, Clock::time_point now);

  Rate perAddress_;
  Rate perEmail_;
  std::size_t maxAddresses_;
  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> addresses_;
  std::unordered_map<std::string, Bucket> emails_;
  // E-mail and address (joined by a NUL) of the sign-ins that last succeeded, with when; at most
  // `maxAddresses` of them, the oldest going first.
  std::unordered_map<std::string, Clock::time_point> trusted_;
};

}  // namespace ovrin::demo
