// The form in which an address is handed to the system's default handler. Windows passes it
// to the handler's registered command line (typically `"...\program.exe" "%1"`), so a space or
// a double quote in the address would end the argument and start another one there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ovrin::platform {

// url with its scheme in lower case and every byte that could end or split a command-line
// argument percent-encoded: spaces, double quotes, the other characters a URL may not hold
// as they are, "%" not starting an escape, and every byte outside ASCII. The result is
// printable ASCII without space or quote. None when url is not an http, https, mailto or tel
// address (http and https need a host) or holds a control character.
std::optional<std::string> normaliseExternalAddress(std::string_view url);

}  // namespace ovrin::platform
