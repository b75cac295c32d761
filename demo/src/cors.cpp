/*
 * Decides which page origins may call the back end and words the log line for those turned away.
 * CorsPolicy holds the allowed origins as exact strings, fixed at construction, and answers both
 * the preflight and the ordinary request from that one set. RefusedOrigins keeps its own
 * mutex-guarded memory, so a refused origin yields a line the first time and nothing on repeats.
 */
#include "cors.h"

#include "url.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace ovrin::demo {

std::vector<std::string> defaultOrigins(int servePort) {
  std::string port = std::to_string(servePort);
  return {kDesktopOrigin, kWindowsDesktopOrigin, "http://127.0.0.1:" + port, "http://localhost:" + port};
}

namespace {

// The origin as it may go to a terminal: printable ASCII as it is, any other byte as \xNN, and
// no more than 200 bytes of it.
std::string printable(const std::string& origin) {
  constexpr size_t kLongest = 200;
  std::string out;
  for (size_t i = 0; i < origin.size() && i < kLongest; ++i) {
    unsigned char c = static_cast<unsigned char>(origin[i]);
    // The backslash is escaped too, so a literal \x41 in the input cannot pass for an escaped
    // byte.
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      // Exactly fits one escape: backslash, x, two hex digits and the terminating NUL.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  if (origin.size() > kLongest) out += "...";
  return out;
}

}  // namespace

std::optional<std::string> RefusedOrigins::note(const std::string& origin) {
  std::lock_guard lock(mutex_);
  if (seen_.count(origin) > 0) return std::nullopt;
  // Clients choose the origins, so the set stops growing here; full_ makes the closing line appear
  // once.
  if (seen_.size() >= kRemembered) {
    if (full_) return std::nullopt;
    full_ = true;
    return std::string("ovrin-demo: more origins were refused; they are not listed");
  }
  seen_.insert(origin);
  std::string shown = printable(origin);
  // Only an origin --allow-origin takes, and one that shows as it is, is offered as the fix.
  if (shown == origin && isOrigin(origin)) {
    return "ovrin-demo: refused the requests of pages from " + shown +
           "; to let them call this back end, start it with --allow-origin " + shown;
  }
  return "ovrin-demo: refused the requests of pages from the origin \"" + shown +
         "\", which --allow-origin cannot let in (it takes an origin such as http://127.0.0.1:8080)";
}

CorsPolicy::CorsPolicy(std::vector<std::string> origins) {
  for (auto& o : origins) {
    while (!o.empty() && o.back() == '/') o.pop_back();
    origins_.insert(o);
  }
}

bool CorsPolicy::acceptsOrigin(const std::optional<std::string>& origin) const {
  // False implies that an origin is present, which lets Backend::handle dereference it after a
  // refusal.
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
  // With <=, an empty list or a trailing comma gives one empty name, skipped below; for "a,b"
  // start goes 0, 2, 4 and the loop ends.
  while (start <= requestHeaders.size()) {
    size_t end = requestHeaders.find(',', start);
    if (end == std::string::npos) end = requestHeaders.size();
    std::string name = requestHeaders.substr(start, end - start);
    name.erase(0, name.find_first_not_of(" \t"));
    // For an all-blank name npos + 1 wraps to 0, so the erase stays in range.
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
