// What two request fields ask of an answer, as HTTP defines them: Accept-Encoding (may the
// answer be Brotli) and If-None-Match (does the client hold it already). Values are taken as
// the server hands them on (Request::field joins repeated fields with ", "), never decoded.
#pragma once

#include <optional>
#include <string_view>

namespace ovrin::http {

// Whether an Accept-Encoding field admits "br": named with a non-zero q, or covered by "*"
// with a non-zero q when not named. An absent field means the client said nothing, and is
// answered with plain bytes, as curl or wrk without options expect; so is an empty one.
bool acceptsBrotli(std::optional<std::string_view> acceptEncoding);

// Whether an If-None-Match field matches `etag` (a quoted strong tag), by the weak comparison
// HTTP prescribes for it: "*" matches, and so does the tag in W/ form; empty list elements are
// ignored. The field is taken as sent (never percent-decoded). A malformed list matches
// nothing, so the client simply gets the whole answer.
bool noneMatch(std::string_view ifNoneMatch, std::string_view etag);

}  // namespace ovrin::http
