// Small URL helpers for the demo back end: the port of a configured base URL, the parts of a
// request target, and origin syntax.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ovrin::demo {

// The port of an absolute http(s) URL: the explicit one, else 80 or 443 by scheme.
// None when the text is not an http(s) URL or the port is not 1..65535.
std::optional<int> portOfUrl(const std::string& url);

// A request target split at '?': the raw path and the decoded query parameters.
struct Target {
  std::string rawPath;
  std::map<std::string, std::string> query;
};
Target splitTarget(const std::string& target);

// The raw path cut at '/' into percent-decoded segments. The leading empty segment is dropped,
// so "/om/devices/a%2Fb/session" gives {"om", "devices", "a/b", "session"}: an encoded slash
// stays inside its segment.
std::vector<std::string> pathSegments(const std::string& rawPath);

// Percent-encodes a text for a query value (everything but unreserved marks is escaped).
std::string encodeQueryValue(const std::string& value);

// True for a serialised origin: scheme "://" host, an optional ":port", nothing else
// (no path, no user info, no wildcard).
bool isOrigin(const std::string& text);

}  // namespace ovrin::demo
