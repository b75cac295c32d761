#include "platform/common/webview_bridge.h"

#include <nlohmann/json.hpp>
#include <string>

namespace ovrin::platform {
namespace {

// Everything the script relies on is captured before any page script runs, so a page that
// later replaces JSON.stringify, Promise or chrome.webview's methods cannot redirect calls or
// read the key. The key is joined into the message text by plain string concatenation: it
// never passes through a function or a property access the page could have hooked. Pending
// calls live in an object without a prototype, so no setter of Object.prototype sees them.
constexpr char kScript[] = R"js((function () {
  'use strict';
  var webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  var post = webview.postMessage.bind(webview);
  var listen = webview.addEventListener.bind(webview);
  var stringify = JSON.stringify;
  var toText = String;
  var SealedPromise = Promise;
  var PageError = Error;
  var freeze = Object.freeze;
  var key = '@KEY@';
  var nextId = 1;
  var pending = Object.create(null);
  listen('message', function (event) {
    var data = event.data;
    if (data === null || typeof data !== 'object' || typeof data.ovrinBridge !== 'number') return;
    var id = data.ovrinBridge;
    var call = pending[id];
    if (!call) return;
    delete pending[id];
    if (data.ok === true) call.resolve(data.payload);
    else call.reject(new PageError(toText(data.error)));
  });
  var internals = freeze({
    invoke: function invoke(command, args) {
      return new SealedPromise(function (resolve, reject) {
        var body;
        try {
          body = stringify(args === undefined ? {} : args);
        } catch (e) {
          reject(e);
          return;
        }
        if (body === undefined) body = 'null';
        var id = nextId++;
        var text = '{"key":"' + key + '","id":' + id + ',"command":' + stringify(toText(command)) + ',"args":' + body + '}';
        // The host drops longer calls unread; refused here, the call fails at once.
        if (text.length > @LIMIT@) {
          reject(new PageError('bridge call too long'));
          return;
        }
        pending[id] = { resolve: resolve, reject: reject };
        post(text);
      });
    },
  });
  Object.defineProperty(window, '__OVRIN_INTERNALS__', {
    value: internals, writable: false, enumerable: false, configurable: false,
  });
})();)js";

}  // namespace

std::optional<BridgeCall> parseBridgeCall(std::string_view message, std::string_view key) {
  const nlohmann::json call = nlohmann::json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (!call.is_object()) return std::nullopt;
  auto k = call.find("key");
  auto id = call.find("id");
  auto command = call.find("command");
  if (k == call.end() || !k->is_string() || k->get_ref<const std::string&>() != key) return std::nullopt;
  if (id == call.end() || !id->is_number_unsigned()) return std::nullopt;
  if (command == call.end() || !command->is_string()) return std::nullopt;
  auto args = call.find("args");
  return BridgeCall{id->get<std::uint64_t>(), command->get<std::string>(), args == call.end() ? "null" : args->dump()};
}

std::string bridgeAnswer(std::uint64_t id, bool ok, std::string_view payload) {
  nlohmann::json answer = {{"ovrinBridge", id}, {"ok", ok}};
  if (!ok) {
    answer["error"] = std::string(payload);
    return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  // The payload is the dispatcher's own JSON text; anything that does not parse answers null.
  nlohmann::json value = payload.empty() ? nlohmann::json() : nlohmann::json::parse(payload, nullptr, false);
  answer["payload"] = value.is_discarded() ? nlohmann::json() : std::move(value);
  return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string webviewBridgeScript(std::string_view key) {
  std::string source = kScript;
  source.replace(source.find("@KEY@"), 5, key);
  source.replace(source.find("@LIMIT@"), 7, std::to_string(kMaxBridgeCallLength));
  return source;
}

}  // namespace ovrin::platform
