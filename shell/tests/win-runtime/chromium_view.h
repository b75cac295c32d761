// The test runtime's Chromium mode, OVRIN_TEST_RUNTIME_CHROMIUM=<port>: every web view the host
// creates is a page target of a headless Chromium the test started with its DevTools endpoint
// on 127.0.0.1:<port>, and what the runtime does for a web view it does through the protocol:
//   Navigate / Reload / Stop          Page.navigate / Page.reload / Page.stopLoading
//   NavigateToString                  a data: URL document
//   navigation events                 NavigationStarting when the top document's request is
//                                     paused (a cancel fails the request), then SourceChanged and
//                                     ContentLoading on Page.frameNavigated, NavigationCompleted on
//                                     Page.loadEventFired; a same-document change raises
//                                     SourceChanged (not a new document) and HistoryChanged
//   AddScriptToExecuteOnDocumentCreated  Page.addScriptToEvaluateOnNewDocument (every frame)
//   WebResourceRequested              every request is paused (Fetch.requestPaused); one the
//                                     host's filters match is raised with its method, URI, body
//                                     and resource context; the response the host put is
//                                     Fetch.fulfillRequest, no response Fetch.continueRequest.
//                                     Service and shared workers are auto-attached: their
//                                     requests are raised with their source kind, so only a
//                                     filter with that kind (ICoreWebView2_22) sees them
//   chrome.webview                    a script of the runtime's own in every frame, posting
//                                     through a binding; only the top document's messages raise
//                                     WebMessageReceived, with that document's URL
//   PostWebMessageAsJson / AsString   a "message" event on the top document's chrome.webview
//   NewWindowRequested                a page the document opens (window.open, a link with a
//                                     target) is auto-attached paused, its requests held, and
//                                     raised with Page.windowOpen's address and features; the
//                                     web view the host puts as NewWindow then drives that
//                                     target, set up as it is once the host is done; one the
//                                     host handled without a web view is closed unloaded
//   ExecuteScript                     Runtime.evaluate in the top document
//   controller bounds                 the page's viewport
//   a renderer crash                  ProcessFailed (render process exited)
//   the browser's connection closing  ProcessFailed (browser process exited) on every web view
// The runtime's log records every call as in the scripted mode, plus "note cdp ..." lines.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "runtime.h"

namespace ovrin::testrt::chromium {

// OVRIN_TEST_RUNTIME_CHROMIUM is set (whatever its value): the runtime runs in this mode.
bool enabled();
// Connects to the browser (again after it went away). S_OK, or a failure after a log line that
// says what is wrong with the port.
HRESULT start();
// Makes the page target for a new controller's web view; done(S_OK) once it is attached and
// ready for the host, done(failure) otherwise.
void openPage(ComPtr<WebView> view, std::function<void(HRESULT)> done);

// One page target behind a web view; the web view holds it (WebView::page).
class Page {
 public:
  virtual ~Page() = default;
  virtual HRESULT navigate(const std::wstring& uri) = 0;
  virtual HRESULT navigateToString(const std::string& html) = 0;
  virtual HRESULT reload() = 0;
  virtual HRESULT stop() = 0;
  virtual HRESULT addScript(const std::string& source, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) = 0;
  virtual HRESULT executeScript(const std::string& script, ICoreWebView2ExecuteScriptCompletedHandler* done) = 0;
  // json is the message's JSON text (event.data is its value).
  virtual HRESULT postMessage(const std::string& json) = 0;
  virtual void resize(const RECT& bounds) = 0;
  virtual void close() = 0;
  virtual const std::wstring& source() const = 0;
};

}  // namespace ovrin::testrt::chromium
