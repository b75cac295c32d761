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

// Position of the first '?' or '#', or the size. (A plain loop: find_first_of calls memchr
// on the set for every character, which shows in the handler's profile.)
size_t pathEnd(std::string_view target) {
  size_t i = 0;
  while (i < target.size() && target[i] != '?' && target[i] != '#') ++i;
  return i;
}

}  // namespace

std::string requestPath(std::string_view target) {
  std::string_view path = target.substr(0, pathEnd(target));
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = path.find('%') == std::string_view::npos ? std::string(path) : percentDecode(path);
  decoded = toValidUtf8(std::move(decoded));
  if (decoded.empty()) return "index.html";
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

namespace {

// keyFor, written into `key` (cleared first) so that one buffer serves every candidate.
void formKey(std::string& key, std::string_view candidate, std::string_view suffix = {}) {
  key.clear();
  size_t start = 0;
  // The suffix (".html", "/index.html") is formed together with the path: a "/" in it
  // separates segments like any other.
  std::string joined;
  if (!suffix.empty()) {
    joined.reserve(candidate.size() + suffix.size());
    joined.append(candidate).append(suffix);
    candidate = joined;
  }
  while (start <= candidate.size()) {
    size_t end = start;
    while (end < candidate.size() && candidate[end] != '/' && candidate[end] != '\\') ++end;
    std::string_view segment = candidate.substr(start, end - start);
    if (!segment.empty() && segment != ".") {
      key += '/';
      key += segment;
    }
    start = end + 1;
  }
  if (key.empty()) key = "/";
}

constexpr std::string_view kSuffixes[] = {"", ".html", "/index.html"};

}  // namespace

std::string keyFor(std::string_view candidate) {
  std::string key;
  formKey(key, candidate);
  return key;
}

Resolution resolve(const catalogue::Catalogue& catalogue, std::string_view path, const Admits& admits) {
  // The candidates are formed one at a time into one buffer: most requests stop at the first.
  std::string key;
  key.reserve(path.size() + 12);
  for (size_t i = 0; i < 4; ++i) {
    if (i < 3) {
      formKey(key, path, kSuffixes[i]);
    } else {
      formKey(key, "index.html");
    }
    const catalogue::Entry* entry = catalogue.find(key);
    if (entry != nullptr && (!admits || admits(*entry))) return Resolution{entry, /*entryFallback=*/i == 3};
  }
  return {};
}

}  // namespace ovrin::serving
