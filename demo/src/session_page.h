// The small page a session URL leads to. A real VIP management node hands out the remote
// engine's web client; the demo shows which device and which kind of session was asked for.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace ovrin::demo {

// The HTML text of a value: & < > " ' written as character references.
std::string htmlEscape(const std::string& text);

// The Chinese name of a session kind ("远程桌面", "文件", "终端"); empty for any other kind.
std::string sessionKindLabel(const std::string& kind);

// The page for a device (null when the uid names none) and the uid and kind from the URL.
// Everything echoed is escaped: the uid and kind come straight from the address bar.
std::string renderSessionPage(const nlohmann::json* device, const std::string& uid, const std::string& kind);

// The policy sent with that page: no script, no request, inline style only.
inline constexpr const char kSessionPagePolicy[] =
    "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

}  // namespace ovrin::demo
