// What the server checks in a request's Host field and target before a handler sees them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ovrin::http {

// True when `value` is a Host field value HTTP allows: a host (a registered name or IPv4
// address of unreserved, percent-encoded and sub-delimiter characters, or a bracketed IP
// literal) with an optional ":" and port digits. Empty is allowed (a target without authority).
// A list ("a, b"), a space, a path ("a/b") or user information ("user@evil") is not: whatever
// stands in front of this server may read such a value as another host than we do.
bool validHost(std::string_view value);

// The target a handler sees, which is always a path: an absolute-form target of the http or
// https scheme ("http://x/devices?q=1") becomes its path and query ("/devices?q=1"; "/" when it
// has no path); any other target is handed on as received. None when an absolute-form target's
// authority is not a valid host or carries user information: the request gets 400.
std::optional<std::string> originForm(std::string_view target);

}  // namespace ovrin::http
