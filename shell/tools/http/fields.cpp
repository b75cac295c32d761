#include "http/fields.h"

#include "http/ascii.h"

namespace ovrin::http {

namespace {

// The weight of one Accept-Encoding element's parameters: its q value, 1 without one, and
// absent when a q value is malformed (such an element is not taken as an acceptance).
std::optional<bool> qAllows(std::string_view parameters) {
  bool allows = true;
  while (!parameters.empty()) {
    size_t semicolon = parameters.find(';');
    std::string_view parameter = trimOws(parameters.substr(0, semicolon));
    parameters = semicolon == std::string_view::npos ? std::string_view{} : parameters.substr(semicolon + 1);
    size_t eq = parameter.find('=');
    if (eq == std::string_view::npos || !equalsNoCase(trimOws(parameter.substr(0, eq)), "q")) continue;
    // qvalue = ( "0" [ "." 0*3DIGIT ] ) / ( "1" [ "." 0*3("0") ] )
    std::string_view q = trimOws(parameter.substr(eq + 1));
    if (q.empty() || (q[0] != '0' && q[0] != '1') || q.size() > 5) return std::nullopt;
    if (q.size() > 1 && q[1] != '.') return std::nullopt;
    bool nonZeroDigit = false;
    for (size_t i = 2; i < q.size(); ++i) {
      if (q[i] < '0' || q[i] > '9') return std::nullopt;
      if (q[i] != '0') nonZeroDigit = true;
    }
    if (q[0] == '1' && nonZeroDigit) return std::nullopt;
    allows = q[0] == '1' || nonZeroDigit;
  }
  return allows;
}

}  // namespace

bool acceptsBrotli(std::optional<std::string_view> acceptEncoding) {
  if (!acceptEncoding) return false;
  std::optional<bool> named, any;
  std::string_view rest = *acceptEncoding;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view element = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    size_t semicolon = element.find(';');
    std::string_view coding = trimOws(element.substr(0, semicolon));
    std::optional<bool> allows =
        qAllows(semicolon == std::string_view::npos ? std::string_view{} : element.substr(semicolon + 1));
    if (!allows) continue;
    // The most specific, and of equals the last, element decides.
    if (equalsNoCase(coding, "br")) named = *allows;
    if (coding == "*") any = *allows;
  }
  if (named) return *named;
  return any.value_or(false);
}

bool noneMatch(std::string_view ifNoneMatch, std::string_view etag) {
  std::string_view rest = trimOws(ifNoneMatch);
  if (rest == "*") return true;
  // #entity-tag: tags may hold commas, so the list is read tag by tag, not split. Empty
  // elements (", ," and a leading or trailing comma) count for nothing.
  while (true) {
    size_t start = rest.find_first_not_of(" \t,");
    if (start == std::string_view::npos) return false;
    rest.remove_prefix(start);
    if (rest.starts_with("W/")) rest.remove_prefix(2);
    if (rest.empty() || rest[0] != '"') return false;
    size_t close = rest.find('"', 1);
    if (close == std::string_view::npos) return false;
    if (rest.substr(0, close + 1) == etag) return true;
    rest = rest.substr(close + 1);
    size_t next = rest.find_first_not_of(" \t");
    if (next == std::string_view::npos) return false;
    if (rest[next] != ',') return false;  // tags need a comma between
    rest.remove_prefix(next);
  }
}

}  // namespace ovrin::http
