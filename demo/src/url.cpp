#include "url.h"

#include <boost/url/encode.hpp>
#include <boost/url/grammar/alnum_chars.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/pct_string_view.hpp>

#include <cctype>
#include <charconv>
#include <string_view>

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

namespace {

// A percent-encoded text decoded (with '+' as a space in a query). A '%' that does not start an
// escape of two hex digits stands for itself, as browsers read it ("%zz%41" is "%zzA"): it is
// written as "%25" first, so that the rest still decodes.
std::string decoded(std::string_view text, bool plusIsSpace) {
  auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  std::string escaped;
  escaped.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    bool startsEscape = text[i] == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2]);
    if (text[i] == '%' && !startsEscape) escaped += "%25";
    else escaped += text[i];
  }
  boost::urls::encoding_opts options;
  options.space_as_plus = plusIsSpace;
  return boost::urls::make_pct_string_view(escaped).value().decode(options);
}

}  // namespace

Target splitTarget(const std::string& target) {
  Target out;
  size_t q = target.find('?');
  out.rawPath = target.substr(0, q);
  if (q == std::string::npos) return out;
  // Parameters split at '&', each at its first '='; one without a name is dropped, and of a
  // name given twice the first counts.
  std::string_view query = std::string_view(target).substr(q + 1);
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view parameter = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    size_t eq = parameter.find('=');
    std::string_view name = parameter.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : parameter.substr(eq + 1);
    if (!name.empty()) out.query.emplace(decoded(name, true), decoded(value, true));
  }
  return out;
}

std::vector<std::string> pathSegments(const std::string& rawPath) {
  std::vector<std::string> segments;
  size_t start = rawPath.empty() || rawPath[0] != '/' ? 0 : 1;
  while (start <= rawPath.size()) {
    size_t end = rawPath.find('/', start);
    if (end == std::string::npos) end = rawPath.size();
    segments.push_back(decoded(std::string_view(rawPath).substr(start, end - start), false));
    start = end + 1;
  }
  return segments;
}

std::string encodeQueryValue(const std::string& value) {
  // What encodeURIComponent leaves as it is: letters, digits and -_.!~*'()
  static constexpr boost::urls::grammar::lut_chars kept =
      boost::urls::grammar::alnum_chars + boost::urls::grammar::lut_chars("-_.!~*'()");
  return boost::urls::encode(value, kept);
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
