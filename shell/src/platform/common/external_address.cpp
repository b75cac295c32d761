#include "platform/common/external_address.h"

#include <cctype>

namespace ovrin::platform {
namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Bytes a URL may carry as they are (RFC 3986's unreserved, reserved and "%" for an escape).
bool keptAsIs(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '-': case '.': case '_': case '~':
    case ':': case '/': case '?': case '#': case '[': case ']': case '@':
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<std::string> normaliseExternalAddress(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string out;
  out.reserve(url.size() + 16);
  for (char c : url.substr(0, colon)) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  const bool web = out == "http" || out == "https";
  if (!web && out != "mailto" && out != "tel") return std::nullopt;
  const std::string_view rest = url.substr(colon + 1);
  if (web) {
    // "//" and a host that is not empty.
    if (!rest.starts_with("//") || rest.size() == 2 || rest.find_first_of("/?#", 2) == 2) return std::nullopt;
  } else if (rest.empty()) {
    return std::nullopt;
  }
  out.push_back(':');
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const auto c = static_cast<unsigned char>(rest[i]);
    if (c < 0x20 || c == 0x7f) return std::nullopt;
    if (c == '%' && i + 2 < rest.size() && isHex(rest[i + 1]) && isHex(rest[i + 2])) {
      out.push_back('%');
    } else if (keptAsIs(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    }
  }
  return out;
}

}  // namespace ovrin::platform
