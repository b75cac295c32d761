// The Content-Type sent for a served file.
#pragma once

#include <string_view>

namespace ovrin::serving {

// `path` is the request path as resolution left it (see requestPath), not the resolved key,
// so a request for "/devices" is judged by "devices". Unless the path ends in ".svg", the
// body's leading bytes decide first (well-known binary signatures, then HTML, XML and shell
// script text); then the path's extension; anything else is "text/html".
std::string_view contentTypeFor(std::string_view path, std::string_view body);

// Only the signature step: the type the body's first bytes announce, or empty.
std::string_view sniffContentType(std::string_view body);

}  // namespace ovrin::serving
