#include "platform/gtk/bridge.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/common/bridge_key.h"
#include "platform/common/local_url.h"
#include "platform/shell.h"
#include "platform/common/webview_bridge.h"

namespace ovrin::platform::gtk {
namespace {

constexpr char kHandlerName[] = "ovrinBridge";

// The bridge's size cap (kMaxBridgeCallLength, the same in both windows): in UTF-16 code units
// on the page's side, where a page that sends megabytes gets refused in its own process before
// anything is copied to the window's; in bytes here, with the world's envelope.

// The bridge's own script world. Its message handler and its script exist only there: the
// page's scripts share the DOM with it but none of its JavaScript objects, so nothing a page
// defines (prototypes, toJSON, getters, a replaced JSON or postMessage) can see the per-process
// key or the message, and no page script can post to the handler at all.
constexpr char kWorldName[] = "ovrin-bridge";

// The two worlds talk through DOM events on the document carrying JSON text: calls from the
// page's side, answers from the bridge's side. Strings are the one kind of event detail that
// crosses worlds unchanged.
#define OVRIN_CALL_EVENT "ovrin-bridge-call"
#define OVRIN_ANSWER_EVENT "ovrin-bridge-answer"

// The page's side: window.__OVRIN_INTERNALS__.invoke. It holds nothing secret (the page may
// watch its own calls and answers); what it relies on is captured before any page script runs,
// so a page that later replaces JSON, Promise or dispatchEvent does not redirect its calls.
constexpr char kPageScript[] = R"js((function () {
  'use strict';
  var stringify = JSON.stringify, parse = JSON.parse, toText = String;
  var PromiseCtor = Promise, ErrorCtor = Error, TypeErrorCtor = TypeError, EventCtor = CustomEvent;
  var dispatch = EventTarget.prototype.dispatchEvent.bind(document);
  var listen = EventTarget.prototype.addEventListener.bind(document);
  var pending = Object.create(null);
  var lastId = 0;
  listen(')js" OVRIN_ANSWER_EVENT R"js(', function (event) {
    var answer;
    try { answer = parse(event.detail); } catch (e) { return; }
    if (answer === null || typeof answer !== 'object') return;
    var call = pending[answer.id];
    if (!call) return;
    delete pending[answer.id];
    if (answer.ok === true) call.resolve(answer.value);
    else call.reject(new ErrorCtor(toText(answer.error)));
  });
  var internals = Object.freeze({
    invoke: function invoke(command, args) {
      var argsText;
      try {
        argsText = stringify(args === undefined ? {} : args);
        if (typeof argsText !== 'string') throw new TypeErrorCtor('the arguments of a call must be JSON data');
      } catch (e) {
        return new PromiseCtor(function (resolve, reject) { reject(e); });
      }
      var id = ++lastId;
      var text = '{"id":' + id + ',"command":' + stringify(toText(command)) + ',"args":' + argsText + '}';
      return new PromiseCtor(function (resolve, reject) {
        pending[id] = { resolve: resolve, reject: reject };
        dispatch(new EventCtor(')js" OVRIN_CALL_EVENT R"js(', { detail: text }));
      });
    },
  });
  Object.defineProperty(window, '__OVRIN_INTERNALS__', {
    value: internals, writable: false, enumerable: false, configurable: false,
  });
})();)js";

// The bridge's side, in its own world: it takes a call's text, adds the key and the address of
// the document it runs in (the frame that sent the call, read when the call is made), posts it
// to the shell and hands the answer back.
constexpr char kWorldScript[] = R"js((function () {
  'use strict';
  var handler = window.webkit.messageHandlers.ovrinBridge;
  var post = handler.postMessage.bind(handler);
  var key = '@KEY@';
  function answer(id, ok, payload) {
    var text;
    try {
      text = JSON.stringify(ok ? { id: id, ok: true, value: payload } : { id: id, ok: false, error: payload });
    } catch (e) {
      text = JSON.stringify({ id: id, ok: false, error: String(e && e.message) });
    }
    document.dispatchEvent(new CustomEvent(')js" OVRIN_ANSWER_EVENT R"js(', { detail: text }));
  }
  document.addEventListener(')js" OVRIN_CALL_EVENT R"js(', function (event) {
    var text = event.detail;
    if (typeof text !== 'string') return;
    if (text.length > @LIMIT@) {
      // Refused unread: only the call number, from the text's fixed start, for the answer.
      var head = /^\{"id":(\d{1,15}),/.exec(text.slice(0, 32));
      if (head) answer(Number(head[1]), false, 'bridge call too long');
      return;
    }
    var call;
    try { call = JSON.parse(text); } catch (e) { return; }
    if (call === null || typeof call !== 'object' || typeof call.id !== 'number' || typeof call.command !== 'string') return;
    var message = JSON.stringify({ key: key, url: String(location.href), command: call.command, args: call.args });
    post(message).then(
      function (value) { answer(call.id, true, value); },
      function (e) { answer(call.id, false, String(e && e.message !== undefined ? e.message : e)); });
  });
})();)js";

#undef OVRIN_CALL_EVENT
#undef OVRIN_ANSWER_EVENT

// One outstanding call. The dispatcher may answer from a worker thread; WebKit objects are
// touched only on the main thread, so the answer is posted there. A dispatcher that drops its
// callback without answering still settles the page's promise, with an error.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() { answer(false, "command gave no answer"); }

  void answer(bool ok, std::string payload) {
    if (answered_.exchange(true)) return;
    g_main_context_invoke(nullptr, deliver, new Answer{reply_, context_, ok, std::move(payload)});
  }

 private:
  struct Answer {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    bool ok;
    std::string payload;
  };

  static gboolean deliver(gpointer data) {
    std::unique_ptr<Answer> a(static_cast<Answer*>(data));
    if (a->ok) {
      JSCValue* value = a->payload.empty() ? nullptr : jsc_value_new_from_json(a->context, a->payload.c_str());
      jsc_context_clear_exception(a->context);
      if (!value) value = jsc_value_new_undefined(a->context);
      webkit_script_message_reply_return_value(a->reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(a->reply, a->payload.c_str());
    }
    webkit_script_message_reply_unref(a->reply);
    g_object_unref(a->context);
    return G_SOURCE_REMOVE;
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_{false};
};

gboolean onBridgeMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                         gpointer data) {
  auto* endpoint = static_cast<BridgeEndpoint*>(data);
  nlohmann::json message;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    // The bridge's own script sends nothing longer; anything that is came from elsewhere.
    if (std::strlen(text) <= kMaxBridgeCallLength + kBridgeEnvelopeLength) message = nlohmann::json::parse(text, nullptr, false);
    g_free(text);
  }
  if (!message.is_object() || !message.contains("key") || message["key"] != endpoint->key ||
      !message["command"].is_string() || !message["url"].is_string()) {
    webkit_script_message_reply_return_error_message(reply, "invalid bridge call");
    return TRUE;
  }

  // Local or remote is decided by the address of the document that sent the call, as the
  // bridge's own world read it, not by the view's address: that moves to the next page as
  // soon as a navigation starts, while the old document can still post calls.
  const std::string& senderUrl = message["url"].get_ref<const std::string&>();
  commands::CallContext ctx{endpoint->windowLabel, endpoint->webviewLabel, senderUrl, hasOrigin(senderUrl, kLocalOrigin),
                            endpoint->host};

  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  // Nothing may unwind into WebKit's signal emission; a command that throws fails its call.
  try {
    // The arguments are written out again only for a call the permission set admits.
    const nlohmann::json& args = message["args"];
    endpoint->dispatcher->dispatch(ctx, message["command"].get<std::string>(), [&args] { return args.dump(); },
                                   [pending](bool ok, std::string payload) { pending->answer(ok, std::move(payload)); });
  } catch (const std::exception& e) {
    pending->answer(false, e.what());
  }
  return TRUE;
}

}  // namespace

const char* const* localOriginOnly() {
  static const std::string pattern = std::string(kLocalOrigin) + "/*";
  static const char* const list[] = {pattern.c_str(), nullptr};
  return list;
}

void installBridge(WebKitUserContentManager* manager, BridgeEndpoint* endpoint) {
  endpoint->key = bridgeKey();  // throws when the random source fails: no bridge without a key
  std::string source = kWorldScript;
  source.replace(source.find("@KEY@"), 5, endpoint->key);
  source.replace(source.find("@LIMIT@"), 7, std::to_string(kMaxBridgeCallLength));

  g_signal_connect(manager, "script-message-with-reply-received::ovrinBridge", G_CALLBACK(onBridgeMessage),
                   endpoint);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, kWorldName);
  // The bridge's world first, so its listener is in place before the page's side can call.
  WebKitUserScript* world =
      webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorldName,
                                       localOriginOnly(), nullptr);
  webkit_user_content_manager_add_script(manager, world);
  webkit_user_script_unref(world);
  WebKitUserScript* page = webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, localOriginOnly(),
                                                  nullptr);
  webkit_user_content_manager_add_script(manager, page);
  webkit_user_script_unref(page);
}

}  // namespace ovrin::platform::gtk
