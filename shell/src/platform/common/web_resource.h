// How an answer of the local request handler is put into the form a web view's request hook
// takes (WebView2's CreateWebResourceResponse: a status, a reason phrase and one block of
// header lines). Toolkit-free, so the mapping is tested on Linux too.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovrin::platform {

// "Name: value" lines joined by CR LF, in the order given, without a trailing separator.
// A header whose name or value holds a CR, LF or NUL is left out, so no value can start a
// header of its own.
std::string headerBlock(const std::vector<std::pair<std::string, std::string>>& headers);

// The standard reason phrase of an HTTP status the handler answers with ("OK" for 200,
// "Internal Server Error" for 500); "Unknown" for any other.
std::string_view reasonPhrase(int status);

}  // namespace ovrin::platform
