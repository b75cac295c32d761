// The objects of the test runtime: an environment, its controller and web view, the settings
// and the event arguments the host receives. Each derives from the generated Stub<Interface>,
// which answers every method it does not override with E_NOTIMPL (logged as "todo").
//
// What the runtime does of its own, as WebView2's reference describes the real one:
//   - completions and events are posted to the UI thread, never called inside the host's call;
//   - every handler is held (AddRef) for its call and released afterwards;
//   - a navigation raises NavigationStarting, asks the request hook for the document when a
//     filter matches it, then SourceChanged, ContentLoading, NavigationCompleted;
//   - the scripts of AddScriptToExecuteOnDocumentCreated are ready only once their completion
//     has been delivered; a document that starts before that is logged.
// Where Microsoft's reference states a rule the host must keep, the runtime keeps it as the real
// one would, with the sentence quoted beside the code: a popup's request hook added before
// put_NewWindow does not apply to it, the plain request filter does not see workers or
// cross-origin frames, a frame's postMessage never reaches the web view's WebMessageReceived, a
// renderer exit leaves the runtime's error page, the browser process's exit closes every web view
// of its environment, and a new environment then takes a while.
// The scenario (scenario.cpp) decides what fails and what the "page" does after it loaded.
#pragma once

#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "stub_log.h"
#include "webview2_stubs.h"

namespace ovrin::testrt {

using Microsoft::WRL::ComPtr;

// Reference counting and QueryInterface over a list of interface ids, for a class derived
// from one Stub (all the ids of a version chain answer the same pointer).
template <class Base>
class Object : public Base {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) || offers(iid)) {
      *out = static_cast<Base*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  virtual ~Object() = default;

 protected:
  virtual bool offers(REFIID iid) = 0;

 private:
  std::atomic<ULONG> refs_{1};
};

// An event's handlers, called in the order they were added, each held for its call.
template <class Handler>
class Event {
 public:
  explicit Event(const char* name) : name_(name) {}
  HRESULT add(Handler* handler, EventRegistrationToken* token);
  HRESULT remove(EventRegistrationToken token);
  size_t size() const { return handlers_.size(); }
  void clear() { handlers_.clear(); }
  template <class... Args>
  void fire(const std::string& detail, Args... args);

 private:
  const char* name_;
  std::int64_t next_ = 1;
  std::map<std::int64_t, ComPtr<Handler>> handlers_;
};

// Each handler is taken out of the list for its call (held by the copy) and called with the
// list as it is then, so one that removes itself or another during the call is safe.
template <class Handler>
template <class... Args>
void Event<Handler>::fire(const std::string& detail, Args... args) {
  log("event", std::string(name_) + (detail.empty() ? "" : " " + detail) + " handlers=" + std::to_string(handlers_.size()));
  std::vector<ComPtr<Handler>> now;
  for (auto& [token, handler] : handlers_) now.push_back(handler);
  HRESULT last = S_OK;
  for (ComPtr<Handler>& handler : now) {
    handler->AddRef();
    const HRESULT hr = handler->Invoke(args...);
    handler->Release();
    if (FAILED(hr)) last = hr;
  }
  log("event", std::string("handled ") + name_ + " hr=" + hex(last));
}

class WebView;
class Controller;
namespace chromium {
class Page;
}

// How long a new environment takes to come up: a while once a browser process of this user
// data folder has exited, since its processes have to end and release the folder first.
unsigned newEnvironmentDelayMs();

class Environment final : public Object<StubICoreWebView2Environment10> {
 public:
  explicit Environment(std::wstring userDataFolder);
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND parent,
                                                         ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int statusCode, LPCWSTR reasonPhrase,
                                                      LPCWSTR headers, ICoreWebView2WebResourceResponse** response) override;
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override;
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler* handler,
                                                           EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* handler,
                                                     EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** options) override;
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerWithOptions(
      HWND parent, ICoreWebView2ControllerOptions* options,
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;

  // The browser process is gone: ProcessFailed on every web view of the environment, each of
  // them closed, then BrowserProcessExited.
  void browserProcessExited();
  bool exited() const { return exited_; }
  // The first controller made in this environment: the main window's (later ones are popups).
  Controller* mainController() { return controllers_.empty() ? nullptr : controllers_.front().Get(); }

 protected:
  bool offers(REFIID iid) override;

 private:
  HRESULT createController(HWND parent, bool privateMode, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler);
  std::wstring userDataFolder_;
  Event<ICoreWebView2NewBrowserVersionAvailableEventHandler> newVersion_{"NewBrowserVersionAvailable"};
  Event<ICoreWebView2BrowserProcessExitedEventHandler> browserExited_{"BrowserProcessExited"};
  std::vector<ComPtr<Controller>> controllers_;
  bool exited_ = false;
};

class Settings final : public Object<StubICoreWebView2Settings9> {
 public:
  HRESULT putBool(const char* name, BOOL value) override;
  HRESULT getBool(const char* name, BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR userAgent) override;
  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* userAgent) override;
  // The web view was handed to the runtime as a popup: changes from now on come too late.
  bool afterNewWindow = false;

 protected:
  bool offers(REFIID iid) override;

 private:
  std::map<std::string, BOOL> values_;
};

class Controller final : public Object<StubICoreWebView2Controller4> {
 public:
  Controller(Environment* environment, HWND parent, bool popup);
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override;
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override;
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override;
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override;
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* factor) override;
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double factor) override;
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double factor) override;
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override;
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler* handler,
                                                   EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler* handler, EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler* handler, EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* handler,
                                                      EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override;
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override;
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override;
  HRESULT STDMETHODCALLTYPE Close() override;
  // The runtime closes it by itself (its browser process is gone).
  void closeByRuntime();
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) override;
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) override;
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override;
  HRESULT STDMETHODCALLTYPE get_RasterizationScale(double* scale) override;
  HRESULT STDMETHODCALLTYPE put_RasterizationScale(double scale) override;
  HRESULT STDMETHODCALLTYPE get_ShouldDetectMonitorScaleChanges(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_ShouldDetectMonitorScaleChanges(BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_BoundsMode(COREWEBVIEW2_BOUNDS_MODE* mode) override;
  HRESULT STDMETHODCALLTYPE put_BoundsMode(COREWEBVIEW2_BOUNDS_MODE mode) override;
  HRESULT STDMETHODCALLTYPE get_AllowExternalDrop(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL value) override;

  HWND parent() const { return parent_; }
  HWND view() const { return view_; }  // the child window that stands for the page
  bool visible() const { return visible_; }
  bool closed() const { return closed_; }
  WebView* webview() { return webview_.Get(); }
  Environment* environment() { return environment_; }
  RECT bounds() const { return bounds_; }

 protected:
  bool offers(REFIID iid) override;

 private:
  Environment* environment_;  // the environment outlives its controller (it holds it)
  HWND parent_;
  HWND view_ = nullptr;
  bool visible_ = true;
  bool closed_ = false;
  bool allowExternalDrop_ = true;
  RECT bounds_{};
  double zoom_ = 1.0;
  ComPtr<WebView> webview_;
  Event<ICoreWebView2MoveFocusRequestedEventHandler> moveFocusRequested_{"MoveFocusRequested"};
  Event<ICoreWebView2FocusChangedEventHandler> gotFocus_{"GotFocus"};
  Event<ICoreWebView2FocusChangedEventHandler> lostFocus_{"LostFocus"};
  Event<ICoreWebView2AcceleratorKeyPressedEventHandler> acceleratorKey_{"AcceleratorKeyPressed"};
};

// The response the host handed back for a request, as the runtime received it.
struct Answer {
  bool answered = false;
  int status = 0;
  std::string reason;
  std::string headers;  // the header block as given ("Name: value" lines, CR LF between)
  std::string body;
};

// The response the host put, as the runtime sends it to the page.
Answer responseAnswer(ICoreWebView2WebResourceResponse* response);

class WebView final : public Object<StubICoreWebView2_22> {
 public:
  WebView(Environment* environment, Controller* controller, bool popup);
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override;
  HRESULT STDMETHODCALLTYPE Reload() override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override;
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override;
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override;
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override;
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* pid) override;
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override;
  HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment** environment) override;
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override;
  HRESULT STDMETHODCALLTYPE get_Profile(ICoreWebView2Profile** profile) override;

#define OVRIN_TESTRT_EVENT(Name, Handler)                                                                  \
  HRESULT STDMETHODCALLTYPE add_##Name(Handler* handler, EventRegistrationToken* token) override {           \
    log("call", "ICoreWebView2.add_" #Name);                                                                 \
    return Name##_.add(handler, token);                                                                      \
  }                                                                                                          \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override {                          \
    log("call", "ICoreWebView2.remove_" #Name);                                                              \
    return Name##_.remove(token);                                                                            \
  }                                                                                                          \
  Event<Handler> Name##_{#Name};
  OVRIN_TESTRT_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  OVRIN_TESTRT_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler)
  OVRIN_TESTRT_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler)
  OVRIN_TESTRT_EVENT(HistoryChanged, ICoreWebView2HistoryChangedEventHandler)
  OVRIN_TESTRT_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  OVRIN_TESTRT_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  OVRIN_TESTRT_EVENT(FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  OVRIN_TESTRT_EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler)
  OVRIN_TESTRT_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler)
  OVRIN_TESTRT_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler)
  OVRIN_TESTRT_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler)
  OVRIN_TESTRT_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler)
  OVRIN_TESTRT_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler)
  OVRIN_TESTRT_EVENT(ContainsFullScreenElementChanged, ICoreWebView2ContainsFullScreenElementChangedEventHandler)
  OVRIN_TESTRT_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler)
  OVRIN_TESTRT_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler)
  OVRIN_TESTRT_EVENT(DOMContentLoaded, ICoreWebView2DOMContentLoadedEventHandler)
  OVRIN_TESTRT_EVENT(FrameCreated, ICoreWebView2FrameCreatedEventHandler)
  OVRIN_TESTRT_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler)
#undef OVRIN_TESTRT_EVENT

  // What the page does, driven by the scenario.
  // A navigation of the top document (a link, a script, the runtime's own reload).
  void navigate(const std::wstring& uri, bool userInitiated, bool reload = false);
  // A request the page makes to uri; done gets the host's answer (answered false when the
  // hook was not asked or the host left the request to the network). crossOriginFrame: made by
  // a frame of another origin than the top document's.
  void request(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
               COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS source, std::function<void(const Answer&)> done,
               bool crossOriginFrame = false);
  void processFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind, COREWEBVIEW2_PROCESS_FAILED_REASON reason);
  // chrome.webview.postMessage(text) from the top document at source.
  void webMessage(const std::wstring& source, const std::wstring& text);
  // chrome.webview.postMessage(text) from a frame of the page, at source.
  void frameMessage(const std::wstring& source, const std::wstring& text);
  // window.open(uri) or a link with a target: NewWindowRequested, then what the host chose.
  // width and height: the window features' size, when the page gave one (else 0).
  // decided, when given, does what the host chose instead of the scripted page (the Chromium
  // mode's popup target): into is the web view the host put as NewWindow (its request hook as
  // it stands once the host is done), or null; handled is the host's Handled.
  using NewWindowDecided = std::function<void(WebView* into, bool handled)>;
  void newWindow(const std::wstring& uri, bool userInitiated, const std::wstring& name, UINT32 width = 0,
                 UINT32 height = 0, NewWindowDecided decided = {});
  // The host set this web view as a popup's NewWindow (ICoreWebView2NewWindowRequestedEventArgs).
  void becomeNewWindow();
  bool awaitingNewWindow() const { return awaitingNewWindow_; }
  Environment* environment() { return environment_; }
  // The bridge key sealed into the bridge script the host added, or "" when none was.
  const std::string& bridgeKey() const { return bridgeKey_; }
  const std::wstring& source() const { return source_; }
  Controller* controller() { return controller_; }
  unsigned documents() const { return documents_; }
  bool hasFilterFor(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS source, bool crossOriginFrame = false) const;
  void close() { closed_ = true; }
  bool closed() const { return closed_; }
  // In the Chromium mode (chromium_view.h) the page target that does what this web view is asked.
  std::shared_ptr<chromium::Page> page;

 protected:
  bool offers(REFIID iid) override;

 private:
  struct Filter {
    std::wstring uri;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds;
    bool plain;  // AddWebResourceRequestedFilter, without source kinds
  };
  enum class Load { Request, String, ErrorPage };
  void loadDocument(const std::wstring& uri, std::uint64_t navigation, Load load);

  Environment* environment_;
  Controller* controller_;  // the controller owns this web view
  ComPtr<Settings> settings_;
  std::vector<Filter> filters_;
  std::wstring source_;
  std::string bridgeKey_;
  bool awaitingNewWindow_ = false;  // a popup's web view, not yet handed to the runtime as NewWindow
  bool scriptsLost_ = false;       // scripts not completed when it was: they never run in it
  unsigned scriptsPending_ = 0;
  unsigned scriptsAdded_ = 0;
  unsigned documents_ = 0;
  std::uint64_t navigation_ = 0;
  bool closed_ = false;
};

}  // namespace ovrin::testrt
