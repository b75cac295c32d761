#include "platform/common/new_window.h"

#include <cctype>
#include <string>

#include "platform/common/local_url.h"

namespace ovrin::platform {
namespace {

// The scheme in lower case, or "" when url does not start with one.
std::string schemeOf(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    const auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return {};
    scheme.push_back(static_cast<char>(std::tolower(u)));
  }
  return std::isalpha(static_cast<unsigned char>(scheme.front())) ? scheme : std::string{};
}

}  // namespace

NewWindowAction decideNewWindow(std::string_view url, std::string_view localOrigin) {
  // A script's window.open of one of the console's own pages opens a popup like any other;
  // every window of ours answers the local origin through its own request hook.
  if (hasOrigin(url, localOrigin)) return NewWindowAction::Popup;
  const std::string scheme = schemeOf(url);
  // A page that writes into the window it opened starts it at about:blank; the popup gets the
  // request hook like every other window, so whatever it is sent to later is answered locally.
  if (scheme == "http" || scheme == "https" || url == "about:blank") return NewWindowAction::Popup;
  if (scheme == "mailto" || scheme == "tel") return NewWindowAction::SystemHandler;
  return NewWindowAction::Refuse;
}

}  // namespace ovrin::platform
