#include "platform/gtk/bridge.h"

#include <sys/random.h>

#include <atomic>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>

#include "platform/local_url.h"
#include "platform/shell.h"

namespace ovrin::platform::gtk {
namespace {

constexpr char kHandlerName[] = "ovrinBridge";

// The page side. Everything it relies on is captured before any page script runs, so a page
// that later replaces JSON.stringify or window.webkit cannot redirect calls. The key and the
// document's own address stay inside the closure: a frame without this script (iframes get
// none) cannot forge a call that passes for the top-level page.
constexpr char kBridgeScript[] = R"js((function () {
  'use strict';
  var handler = window.webkit.messageHandlers.ovrinBridge;
  var post = handler.postMessage.bind(handler);
  var stringify = JSON.stringify;
  var key = '@KEY@';
  var documentUrl = String(window.location.href);
  var internals = Object.freeze({
    invoke: function invoke(command, args) {
      var message;
      try {
        message = stringify({ key: key, url: documentUrl, command: String(command),
                              args: args === undefined ? {} : args });
      } catch (e) {
        return Promise.reject(e);
      }
      return post(message);
    },
  });
  Object.defineProperty(window, '__OVRIN_INTERNALS__', {
    value: internals, writable: false, enumerable: false, configurable: false,
  });
})();)js";

std::string randomKey() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key += hex[b >> 4];
    key += hex[b & 15];
  }
  return key;
}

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
    message = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    g_free(text);
  }
  if (!message.is_object() || !message.contains("key") || message["key"] != endpoint->key ||
      !message["command"].is_string() || !message["url"].is_string()) {
    webkit_script_message_reply_return_error_message(reply, "invalid bridge call");
    return TRUE;
  }

  const char* uri = webkit_web_view_get_uri(endpoint->webview);
  std::string pageUrl = uri ? uri : "";
  // Local only when both the document that sent the call and the page the view shows now are
  // on the local origin: the view's address moves as soon as a navigation starts, before the
  // old page is gone.
  bool localPage = hasOrigin(pageUrl, kLocalOrigin) &&
                   hasOrigin(message["url"].get_ref<const std::string&>(), kLocalOrigin);
  commands::CallContext ctx{endpoint->windowLabel, endpoint->webviewLabel, pageUrl, localPage, endpoint->host};

  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  // Nothing may unwind into WebKit's signal emission; a command that throws fails its call.
  try {
    endpoint->dispatcher->dispatch(ctx, message["command"].get<std::string>(), message["args"].dump(),
                                   [pending](bool ok, std::string payload) { pending->answer(ok, std::move(payload)); });
  } catch (const std::exception& e) {
    pending->answer(false, e.what());
  }
  return TRUE;
}

}  // namespace

void installBridge(WebKitUserContentManager* manager, BridgeEndpoint* endpoint) {
  endpoint->key = randomKey();
  std::string source = kBridgeScript;
  source.replace(source.find("@KEY@"), 5, endpoint->key);

  g_signal_connect(manager, "script-message-with-reply-received::ovrinBridge", G_CALLBACK(onBridgeMessage),
                   endpoint);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, nullptr);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace ovrin::platform::gtk
