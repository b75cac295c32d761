// The local request handler: one answer for every request to the local origin, whichever
// front door it came through (the window's local scheme or ovrin-serve). Only the target is
// used; method and request headers are ignored, so every request gets the same whole file.
//
// An answer is composed of the same steps at both doors: requestPath, resolve (resolve.h),
// then the steps below for the entry found, so that ovrin-serve's transport, which answers
// from what it keeps and adds what HTTP allows, gives the window's answer by construction.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/catalogue.h"
#include "serving/resolve.h"

namespace ovrin::serving {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response {
  int status;
  Headers headers;
  std::string body;
};

// target: the request's path with optional ?query and #fragment ("/devices?x=1").
// localOrigin: the origin the pages run under, e.g. "ovrin://localhost"; sent back as
// Access-Control-Allow-Origin. policy: the configured content security policy, completed
// here for every document.
Response handleRequest(const catalogue::Catalogue& catalogue, const std::string& policy, std::string_view target,
                       std::string_view localOrigin);

// Whether the entry under `key` is a document: completed per answer, with its policy.
inline bool isDocument(std::string_view key) { return key.ends_with(".html"); }

// The answer when nothing resolves (not even the entry document): 500 with a text that never
// echoes the request.
Response unresolved(std::string_view localOrigin);

// The header fields of the answer from a file (an entry that is no document) to `path`, whose
// decoded bytes are `body`: Access-Control-Allow-Origin and Content-Type. The body is the
// bytes as they are.
Headers fileHeaders(std::string_view localOrigin, std::string_view path, std::string_view body);

// The answer from the document `resolved` found for `path`, whose decoded bytes are `body`:
// the body read as UTF-8 with its placeholders replaced by fresh nonces, and the completed
// policy; 500 when no nonce can be drawn.
Response documentAnswer(const catalogue::Catalogue& catalogue, const std::string& policy,
                        std::string_view localOrigin, std::string_view path, const Resolution& resolved,
                        std::string body);

}  // namespace ovrin::serving
