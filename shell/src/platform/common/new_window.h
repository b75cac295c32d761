// What a window does with a page's request for a new window (window.open, or a link click the
// link interception script left to the web view). One rule for every platform's window,
// decided by the address alone. In-app links never get here with a new-window click: the link
// interception script keeps them in their window.
#pragma once

#include <string_view>

namespace ovrin::platform {

enum class NewWindowAction {
  Popup,          // a web page (a remote session, above all) or one of the console's own pages
                  // that a script opens: a popup window of the web view
  SystemHandler,  // mail and telephone addresses: the system's default handler
  Refuse,         // anything else (script:, file:, data: ...): nothing opens
};

// The action for a request to open url from a page of a window whose local origin is localOrigin.
NewWindowAction decideNewWindow(std::string_view url, std::string_view localOrigin);

}  // namespace ovrin::platform
