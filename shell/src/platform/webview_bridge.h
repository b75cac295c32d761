// The script bridge's wire format over a message channel that carries text to the host and
// JSON to the page (WebView2's chrome.webview.postMessage and PostWebMessageAsJson).
//
// Page to host: one JSON text {"key": K, "id": N, "command": C, "args": A}, where K is the
// process's random bridge key, which only the bridge script knows, N numbers the call.
// Host to page: {"ovrinBridge": N, "ok": true, "payload": V} or
// {"ovrinBridge": N, "ok": false, "error": "text"}; the bridge script settles call N with it.
// Toolkit-free: the Linux build compiles and tests it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ovrin::platform {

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
