#include "sign_in_limit.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace ovrin::demo {

SignInLimiter::SignInLimiter(Rate perAddress, Rate perEmail, std::size_t maxAddresses)
    : perAddress_(perAddress), perEmail_(perEmail), maxAddresses_(std::max<std::size_t>(1, maxAddresses)) {}

void SignInLimiter::refill(Bucket& bucket, const Rate& rate, Clock::time_point now) {
  if (now <= bucket.at) return;
  double gained = std::chrono::duration<double>(now - bucket.at) / std::chrono::duration<double>(rate.refill);
  bucket.tokens = std::min(rate.burst, bucket.tokens + gained);
  bucket.at = now;
}

SignInLimiter::Bucket& SignInLimiter::bucketFor(std::unordered_map<std::string, Bucket>& map, const std::string& key,
                                                const Rate& rate, Clock::time_point now) {
  auto it = map.find(key);
  if (it != map.end()) {
    refill(it->second, rate, now);
    return it->second;
  }
  // The table of addresses stays bounded: buckets that are full again are the same as absent
  // ones and go first; should every one still be in use, the newcomers share one bucket, so
  // that many addresses never add up to more than the table's worth of attempts.
  if (map.size() >= maxAddresses_) {
    for (auto i = map.begin(); i != map.end();) {
      refill(i->second, rate, now);
      i = i->second.tokens >= rate.burst ? map.erase(i) : std::next(i);
    }
    if (map.size() >= maxAddresses_) {
      auto shared = map.find("");
      if (shared == map.end()) shared = map.emplace("", Bucket{rate.burst, now}).first;
      refill(shared->second, rate, now);
      return shared->second;
    }
  }
  return map.emplace(key, Bucket{rate.burst, now}).first->second;
}

namespace {
std::string pairKey(const std::string& address, const std::string& email) {
  std::string key = email;
  key += '\0';
  key += address;
  return key;
}
}  // namespace

std::optional<int> SignInLimiter::take(const std::string& address, const std::string& email, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  Bucket& byAddress = bucketFor(addresses_, address, perAddress_, now);
  bool shared = !email.empty() && !trusted_.contains(pairKey(address, email));
  Bucket* byEmail = shared ? &bucketFor(emails_, email, perEmail_, now) : nullptr;
  // The wait until a whole token is back in each bucket that lacks one.
  auto wait = [](const Bucket& b, const Rate& r) { return b.tokens >= 1 ? 0.0 : (1 - b.tokens) * std::chrono::duration<double>(r.refill).count(); };
  double seconds = std::max(wait(byAddress, perAddress_), byEmail ? wait(*byEmail, perEmail_) : 0.0);
  if (seconds > 0) return std::max(1, static_cast<int>(std::ceil(seconds)));
  byAddress.tokens -= 1;
  if (byEmail) byEmail->tokens -= 1;
  return std::nullopt;
}

void SignInLimiter::giveBack(const std::string& address, const std::string& email, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (auto it = addresses_.find(address); it != addresses_.end()) {
    it->second.tokens = std::min(perAddress_.burst, it->second.tokens + 1);
  }
  if (email.empty()) return;
  std::string key = pairKey(address, email);
  // A trusted address took nothing from the e-mail's bucket, so it gives nothing back there.
  if (!trusted_.contains(key)) {
    if (auto it = emails_.find(email); it != emails_.end()) {
      it->second.tokens = std::min(perEmail_.burst, it->second.tokens + 1);
    }
  }
  if (!trusted_.contains(key) && trusted_.size() >= maxAddresses_) {
    trusted_.erase(std::min_element(trusted_.begin(), trusted_.end(),
                                    [](const auto& a, const auto& b) { return a.second < b.second; }));
  }
  trusted_[key] = now;
}

void SignInLimiter::failed(const std::string& address, const std::string& email) {
  if (email.empty()) return;
  std::lock_guard lock(mutex_);
  trusted_.erase(pairKey(address, email));
}

}  // namespace ovrin::demo
