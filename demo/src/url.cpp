/*
 * Takes URLs, request targets and origins apart with plain string searches and leaves
 * percent-coding to httplib. Paths are cut before they are decoded, so an escaped slash cannot add
 * a segment. The functions share no state; portOfUrl and isOrigin report unusable text through
 * their return value.
 */
#include "url.h"

#include <httplib.h>

#include <cctype>
#include <charconv>

namespace ovrin::demo {

std::optional<int> portOfUrl(const std::string& url) {
  int fallback = 0;
  std::string rest;
  if (url.rfind("http://", 0) == 0) {
    fallback = 80;
    rest = url.substr(7);
  } else if (url.rfind("https://", 0) == 0) {
    fallback = 443;
    rest = url.substr(8);
  } else {
    return std::nullopt;
  }
  std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty()) return std::nullopt;
  // An IPv6 literal holds colons of its own; the port follows its closing bracket.
  size_t hostEnd = authority.front() == '[' ? authority.find(']') : 0;
  if (hostEnd == std::string::npos) return std::nullopt;
  // In "[::1]:9000" the search starts at the bracket, index 4, and finds the colon at 5; from 0 it
  // would stop inside the address.
  size_t colon = authority.find(':', hostEnd);
  if (colon == std::string::npos) return fallback;
  std::string digits = authority.substr(colon + 1);
  int port = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // from_chars stops at the first character that is no digit: "12ab" gives 12 with end short of
  // the text, and is refused here.
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

Target splitTarget(const std::string& target) {
  Target out;
  size_t q = target.find('?');
  out.rawPath = target.substr(0, q);
  if (q != std::string::npos) {
    httplib::Params params;
    httplib::detail::parse_query_text(target.substr(q + 1), params);
    for (const auto& [key, value] : params) {
      // emplace keeps the first value when a key is repeated.
      out.query.emplace(httplib::detail::decode_url(key, true), httplib::detail::decode_url(value, true));
    }
  }
  return out;
}

std::vector<std::string> pathSegments(const std::string& rawPath) {
  std::vector<std::string> segments;
  size_t start = rawPath.empty() || rawPath[0] != '/' ? 0 : 1;
  // With <= a trailing slash yields a last empty segment: in "/om/" the second round starts at 4,
  // the length. An empty path gives one empty segment.
  while (start <= rawPath.size()) {
    size_t end = rawPath.find('/', start);
    if (end == std::string::npos) end = rawPath.size();
    segments.push_back(httplib::detail::decode_url(rawPath.substr(start, end - start), false));
    start = end + 1;
  }
  return segments;
}

std::string encodeQueryValue(const std::string& value) {
  return httplib::detail::encode_query_param(value);
}

bool isOrigin(const std::string& text) {
  size_t sep = text.find("://");
  if (sep == std::string::npos || sep == 0) return false;
  // A scheme must begin with a letter; digits, plus, minus and dot count only after it.
  for (size_t i = 0; i < sep; ++i) {
    char c = text[i];
    bool ok = std::isalpha(static_cast<unsigned char>(c)) ||
              (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
  }
  std::string authority = text.substr(sep + 3);
  if (authority.empty()) return false;
  for (char c : authority) {
    if (c == '/' || c == '?' || c == '#' || c == '@' || c == '*' || std::isspace(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

}  // namespace ovrin::demo
