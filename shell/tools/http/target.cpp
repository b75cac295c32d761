#include "http/target.h"
#include "http/ascii.h"

namespace ovrin::http {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }

// A registered name or IPv4 address: unreserved, sub-delimiter and percent-encoded octets.
bool validRegName(std::string_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '%') {
      if (i + 2 >= name.size() || !isHex(name[i + 1]) || !isHex(name[i + 2])) return false;
      i += 2;
    } else if (!isUnreserved(c) && !isSubDelim(c)) {
      return false;
    }
  }
  return true;
}

bool validPort(std::string_view port) {
  for (char c : port) {
    if (!isDigit(c)) return false;
  }
  return true;
}

}  // namespace

bool validHost(std::string_view value) {
  std::string_view port;
  if (!value.empty() && value.front() == '[') {
    // An IP literal: what is between the brackets is an IPv6 address or a future form, made of
    // hexadecimal digits, colons, dots and (for the future form) unreserved characters.
    size_t close = value.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    for (char c : value.substr(1, close - 1)) {
      if (!isUnreserved(c) && !isSubDelim(c) && c != ':') return false;
    }
    std::string_view rest = value.substr(close + 1);
    if (rest.empty()) return true;
    if (rest.front() != ':') return false;
    return validPort(rest.substr(1));
  }
  size_t colon = value.find(':');
  if (colon != std::string_view::npos) {
    port = value.substr(colon + 1);
    value = value.substr(0, colon);
    if (!validPort(port)) return false;
  }
  return validRegName(value);
}

std::optional<std::string> originForm(std::string_view target) {
  auto startsNoCase = [&](std::string_view prefix) {
    return target.size() >= prefix.size() && equalsNoCase(target.substr(0, prefix.size()), prefix);
  };
  size_t schemeEnd;
  if (startsNoCase("http://")) schemeEnd = 7;
  else if (startsNoCase("https://")) schemeEnd = 8;
  else return std::string(target);
  std::string_view rest = target.substr(schemeEnd);
  size_t authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  // An http URI has a host; user information in it is treated as an error.
  if (authority.empty() || authority.find('@') != std::string_view::npos || !validHost(authority)) return std::nullopt;
  if (authority.front() == ':') return std::nullopt;
  if (authorityEnd == std::string_view::npos) return std::string("/");
  std::string_view tail = rest.substr(authorityEnd);
  std::string path;
  if (tail.front() != '/') path = '/';
  path += tail;
  return path;
}

}  // namespace ovrin::http
