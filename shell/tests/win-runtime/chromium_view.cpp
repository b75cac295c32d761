#include "chromium_view.h"

#include <shlwapi.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "cdp_client.h"
#include "event_args.h"

namespace ovrin::testrt::chromium {
namespace {

using Json = nlohmann::json;

// The binding the runtime's page script posts through, and the function it leaves for the
// runtime to raise "message" events with. Both are out of the page's reach to replace: the
// script captures the binding before any page script runs and defines the receiver read-only.
constexpr char kBinding[] = "__ovrinWebviewPost";
constexpr char kReceiver[] = "__ovrinWebviewDeliver";
constexpr char kPageScript[] = R"js((function () {
  'use strict';
  var post = globalThis.__ovrinWebviewPost;
  if (typeof post !== 'function') return;
  delete globalThis.__ovrinWebviewPost;
  var stringify = JSON.stringify;
  var target = new EventTarget();
  var webview = Object.freeze({
    postMessage: function postMessage(message) { post(stringify(message)); },
    addEventListener: target.addEventListener.bind(target),
    removeEventListener: target.removeEventListener.bind(target),
  });
  if (!globalThis.chrome) Object.defineProperty(globalThis, 'chrome', { value: {}, writable: true, configurable: true });
  Object.defineProperty(globalThis.chrome, 'webview', { value: webview, writable: false, configurable: false });
  Object.defineProperty(globalThis, '__ovrinWebviewDeliver', {
    value: function (data) { target.dispatchEvent(new MessageEvent('message', { data: data })); },
    writable: false, enumerable: false, configurable: false,
  });
})();)js";

std::string base64(const std::string& in) {
  static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], table[v & 63]};
  }
  if (i + 1 == in.size()) {
    const unsigned v = (unsigned char)in[i] << 16;
    out += {table[v >> 18], table[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], '='};
  }
  return out;
}

std::string base64Decode(const std::string& in) {
  std::string out;
  unsigned v = 0;
  int bits = 0;
  for (char c : in) {
    int d = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26 : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '+' ? 62 : c == '/' ? 63 : -1;
    if (d < 0) continue;
    v = v << 6 | unsigned(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((v >> bits) & 0xff);
    }
  }
  return out;
}

COREWEBVIEW2_WEB_RESOURCE_CONTEXT contextOf(const std::string& type) {
  static const std::map<std::string, COREWEBVIEW2_WEB_RESOURCE_CONTEXT> names = {
      {"Document", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT},
      {"Stylesheet", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET},
      {"Image", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE},
      {"Media", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA},
      {"Font", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT},
      {"Script", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT},
      {"XHR", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST},
      {"Fetch", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH},
      {"TextTrack", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_TEXT_TRACK},
      {"EventSource", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_EVENT_SOURCE},
      {"WebSocket", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_WEBSOCKET},
      {"Manifest", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MANIFEST},
      {"SignedExchange", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SIGNED_EXCHANGE},
      {"Ping", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_PING},
      {"CSPViolationReport", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_CSP_VIOLATION_REPORT},
  };
  const auto found = names.find(type);
  return found == names.end() ? COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER : found->second;
}

// ---- event arguments ---------------------------------------------------------------------------

// A message the page posted: its JSON text; TryGetWebMessageAsString only for a string.
class MessageArgs final : public Object<StubICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::wstring source, std::string json) : source_(std::move(source)), json_(std::move(json)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return outString(source_, source); }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override { return outString(wide(json_), json); }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    if (!text) return E_POINTER;
    *text = nullptr;
    const Json value = Json::parse(json_, nullptr, false);
    if (!value.is_string()) return E_INVALIDARG;
    return outString(wide(value.get<std::string>()), text);
  }

 protected:
  bool offers(REFIID iid) override { return IsEqualIID(iid, IID_ICoreWebView2WebMessageReceivedEventArgs); }

 private:
  std::wstring source_;
  std::string json_;
};

// ---- the connection and its page targets ------------------------------------------------------

class ChromiumPage;

CdpClient* gClient = nullptr;                  // the live connection; a closed one is kept until the next start
std::map<std::string, ChromiumPage*> gPages;   // by session
std::map<std::string, std::string> gWorkers;   // worker session -> its target type
// Popup sessions whose requests wait for the host's set-up: the Fetch.requestPaused events that
// came meanwhile, replayed once the popup's web view is ready for them.
std::map<std::string, std::vector<nlohmann::json>> gHeld;

int portSetting(std::string& text) {
  wchar_t value[64];
  const DWORD n = GetEnvironmentVariableW(L"OVRIN_TEST_RUNTIME_CHROMIUM", value, 64);
  text = n > 0 && n < 64 ? utf8(value) : "";
  char* end = nullptr;
  const long port = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || port <= 0 || port > 65535) return -1;
  return int(port);
}

void onEvent(const std::string& method, const Json& params, const std::string& session);
void onClosed();

class ChromiumPage final : public Page {
 public:
  ChromiumPage(WebView* view, std::string target, std::string session)
      : view_(view), target_(std::move(target)), session_(std::move(session)) {}
  ~ChromiumPage() override {
    const auto found = gPages.find(session_);
    if (found != gPages.end() && found->second == this) gPages.erase(found);
  }

  HRESULT navigate(const std::wstring& uri) override {
    if (!alive()) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    apiNavigation_ = true;
    send("Page.navigate", {{"url", utf8(uri.c_str())}});
    return S_OK;
  }
  HRESULT navigateToString(const std::string& html) override {
    if (!alive()) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    // A data: document makes no request: its navigation starts here.
    const std::string url = "data:text/html;charset=utf-8;base64," + base64(html);
    if (!starting(wide(url), false, false)) return S_OK;
    send("Page.navigate", {{"url", url}});
    return S_OK;
  }
  HRESULT reload() override {
    if (!alive()) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    apiNavigation_ = true;
    send("Page.reload", Json::object());
    return S_OK;
  }
  HRESULT stop() override {
    if (alive()) send("Page.stopLoading", Json::object());
    return S_OK;
  }
  HRESULT addScript(const std::string& source, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    if (!alive()) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> held(done);
    scripts_.push_back(source);
    send("Page.addScriptToEvaluateOnNewDocument", {{"source", source}}, [held](const Json& result, const Json& error) {
      const bool ok = result.is_object() && result.contains("identifier") && error.is_null();
      const std::wstring id = ok ? wide(result["identifier"].get<std::string>()) : L"";
      log("done", "AddScriptToExecuteOnDocumentCreated " + (ok ? utf8(id.c_str()) : "failed"));
      if (held) held->Invoke(ok ? S_OK : E_FAIL, id.c_str());
    });
    return S_OK;
  }
  HRESULT executeScript(const std::string& script, ICoreWebView2ExecuteScriptCompletedHandler* done) override {
    if (!alive()) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> held(done);
    send("Runtime.evaluate", {{"expression", script}, {"returnByValue", true}}, [held](const Json& result, const Json& error) {
      std::string json = "null";
      if (result.is_object() && result.contains("result") && result["result"].contains("value"))
        json = result["result"]["value"].dump();
      log("done", "ExecuteScript hr=0x00000000");
      if (held) held->Invoke(error.is_null() && result.is_object() ? S_OK : E_FAIL, wide(json).c_str());
    });
    return S_OK;
  }
  HRESULT postMessage(const std::string& json) override {
    if (!alive()) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    const Json value = Json::parse(json, nullptr, false);
    if (value.is_discarded()) return E_INVALIDARG;
    // Evaluated in the top document's main world, which is where the message event belongs.
    send("Runtime.evaluate",
         {{"expression", std::string("typeof ") + kReceiver + " === 'function' && " + kReceiver + "(" + value.dump() + ")"}});
    return S_OK;
  }
  void resize(const RECT& bounds) override {
    const int width = bounds.right - bounds.left, height = bounds.bottom - bounds.top;
    if (!alive() || width <= 0 || height <= 0) return;
    send("Emulation.setDeviceMetricsOverride", {{"width", width}, {"height", height}, {"deviceScaleFactor", 0}, {"mobile", false}});
  }
  void close() override {
    if (!view_) return;
    view_ = nullptr;
    gPages.erase(session_);
    if (gClient && gClient->open()) gClient->send("Target.closeTarget", {{"targetId", target_}});
  }
  const std::wstring& source() const override { return source_; }

  WebView* view() const { return view_; }
  const std::string& target() const { return target_; }

  // The protocol's events for this page's session.
  void event(const std::string& method, const Json& p) {
    if (!view_) return;
    if (method == "Fetch.requestPaused") return paused(p, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT);
    if (method == "Page.frameNavigated") return frameNavigated(p["frame"]);
    if (method == "Page.navigatedWithinDocument") {
      if (p.value("frameId", "") != target_) return;
      source_ = wide(p.value("url", ""));
      ComPtr<SourceChangedArgs> args;
      args.Attach(new SourceChangedArgs(false));
      view_->SourceChanged_.fire("same-document uri=" + utf8(source_.c_str()), self(), args.Get());
      view_->HistoryChanged_.fire("", self(), static_cast<IUnknown*>(nullptr));
      return;
    }
    if (method == "Page.loadEventFired") return loaded();
    if (method == "Page.windowOpen") return windowOpen(p);
    if (method == "Runtime.executionContextCreated") {
      const Json& c = p["context"];
      if (c.contains("auxData") && c["auxData"].value("isDefault", false))
        contexts_[c["id"].get<int>()] = c["auxData"].value("frameId", "");
      return;
    }
    if (method == "Runtime.executionContextDestroyed") {
      contexts_.erase(p.value("executionContextId", 0));
      return;
    }
    if (method == "Runtime.executionContextsCleared") {
      contexts_.clear();
      return;
    }
    if (method == "Runtime.bindingCalled" && p.value("name", "") == kBinding) return message(p);
    if (method == "Inspector.targetCrashed") {
      log("note", "cdp renderer crashed target=" + target_);
      // The interception does not outlive the renderer: on again before the host reloads, so
      // the next document's requests still come to the hook.
      send("Fetch.enable", {{"patterns", Json::array({{{"urlPattern", "*"}}})}});
      view_->processFailed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED);
      return;
    }
  }

  // A request paused in this page or in a worker of its profile.
  void paused(const Json& p, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kind, const std::string& session = {}) {
    const std::string id = p.value("requestId", "");
    const Json& r = p["request"];
    const std::string url = r.value("url", "") + r.value("urlFragment", "");
    const std::string type = p.value("resourceType", "Other");
    const std::string on = session.empty() ? session_ : session;
    const bool topDocument = session.empty() && type == "Document" && p.value("frameId", "") == target_;
    if (topDocument) {
      const bool redirected = p.contains("redirectedRequestId");
      if (!starting(wide(url), !apiNavigation_, redirected)) {
        gClient->send("Fetch.failRequest", {{"requestId", id}, {"errorReason", "Aborted"}}, on);
        return;
      }
      apiNavigation_ = false;
    }
    const auto context = contextOf(type);
    const std::wstring uri = wide(url);
    if (!view_->hasFilterFor(uri, context, kind) || view_->WebResourceRequested_.size() == 0) {
      gClient->send("Fetch.continueRequest", {{"requestId", id}}, on);
      return;
    }
    std::string body;
    if (r.contains("postDataEntries"))
      for (const Json& entry : r["postDataEntries"]) body += base64Decode(entry.value("bytes", ""));
    else if (r.contains("postData"))
      body = r["postData"].get<std::string>();
    ComPtr<Request> request;
    request.Attach(new Request(uri, wide(r.value("method", "GET")), body));
    ComPtr<ResourceRequestedArgs> args;
    args.Attach(new ResourceRequestedArgs(request, context, kind));
    ChromiumPage* page = this;
    const std::string pageSession = session_;
    args->done = [page, pageSession, id, on, topDocument](ICoreWebView2WebResourceResponse* response) {
      if (!gClient) return;
      if (!response) {
        gClient->send("Fetch.continueRequest", {{"requestId", id}}, on);
        return;
      }
      const Answer a = responseAnswer(response);
      Json headers = Json::array();
      size_t at = 0;
      while (at < a.headers.size()) {
        size_t end = a.headers.find("\r\n", at);
        if (end == std::string::npos) end = a.headers.size();
        const std::string line = a.headers.substr(at, end - at);
        at = end + 2;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        size_t value = colon + 1;
        while (value < line.size() && line[value] == ' ') ++value;
        headers.push_back({{"name", line.substr(0, colon)}, {"value", line.substr(value)}});
      }
      Json fulfil = {{"requestId", id}, {"responseCode", a.status}, {"responseHeaders", headers}, {"body", base64(a.body)}};
      if (!a.reason.empty()) fulfil["responsePhrase"] = a.reason;
      gClient->send("Fetch.fulfillRequest", fulfil, on);
      if (topDocument && gPages.count(pageSession)) page->status_ = a.status;
    };
    view_->WebResourceRequested_.fire("uri=" + url + " context=" + std::to_string(int(context)) +
                                          " source=" + std::to_string(int(kind)) + " method=" + r.value("method", "GET"),
                                      self(), args.Get());
    if (!args->deferred()) args->finish();
  }

  // The host's scripts added to this page, in order: a popup's target takes them over.
  const std::vector<std::string>& scripts() const { return scripts_; }
  void adoptScripts(std::vector<std::string> scripts) { scripts_ = std::move(scripts); }

  // A new window this page's document opened: its target, auto-attached and paused before
  // anything of it loads, is raised as NewWindowRequested on this web view, with the address
  // and features Page.windowOpen gave just before. It runs only once the host decided.
  void popupAttached(const std::string& target, const std::string& session) {
    Opening o{L"about:blank", L"", false, 0, 0};
    if (!openings_.empty()) {
      o = std::move(openings_.front());
      openings_.pop_front();
    }
    log("note", "cdp popup target=" + target + " opener=" + target_ + " uri=" + utf8(o.uri.c_str()) +
                    (o.width ? " size=" + std::to_string(o.width) + "x" + std::to_string(o.height) : ""));
    view_->newWindow(o.uri, o.user, o.name, o.width, o.height,
                     [target, session](WebView* into, bool handled) { popupDecided(target, session, into, handled); });
  }

 private:
  struct Opening {
    std::wstring uri, name;
    bool user;
    UINT32 width, height;  // both 0 unless the features gave both
  };

  // Page.windowOpen: comes on the opener's session before the new target is attached.
  void windowOpen(const Json& p) {
    Opening o{wide(p.value("url", "")), wide(p.value("windowName", "")), p.value("userGesture", false), 0, 0};
    if (o.name == L"_blank") o.name.clear();
    UINT32 width = 0, height = 0;
    if (p.contains("windowFeatures") && p["windowFeatures"].is_array())
      for (const Json& f : p["windowFeatures"]) {
        const std::string feature = f.is_string() ? f.get<std::string>() : "";
        const size_t eq = feature.find('=');
        if (eq == std::string::npos) continue;
        const unsigned long value = std::strtoul(feature.c_str() + eq + 1, nullptr, 10);
        if (feature.compare(0, eq, "width") == 0) width = UINT32(value);
        if (feature.compare(0, eq, "height") == 0) height = UINT32(value);
      }
    if (width > 0 && height > 0) o.width = width, o.height = height;
    openings_.push_back(std::move(o));
  }

  static void popupDecided(const std::string& target, const std::string& session, WebView* into, bool handled);

  bool alive() const { return view_ && gClient && gClient->open(); }
  ICoreWebView2* self() const { return static_cast<ICoreWebView2*>(view_); }
  void send(const std::string& method, Json params, CdpClient::Reply reply = {}) {
    gClient->send(method, std::move(params), session_, std::move(reply));
  }

  // NavigationStarting for the top document; false when the host cancelled it.
  bool starting(const std::wstring& uri, bool user, bool redirected) {
    const std::uint64_t id = ++navigation_;
    ComPtr<NavigationStartingArgs> args;
    args.Attach(new NavigationStartingArgs(uri, user, id, redirected));
    view_->NavigationStarting_.fire("uri=" + utf8(uri.c_str()) + (user ? " user" : "") + (redirected ? " redirected" : ""),
                                    self(), args.Get());
    if (!view_) return false;  // closed by a handler
    if (args->cancelled()) {
      log("note", "navigation cancelled uri=" + utf8(uri.c_str()));
      ComPtr<NavigationCompletedArgs> done;
      done.Attach(new NavigationCompletedArgs(false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, id, 0));
      view_->NavigationCompleted_.fire("cancelled", self(), done.Get());
      return false;
    }
    status_ = 0;
    return true;
  }

  void frameNavigated(const Json& frame) {
    if (frame.contains("parentId") || frame.value("id", "") != target_) return;
    const bool error = frame.contains("unreachableUrl");
    source_ = wide(error ? frame["unreachableUrl"].get<std::string>() : frame.value("url", "") + frame.value("urlFragment", ""));
    documentOpen_ = true;
    errorPage_ = error;
    log("note", "cdp document " + utf8(source_.c_str()) + (error ? " error-page" : "") + " status=" + std::to_string(status_));
    ComPtr<SourceChangedArgs> changed;
    changed.Attach(new SourceChangedArgs(true));
    view_->SourceChanged_.fire("", self(), changed.Get());
    if (!view_) return;
    ComPtr<ContentLoadingArgs> loading;
    loading.Attach(new ContentLoadingArgs(navigation_, error));
    view_->ContentLoading_.fire(error ? "error-page" : "", self(), loading.Get());
  }

  void loaded() {
    if (!documentOpen_) return;
    documentOpen_ = false;
    const bool ok = !errorPage_ && (status_ == 0 || status_ < 400);
    ComPtr<NavigationCompletedArgs> done;
    done.Attach(new NavigationCompletedArgs(ok, ok ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN : COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT,
                                  navigation_, status_));
    view_->NavigationCompleted_.fire(ok ? "success" : "failed", self(), done.Get());
  }

  // chrome.webview.postMessage: raised only for the top document, with its URL.
  void message(const Json& p) {
    const auto frame = contexts_.find(p.value("executionContextId", 0));
    if (frame == contexts_.end() || frame->second != target_) {
      log("note", "cdp web message from a frame dropped");
      return;
    }
    ComPtr<MessageArgs> args;
    args.Attach(new MessageArgs(source_, p.value("payload", "null")));
    view_->WebMessageReceived_.fire("source=" + utf8(source_.c_str()), self(), args.Get());
  }

  WebView* view_;  // null once closed; the web view holds this page
  std::string target_, session_;
  std::wstring source_;
  std::map<int, std::string> contexts_;  // default execution contexts -> their frame
  std::uint64_t navigation_ = 0;
  int status_ = 0;
  bool apiNavigation_ = false;  // the next top-level request comes from Navigate or Reload
  bool documentOpen_ = false;
  bool errorPage_ = false;
  std::vector<std::string> scripts_;
  std::deque<Opening> openings_;
};

Json interceptAll() { return {{"patterns", Json::array({{{"urlPattern", "*"}}})}}; }

// Everything a web view's page target gets before it loads anything: the page events, the
// runtime's chrome.webview script and binding, the host's scripts, the view's size and (unless
// it is on already) the request interception the hook is served from. done gets the answer to
// the last command: Fetch.enable, or the last script's, which a target still paused gives only
// once it runs.
void prepare(ChromiumPage& page, WebView* view, const std::string& session, bool intercept, std::function<void(bool)> done) {
  for (const char* domain : {"Page.enable", "Runtime.enable", "Inspector.enable"})
    gClient->send(domain, Json::object(), session);
  gClient->send("Runtime.addBinding", {{"name", kBinding}}, session);
  std::vector<std::string> scripts{kPageScript};
  scripts.insert(scripts.end(), page.scripts().begin(), page.scripts().end());
  RECT bounds{};
  view->controller()->get_Bounds(&bounds);
  page.resize(bounds);
  auto answered = [done](const Json& result, const Json& failure) { done(result.is_object() && failure.is_null()); };
  for (size_t i = 0; i < scripts.size(); ++i)
    gClient->send("Page.addScriptToEvaluateOnNewDocument", {{"source", scripts[i]}}, session,
                  !intercept && i + 1 == scripts.size() ? CdpClient::Reply(answered) : CdpClient::Reply());
  if (intercept) gClient->send("Fetch.enable", interceptAll(), session, answered);
}

// What the host chose for a popup target (the deferral completed, or the handler returned).
//   - A web view of its own as NewWindow: the target becomes that web view's page, in place of
//     the blank one made with its controller, and gets the view's set-up as it is now, and only
//     then runs. NewWindow's remarks: "Other methods which should affect the new web contents
//     like WebResourceRequested have to be called after setting NewWindow." put_NewWindow has
//     already dropped the filters and handlers added before it (WebView::becomeNewWindow), so
//     the hook this target's requests meet is the one added after; scripts the host added (and
//     saw completed) before put_NewWindow are replayed into the target.
//   - Handled without a web view (an address for the system's handler, or one refused): the
//     target is closed while still paused, so it never loads.
//   - Neither: the browser's own popup, which loads without the host's hook.
void ChromiumPage::popupDecided(const std::string& target, const std::string& session, WebView* into, bool handled) {
  if (!gClient || !gClient->open()) return;
  auto blank = into ? std::static_pointer_cast<ChromiumPage>(into->page) : nullptr;
  // Closed unloaded: its requests stay held and are dropped with it. It runs first: an opener
  // whose window.open waits for the new window would otherwise wait for good.
  auto closeUnloaded = [&] {
    gHeld.erase(session);
    gClient->send("Runtime.runIfWaitingForDebugger", Json::object(), session);
    gClient->send("Target.closeTarget", {{"targetId", target}});
  };
  if (into && (into->closed() || !blank || !blank->view())) {
    log("note", "cdp popup target=" + target + " closed: its web view is gone");
    return closeUnloaded();
  }
  if (!into) {
    if (handled) {
      log("note", "cdp popup target=" + target + " closed (handled by the host)");
      closeUnloaded();
    } else {
      log("note", "cdp popup target=" + target + " left to the browser");
      for (const Json& p : gHeld[session]) gClient->send("Fetch.continueRequest", {{"requestId", p.value("requestId", "")}}, session);
      gHeld.erase(session);
      gClient->send("Fetch.disable", Json::object(), session);
      gClient->send("Runtime.runIfWaitingForDebugger", Json::object(), session);
      gClient->send("Target.detachFromTarget", {{"sessionId", session}});
    }
    return;
  }
  auto page = std::make_shared<ChromiumPage>(into, target, session);
  page->adoptScripts(blank->scripts());
  gPages[session] = page.get();
  into->page = page;
  blank->close();  // the blank target made with the controller
  log("note", "cdp popup target=" + target + " is the host's web view (" + std::to_string(page->scripts().size()) +
                  " scripts replayed)");
  // The set-up goes first on the session; the requests held so far then go to the hook, and
  // the document among them cannot commit before the scripts are in place. (Nothing waits for
  // the scripts' answers: a popup with a renderer of its own has none until its document
  // commits.)
  prepare(*page, into, session, false, [target](bool ok) {
    if (!ok) log("note", "cdp popup target=" + target + " scripts not added");
  });
  gClient->send("Runtime.runIfWaitingForDebugger", Json::object(), session);
  auto held = gHeld.find(session);
  if (held == gHeld.end()) return;
  std::vector<Json> paused = std::move(held->second);
  gHeld.erase(held);
  // Held requests mean the popup ran before this set-up: another DevTools client let it. Its
  // document still waited here, but Chromium was seen not to run the scripts added now in a
  // popup that shares its opener's renderer, so such a popup may lack the host's scripts.
  if (!paused.empty())
    log("note", "cdp popup target=" + target + " started before the host's set-up; " + std::to_string(paused.size()) +
                    " held requests to the hook");
  for (const Json& p : paused) {
    const auto found = gPages.find(session);
    if (found == gPages.end()) break;  // closed by a handler
    found->second->event("Fetch.requestPaused", p);
  }
}

// A worker's request is raised on the first open web view (they share one profile).
void workerPaused(const Json& p, const std::string& session) {
  const std::string type = gWorkers[session];
  const auto kind = type == "service_worker" ? COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SERVICE_WORKER
                                             : COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SHARED_WORKER;
  for (auto& [s, page] : gPages)
    if (page->view()) return page->paused(p, kind, session);
  gClient->send("Fetch.continueRequest", {{"requestId", p.value("requestId", "")}}, session);
}

void onEvent(const std::string& method, const Json& params, const std::string& session) {
  if (method == "Target.attachedToTarget") {
    // Auto-attached: a page or a worker of the profile (paused until it is set up here).
    const Json& info = params["targetInfo"];
    const std::string child = params.value("sessionId", "");
    const std::string type = info.value("type", "");
    if (type == "page") {
      // Not paused: the session openPage asked for itself.
      if (!params.value("waitingForDebugger", false)) return;
      const std::string opener = info.value("openerId", "");
      if (!opener.empty())
        for (auto& [s, page] : gPages)
          if (page->view() && page->target() == opener) {
            // Its requests are held from now on. Waiting for the debugger alone does not keep
            // it from loading: another DevTools client of the browser (a test driver) may let
            // it run, and a popup that shares its opener's renderer then starts at once.
            gHeld[child];
            gClient->send("Fetch.enable", interceptAll(), child);
            return page->popupAttached(info.value("targetId", ""), child);
          }
      // A page the runtime made itself (openPage drives it through a session of its own), or
      // one none of its web views opened: it runs as it is, without this session.
      gClient->send("Runtime.runIfWaitingForDebugger", Json::object(), child);
      gClient->send("Target.detachFromTarget", {{"sessionId", child}});
      return;
    }
    if (type == "service_worker" || type == "shared_worker") {
      gWorkers[child] = type;
      log("note", "cdp worker attached type=" + type + " url=" + info.value("url", ""));
      gClient->send("Fetch.enable", {{"patterns", Json::array({{{"urlPattern", "*"}}})}}, child,
                    [type](const Json&, const Json& error) {
                      if (!error.is_null()) log("note", "cdp worker Fetch.enable failed type=" + type + " " + error.dump());
                    });
    }
    gClient->send("Runtime.runIfWaitingForDebugger", Json::object(), child);
    return;
  }
  if (method == "Target.detachedFromTarget") {
    gHeld.erase(params.value("sessionId", ""));
    if (gWorkers.erase(params.value("sessionId", ""))) log("note", "cdp worker detached");
    return;
  }
  if (method == "Fetch.requestPaused") {
    const auto held = gHeld.find(session);
    if (held != gHeld.end()) {
      held->second.push_back(params);
      return;
    }
  }
  if (gWorkers.count(session)) {
    if (method == "Fetch.requestPaused") return workerPaused(params, session);
    log("note", "cdp worker event " + method);
    return;
  }
  const auto page = gPages.find(session);
  if (page != gPages.end()) page->second->event(method, params);
}

// The browser is gone: every environment hears of it through its web views.
void onClosed() {
  std::set<Environment*> environments;
  for (auto& [session, page] : gPages)
    if (page->view() && page->view()->controller()) environments.insert(page->view()->controller()->environment());
  gPages.clear();
  gWorkers.clear();
  gHeld.clear();
  for (Environment* environment : environments) environment->browserProcessExited();
}

}  // namespace

bool enabled() {
  wchar_t value[8];
  return GetEnvironmentVariableW(L"OVRIN_TEST_RUNTIME_CHROMIUM", value, 8) > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

HRESULT start() {
  if (gClient && gClient->open()) return S_OK;
  std::string text;
  const int port = portSetting(text);
  if (port < 0) {
    log("note", "cdp refused: OVRIN_TEST_RUNTIME_CHROMIUM=\"" + text + "\" is not a port (1-65535)");
    return E_INVALIDARG;
  }
  std::string error;
  auto client = CdpClient::connect(port, error);
  if (!client) {
    log("note", "cdp refused: " + error);
    return HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED);
  }
  log("note", "cdp connected port=" + std::to_string(port) + " browser=" + client->browserVersion());
  client->onEvent(onEvent);
  client->onClosed(onClosed);
  gClient = client.release();  // lives as long as the process (its socket thread with it)
  // Workers of the profile come to the runtime paused, so their requests can be routed; so do
  // new pages, so that a web view's popup loads nothing before the host has set it up.
  gClient->send("Target.setAutoAttach",
                {{"autoAttach", true},
                 {"waitForDebuggerOnStart", true},
                 {"flatten", true},
                 {"filter", Json::array({{{"type", "page"}, {"exclude", false}},
                                         {{"type", "service_worker"}, {"exclude", false}},
                                         {{"type", "shared_worker"}, {"exclude", false}}})}});
  return S_OK;
}

void openPage(ComPtr<WebView> view, std::function<void(HRESULT)> done) {
  if (!gClient || !gClient->open()) return done(HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
  gClient->send("Target.createTarget", {{"url", "about:blank"}}, {}, [view, done](const Json& created, const Json& error) {
    if (!created.is_object() || !created.contains("targetId")) {
      log("note", "cdp createTarget failed " + error.dump());
      return done(E_FAIL);
    }
    const std::string target = created["targetId"].get<std::string>();
    gClient->send("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, {},
                  [view, done, target](const Json& attached, const Json&) {
                    if (!attached.is_object() || !attached.contains("sessionId")) return done(E_FAIL);
                    const std::string session = attached["sessionId"].get<std::string>();
                    auto page = std::make_shared<ChromiumPage>(view.Get(), target, session);
                    gPages[session] = page.get();
                    view->page = page;
                    log("note", "cdp page target=" + target);
                    prepare(*page, view.Get(), session, true, [done](bool ok) { done(ok ? S_OK : E_FAIL); });
                  });
  });
}

}  // namespace ovrin::testrt::chromium
