// Which web origins may call the demo back end from a page, and what a preflight is answered.
// Only the console's own origins are let in: the desktop window's local origin and the
// loopback origin(s) of ovrin-serve. Requests without an Origin header (curl, the test
// harness, a popup's navigation) are not cross-origin calls and pass.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ovrin::demo {

// The desktop window's local origin: the custom scheme of the Linux window, and the
// "*.localhost" address that the Windows window answers through its request hook.
inline constexpr const char kDesktopOrigin[] = "ovrin://localhost";
inline constexpr const char kWindowsDesktopOrigin[] = "http://ovrin.localhost";

// The default allowed origins: both desktop origins and ovrin-serve on its configured port.
std::vector<std::string> defaultOrigins(int servePort);

struct Preflight {
  bool allowed = false;
  std::string reason;  // why it was refused, for the record; empty when allowed
};

class CorsPolicy {
 public:
  explicit CorsPolicy(std::vector<std::string> origins);

  // True when a request carrying this Origin header may be served: no Origin at all, or one of
  // the allowed origins (exact comparison; browsers send origins in lower case already).
  bool acceptsOrigin(const std::optional<std::string>& origin) const;

  // The value of Access-Control-Allow-Origin for an answer to this request: the request's own
  // origin when it is allowed, else none (never "*": the pages send a bearer token).
  std::optional<std::string> allowOriginFor(const std::optional<std::string>& origin) const;

  // A preflight passes when the origin is allowed, the method is GET or POST and every
  // requested header is Authorization or Content-Type.
  Preflight preflight(const std::optional<std::string>& origin, const std::string& requestMethod,
                      const std::string& requestHeaders) const;

  const std::set<std::string>& origins() const { return origins_; }

 private:
  std::set<std::string> origins_;
};

inline constexpr const char kAllowMethods[] = "GET, POST";
inline constexpr const char kAllowHeaders[] = "Authorization, Content-Type";
inline constexpr const char kPreflightMaxAge[] = "600";

}  // namespace ovrin::demo
