// The script bridge's wire format over a message channel that carries text to the host and
// JSON to the page (WebView2's chrome.webview.postMessage and PostWebMessageAsJson).
//
// Page to host: one JSON text {"key": K, "id": N, "command": C, "args": A}, where K is the
// process's random bridge key, which only the bridge script knows, N numbers the call.
// Host to page: {"ovrinBridge": N, "ok": true, "payload": V} or
// {"ovrinBridge": N, "ok": false, "error": "text"}; the bridge script settles call N with it.
// Toolkit-free: the Linux build compiles and tests it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ovrin::platform {

// The longest call text a window's bridge takes from a page, in UTF-16 code units (JavaScript's
// string length), in both windows. Calls are small JSON objects; a page that sends megabytes is
// refused in the page by the bridge script, and a host that receives a longer text (posted past
// the script) drops it before converting or parsing anything, so the window stays responsive and
// the next call is answered.
inline constexpr std::size_t kMaxBridgeCallLength = 1048576;
// What a bridge adds around the page's call on its way to the host at most (the key, the
// sender's address), where the host's check sees the text with it.
inline constexpr std::size_t kBridgeEnvelopeLength = 4096;
constexpr bool bridgeCallFits(std::size_t length) { return length <= kMaxBridgeCallLength; }

struct BridgeCall {
  std::uint64_t id = 0;
  std::string command;
  std::string argsJson;  // the "args" member as JSON text ("null" when absent)
};

// The call in message, or none when message is not a well-formed call carrying key.
std::optional<BridgeCall> parseBridgeCall(std::string_view message, std::string_view key);

// The answer to call id: payload is the command's JSON result when ok (empty for none), else
// the error text.
std::string bridgeAnswer(std::uint64_t id, bool ok, std::string_view payload);

// The page side, run at document start: defines window.__OVRIN_INTERNALS__.invoke(command, args)
// over chrome.webview, with key sealed inside.
std::string webviewBridgeScript(std::string_view key);

}  // namespace ovrin::platform
