// Access tokens handed out at sign-in and the Bearer check of every "/om" request.
//
// A token carries everything needed to check it: "<expiry>.<nonce>.<mac>", the expiry in Unix
// seconds, 16 random bytes as 32 hex digits, and HMAC-SHA256 of "<expiry>.<nonce>" under the
// demo's secret as 64 hex digits. The demo keeps nothing per token, so a token stays good across
// restarts of the demo for as long as the secret file stays (see secret.h) and its expiry has not
// passed. That matters because the console keeps its token in local storage: without it every new
// `make run` would open the fleet with "登录已失效" until the engineer signed out and in again.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ovrin::demo {

// The token of an Authorization header "Bearer <token>" (scheme case-insensitive, one space or
// more before the token, nothing after it); none for any other form.
std::optional<std::string> bearerToken(const std::string& header);

class TokenSigner {
 public:
  // Unix seconds; the tests pass a clock of their own to reach the expiry without waiting.
  using Clock = std::function<std::int64_t()>;

  // How long a token is good for after it was issued.
  static constexpr std::int64_t kLifetimeSeconds = 12 * 60 * 60;
  // Length of the secret, in bytes.
  static constexpr std::size_t kSecretBytes = 32;

  // secret: kSecretBytes raw bytes (anything else throws std::invalid_argument).
  explicit TokenSigner(std::string secret, Clock now = systemClock);

  // A new token that expires kLifetimeSeconds from now.
  std::string issue() const;

  // True for a token this secret signed whose expiry is still ahead. Malformed, altered, foreign
  // (another secret) and expired tokens are all simply invalid.
  bool valid(const std::string& token) const;

  static std::int64_t systemClock();

 private:
  std::string mac(const std::string& signedPart) const;

  std::string secret_;
  Clock now_;
};

}  // namespace ovrin::demo
