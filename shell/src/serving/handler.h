// The local request handler: one answer for every request to the local origin, whichever
// front door it came through (the window's local scheme or ovrin-serve). Only the target is
// used; method and request headers are ignored, so every request gets the same whole file.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/catalogue.h"

namespace ovrin::serving {

struct Response {
  int status;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// target: the request's path with optional ?query and #fragment ("/devices?x=1").
// localOrigin: the origin the pages run under, e.g. "ovrin://localhost"; sent back as
// Access-Control-Allow-Origin. policy: the configured content security policy, completed
// here for every document.
Response handleRequest(const catalogue::Catalogue& catalogue, const std::string& policy, std::string_view target,
                       std::string_view localOrigin);

}  // namespace ovrin::serving
