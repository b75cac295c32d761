// What a window does with a page's request for a new window (window.open, a link with target
// "_blank" or a modified click the link interception script left to the web view). One rule
// for every platform's window, decided by the address alone.
#pragma once

#include <string_view>

namespace ovrin::platform {

enum class NewWindowAction {
  InWindow,       // one of the console's own pages: load it in the window that asked
  Popup,          // a web page (a remote session, above all): a popup window of the web view
  SystemHandler,  // mail and telephone addresses: the system's default handler
  Refuse,         // anything else (script:, file:, data: ...): nothing opens
};

// The action for a request to open url from a page of a window whose local origin is localOrigin.
NewWindowAction decideNewWindow(std::string_view url, std::string_view localOrigin);

}  // namespace ovrin::platform
