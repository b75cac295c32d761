// Case-insensitive comparison of HTTP tokens (field names, codings, parameter names), and the
// optional white space around field values and list elements. They are ASCII, so lower-casing
// is done by hand: no locale (and no GLib, which the Windows build does not have) takes part.
#pragma once

#include <cstddef>
#include <string_view>

namespace ovrin::http {

inline char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

// `s` without the spaces and tabs HTTP allows around a value ("OWS").
inline std::string_view trimOws(std::string_view s) {
  std::size_t start = s.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  std::size_t end = s.find_last_not_of(" \t");
  return s.substr(start, end - start + 1);
}

}  // namespace ovrin::http
