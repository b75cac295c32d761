// URL decisions of the window shell that need no toolkit: what the local scheme handler is
// asked for, and whether a page belongs to the local origin.
#pragma once

#include <string>
#include <string_view>

namespace ovrin::platform {

// The path and query of an absolute URL ("ovrin://localhost/devices/?x=1#top" gives
// "/devices/?x=1"), still percent-encoded; "/" when the URL has no path.
std::string requestTarget(std::string_view url);

// True when url's origin is exactly origin ("ovrin://localhost"): same scheme, host and no
// port or user part. WebKit hands out canonical URLs, so the comparison is byte for byte.
bool hasOrigin(std::string_view url, std::string_view origin);

}  // namespace ovrin::platform
