// Access tokens handed out at sign-in and the Bearer check of every "/om" request.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

namespace ovrin::demo {

// 32 bytes from the operating system's random source, as 64 hex digits.
std::string newToken();

// The token of an Authorization header "Bearer <token>" (scheme case-insensitive, one space or
// more before the token, nothing after it); none for any other form.
std::optional<std::string> bearerToken(const std::string& header);

// The tokens issued by this process. They live as long as the process, so a console that
// restarts while the demo back end keeps running comes back signed in.
class TokenStore {
 public:
  std::string issue();
  bool valid(const std::string& token) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_set<std::string> tokens_;
};

}  // namespace ovrin::demo
