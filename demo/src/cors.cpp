/*
 * Decides by exact comparison with a fixed set of origins whether a request is served, which
 * origin its answer names, and whether a preflight passes.
 */
#include "cors.h"

#include <algorithm>
#include <cctype>

namespace ovrin::demo {

std::vector<std::string> defaultOrigins(int servePort) {
  return {kDesktopOrigin, kWindowsDesktopOrigin, "http://127.0.0.1:" + std::to_string(servePort)};
}

CorsPolicy::CorsPolicy(std::vector<std::string> origins) {
  for (auto& o : origins) {
    while (!o.empty() && o.back() == '/') o.pop_back();
    origins_.insert(o);
  }
}

bool CorsPolicy::acceptsOrigin(const std::optional<std::string>& origin) const {
  return !origin || origins_.count(*origin) > 0;
}

std::optional<std::string> CorsPolicy::allowOriginFor(const std::optional<std::string>& origin) const {
  if (origin && origins_.count(*origin) > 0) return origin;
  return std::nullopt;
}

Preflight CorsPolicy::preflight(const std::optional<std::string>& origin, const std::string& requestMethod,
                                const std::string& requestHeaders) const {
  if (!origin) return {false, "no Origin"};
  if (origins_.count(*origin) == 0) return {false, "origin not allowed"};
  if (requestMethod != "GET" && requestMethod != "POST") return {false, "method not allowed"};
  size_t start = 0;
  // Using <= lets an empty list run once with an empty name, which is skipped. For "Authorization,
  // Content-Type" (27 characters) the names start at 0 and 14; then start becomes 28 and the loop
  // ends.
  while (start <= requestHeaders.size()) {
    size_t end = requestHeaders.find(',', start);
    if (end == std::string::npos) end = requestHeaders.size();
    std::string name = requestHeaders.substr(start, end - start);
    name.erase(0, name.find_first_not_of(" \t"));
    // For a blank name find_last_not_of gives npos, and npos + 1 wraps to 0, so the name stays
    // empty.
    name.erase(name.find_last_not_of(" \t") + 1);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (!name.empty() && name != "authorization" && name != "content-type") {
      return {false, "header not allowed: " + name};
    }
    start = end + 1;
  }
  return {true, ""};
}

}  // namespace ovrin::demo
