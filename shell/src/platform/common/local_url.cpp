#include "platform/common/local_url.h"

namespace ovrin::platform {

std::string requestTarget(std::string_view url) {
  std::string_view rest = url;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) {
    rest.remove_prefix(scheme + 3);
    // The authority runs to the first "/", "?" or "#".
    auto end = rest.find_first_of("/?#");
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  }
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  std::string target;
  target.reserve(rest.size() + 1);
  if (rest.empty() || rest.front() != '/') target.push_back('/');
  target.append(rest);
  return target;
}

bool hasOrigin(std::string_view url, std::string_view origin) {
  if (url.substr(0, origin.size()) != origin) return false;
  if (url.size() == origin.size()) return true;
  // Anything but the start of the path, query or fragment means another host or a port,
  // user part or longer host name ("ovrin://localhost.example", "ovrin://localhost:1").
  char next = url[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

}  // namespace ovrin::platform
