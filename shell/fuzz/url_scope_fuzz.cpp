// Fuzzes the URL-scope glob matcher and the open-URL decision. The input is split at the first
// newline into a pattern and a text. Invariants checked:
//   - the matcher agrees with a straightforward dynamic-programming matcher;
//   - a pattern without "*" matches exactly its own text; "*" + x + "*" matches any text containing x;
//   - the console's open-URL scope admits a URL exactly when it starts with "http://", "https://",
//     "mailto:" or "tel:", and every refusal text begins "Not allowed to open url".
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "permissions/permission_set.h"

namespace {

bool referenceMatch(std::string_view p, std::string_view t) {
  // dp[j] = pattern prefix of length i matches text prefix of length j.
  std::vector<char> dp(t.size() + 1, 0), next(t.size() + 1, 0);
  dp[0] = 1;
  for (char c : p) {
    next.assign(t.size() + 1, 0);
    if (c == '*') {
      char any = 0;
      for (std::size_t j = 0; j <= t.size(); ++j) {
        any |= dp[j];
        next[j] = any;
      }
    } else {
      for (std::size_t j = 1; j <= t.size(); ++j) next[j] = dp[j - 1] && t[j - 1] == c;
    }
    dp.swap(next);
  }
  return dp[t.size()];
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto nl = input.find('\n');
  const std::string_view pattern = input.substr(0, nl == std::string_view::npos ? input.size() : nl);
  const std::string_view text = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);

  using ovrin::permissions::globMatch;
  if (pattern.size() <= 256 && text.size() <= 4096) check(globMatch(pattern, text) == referenceMatch(pattern, text));
  if (text.find('*') == std::string_view::npos) check(globMatch(text, text));
  check(globMatch("*", text));
  const std::string contains = "*" + std::string(pattern) + "*";
  if (pattern.find('*') == std::string_view::npos) {
    check(globMatch(contains, text) == (text.find(pattern) != std::string_view::npos));
  } else if (pattern.size() <= 256 && text.size() <= 4096) {
    check(globMatch(contains, text) == referenceMatch(contains, text));
  }

  static const auto scope = [] {
    const auto set = ovrin::permissions::buildPermissionSet();
    ovrin::permissions::Caller caller{"main", "main", true, "ovrin://localhost/"};
    return ovrin::permissions::checkCall(set, "plugin:opener|open_url", caller).scope;
  }();
  const auto decision = ovrin::permissions::decideOpenUrl(scope, input);
  const bool expected = input.starts_with("http://") || input.starts_with("https://") || input.starts_with("mailto:") ||
                        input.starts_with("tel:");
  check(decision.allowed == expected);
  check(decision.allowed ? decision.error.empty() : decision.error.starts_with("Not allowed to open url"));
  return 0;
}
