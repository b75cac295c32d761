#include "serving/resolve.h"

#include "serving/utf8.h"

namespace ovrin::serving {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hexValue(in[i + 1]), lo = hexValue(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += in[i];
  }
  return out;
}

}  // namespace

std::string requestPath(std::string_view target) {
  std::string_view path = target.substr(0, target.find_first_of("?#"));
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = toValidUtf8(percentDecode(path));
  if (decoded.empty()) return "index.html";
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

std::string keyFor(std::string_view candidate) {
  std::string key;
  key.reserve(candidate.size() + 1);
  size_t start = 0;
  while (start <= candidate.size()) {
    size_t end = candidate.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = candidate.size();
    std::string_view segment = candidate.substr(start, end - start);
    if (!segment.empty() && segment != ".") {
      key += '/';
      key += segment;
    }
    start = end + 1;
  }
  if (key.empty()) key = "/";
  return key;
}

std::array<std::string, 4> candidateKeys(std::string_view path) {
  std::string p(path);
  return {keyFor(p), keyFor(p + ".html"), keyFor(p + "/index.html"), keyFor("index.html")};
}

std::optional<Resolved> resolvePath(const catalogue::Catalogue& catalogue, std::string_view path) {
  for (std::string& key : candidateKeys(path)) {
    // A stream that fails to decompress counts as absent; the next candidate gets its turn.
    if (std::optional<std::string> body = catalogue.lookup(key)) {
      return Resolved{std::move(key), std::move(*body)};
    }
  }
  return std::nullopt;
}

}  // namespace ovrin::serving
