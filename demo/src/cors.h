// Which web origins may call the demo back end from a page, and what a preflight is answered.
// Only the console's own origins are let in: the desktop window's local origin and the
// loopback origin(s) of ovrin-serve. Requests without an Origin header (curl, the test
// harness, a popup's navigation) are not cross-origin calls and pass.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ovrin::demo {

// The desktop window's local origin: the custom scheme of the Linux window, and the
// "*.localhost" address that the Windows window answers through its request hook.
inline constexpr const char kDesktopOrigin[] = "ovrin://localhost";
inline constexpr const char kWindowsDesktopOrigin[] = "http://ovrin.localhost";

// The default allowed origins: both desktop origins and ovrin-serve on its configured port,
// under both names a browser's address bar gives loopback (127.0.0.1 and localhost).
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

// The note for someone at this machine whose pages are turned away: one line per refused
// origin, the first time it is refused, naming the option that lets it in. Otherwise only the
// browser's console would say why the sign-in fails. Safe to call from several threads.
class RefusedOrigins {
 public:
  // How many origins are remembered; past them one last line says that more are not listed,
  // so a client sending ever new Origin headers cannot grow the set or flood the terminal.
  static constexpr size_t kRemembered = 64;

  // The line to print for this refusal, or none when this origin was noted already.
  std::optional<std::string> note(const std::string& origin);

 private:
  std::mutex mutex_;
  std::set<std::string> seen_;
  bool full_ = false;
};

inline constexpr const char kAllowMethods[] = "GET, POST";
inline constexpr const char kAllowHeaders[] = "Authorization, Content-Type";
inline constexpr const char kPreflightMaxAge[] = "600";

}  // namespace ovrin::demo
