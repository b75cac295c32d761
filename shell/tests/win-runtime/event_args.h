// The event arguments both of the test runtime's modes hand the host: the scripted page
// (runtime.cpp) and the Chromium page targets (chromium_view.cpp) raise the same navigation and
// request events with the same objects, so the host meets one behaviour in either.
#pragma once

#include <shlwapi.h>

#include <cstdint>
#include <functional>
#include <string>

#include "runtime.h"

namespace ovrin::testrt {

// An event's deferral: Complete posts what the event waits for, once.
class Deferral final : public Object<StubICoreWebView2Deferral> {
 public:
  // The pointer in what is kept, not copied, so it has to outlive the deferral; a string literal
  // does.
  Deferral(const char* what, std::function<void()> done) : what_(what), done_(std::move(done)) {}
  HRESULT STDMETHODCALLTYPE Complete() override {
    log("call", std::string("ICoreWebView2Deferral.Complete (") + what_ + ")");
    // Reached by a second Complete, or when the deferral was built with an empty function: the
    // call is logged, but nothing is posted.
    if (!done_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    // Emptied before the post, so the deferral counts as spent from here on. The explicit null is
    // needed because a moved-from std::function is not guaranteed to be empty, and the check above
    // relies on that.
    auto done = std::move(done_);
    done_ = nullptr;
    post(std::move(done));
    return S_OK;
  }

 protected:
  bool offers(REFIID iid) override { return IsEqualIID(iid, IID_ICoreWebView2Deferral); }

 private:
  const char* what_;
  std::function<void()> done_;
};

// A request as the hook sees it; its body, when it has one, as a stream.
class Request final : public Object<StubICoreWebView2WebResourceRequest> {
 public:
  // With the defaults a request is a GET without a body.
  explicit Request(std::wstring uri, std::wstring method = L"GET", std::string body = {})
      : uri_(std::move(uri)), method_(std::move(method)), body_(std::move(body)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return outString(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return outString(method_, method); }
  // An empty body gives S_OK with a null stream, so the caller has to test the pointer and not
  // just the result. Otherwise each call makes a new stream over its own copy of the bytes,
  // positioned at the start: reading one to its end doesn't affect the next, and the caller
  // releases each.
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    if (!content) return E_POINTER;
    *content = body_.empty() ? nullptr : SHCreateMemStream(reinterpret_cast<const BYTE*>(body_.data()), UINT(body_.size()));
    return S_OK;
  }

 protected:
  bool offers(REFIID iid) override { return IsEqualIID(iid, IID_ICoreWebView2WebResourceRequest); }

 private:
  std::wstring uri_, method_;
  std::string body_;
};

// Carries one request to the host and the host's answer back. put_Response only stores the answer;
// finish hands it to done, which whoever raises the event has to set before finish can run.
class ResourceRequestedArgs final : public Object<StubICoreWebView2WebResourceRequestedEventArgs2> {
 public:
  ResourceRequestedArgs(ComPtr<Request> request, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS source)
      : request_(std::move(request)), context_(context), source_(source) {}
  // request_ is used without a null check, so the object must be built with a request. The caller
  // gets its own reference.
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    if (!request) return E_POINTER;
    *request = request_.Get();
    (*request)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    if (!response) return E_POINTER;
    *response = response_.Get();
    // Null is the normal answer until the host has put a response, and it still comes with S_OK.
    if (*response) (*response)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    log("call", "ICoreWebView2WebResourceRequestedEventArgs.put_Response");
    // The last response put before finish runs is the one used; putting null takes an earlier one
    // back.
    response_ = response;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    log("call", "ICoreWebView2WebResourceRequestedEventArgs.GetDeferral");
    if (!deferral) return E_POINTER;
    // Set only after the pointer check: a call that fails hands out no deferral, so the event must
    // not be left waiting for one. It stays true after the deferral completes.
    deferred_ = true;
    // The reference in the lambda keeps these arguments, with the stored response, alive until the
    // posted finish has run, even if the raiser has let go of them by then.
    ComPtr<ResourceRequestedArgs> self(this);
    *deferral = new Deferral("WebResourceRequested", [self] { self->finish(); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    if (!context) return E_POINTER;
    *context = context_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_RequestedSourceKind(COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS* kind) override {
    if (!kind) return E_POINTER;
    *kind = source_;
    return S_OK;
  }

  bool deferred() const { return deferred_; }
  // Gets the response the host put, or null: the request then goes on to the network.
  std::function<void(ICoreWebView2WebResourceResponse*)> done;
  // Once: when the handler returned without a deferral, or the deferral completed.
  void finish() {
    // Taken out before the call, so done runs at most once. If the host takes two deferrals and
    // completes both, the first finish passes the response on and the second finds done empty and
    // does nothing.
    auto then = std::move(done);
    done = nullptr;
    if (then) then(response_.Get());
  }

 protected:
  bool offers(REFIID iid) override {
    // The second interface extends the first, so one object answers for both.
    return IsEqualIID(iid, IID_ICoreWebView2WebResourceRequestedEventArgs) ||
           IsEqualIID(iid, IID_ICoreWebView2WebResourceRequestedEventArgs2);
  }

 private:
  ComPtr<Request> request_;
  ComPtr<ICoreWebView2WebResourceResponse> response_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
  COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS source_;
  bool deferred_ = false;
};

// The host's verdict is just a stored flag that the raiser reads through cancelled(). There is no
// deferral here, so the host has to decide before its handler returns.
class NavigationStartingArgs final : public Object<StubICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationStartingArgs(std::wstring uri, bool user, std::uint64_t id, bool redirected = false)
      : uri_(std::move(uri)), user_(user), redirected_(redirected), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return outString(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override { return give(user, user_); }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) override { return give(redirected, redirected_); }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override { return give(cancel, cancel_); }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    log("call", std::string("ICoreWebView2NavigationStartingEventArgs.put_Cancel ") + (cancel ? "TRUE" : "FALSE"));
    // The last call wins: TRUE followed by FALSE leaves the navigation uncancelled.
    cancel_ = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    if (!id) return E_POINTER;
    *id = id_;
    return S_OK;
  }
  bool cancelled() const { return cancel_; }

 protected:
  bool offers(REFIID iid) override { return IsEqualIID(iid, IID_ICoreWebView2NavigationStartingEventArgs); }

 private:
  // Shared by the three BOOL getters, so that a null out pointer gets E_POINTER from each.
  static HRESULT give(BOOL* out, BOOL value) {
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
  }
  std::wstring uri_;
  BOOL user_, redirected_;
  std::uint64_t id_;
  BOOL cancel_ = FALSE;
};

// A fixed snapshot. The id should be the one given to NavigationStartingArgs for the same
// navigation, since that is how a host ties the events together.
class ContentLoadingArgs final : public Object<StubICoreWebView2ContentLoadingEventArgs> {
 public:
  ContentLoadingArgs(std::uint64_t id, bool errorPage) : id_(id), errorPage_(errorPage) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* error) override {
    if (!error) return E_POINTER;
    *error = errorPage_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    if (!id) return E_POINTER;
    *id = id_;
    return S_OK;
  }

 protected:
  bool offers(REFIID iid) override { return IsEqualIID(iid, IID_ICoreWebView2ContentLoadingEventArgs); }

 private:
  std::uint64_t id_;
  bool errorPage_;
};

// newDocument false: a change within the document (a fragment, the history API).
class SourceChangedArgs final : public Object<StubICoreWebView2SourceChangedEventArgs> {
 public:
  // Defaults to a new document; a change within the document has to be asked for with false.
  explicit SourceChangedArgs(bool newDocument = true) : newDocument_(newDocument) {}
  HRESULT STDMETHODCALLTYPE get_IsNewDocument(BOOL* isNew) override {
    if (!isNew) return E_POINTER;
    *isNew = newDocument_ ? TRUE : FALSE;
    return S_OK;
  }

 protected:
  bool offers(REFIID iid) override { return IsEqualIID(iid, IID_ICoreWebView2SourceChangedEventArgs); }

 private:
  bool newDocument_;
};

// Success, error status and HTTP status are stored as given and not checked against each other, so
// the raiser has to pass values that agree.
class NavigationCompletedArgs final : public Object<StubICoreWebView2NavigationCompletedEventArgs2> {
 public:
  NavigationCompletedArgs(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, std::uint64_t id, int http)
      : success_(success), status_(status), id_(id), http_(http) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override {
    if (!success) return E_POINTER;
    *success = success_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
    if (!status) return E_POINTER;
    *status = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    if (!id) return E_POINTER;
    *id = id_;
    return S_OK;
  }
  // Belongs to the second version of the interface; a host holding the first has to query for it,
  // which offers allows.
  HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* status) override {
    if (!status) return E_POINTER;
    *status = http_;
    return S_OK;
  }

 protected:
  bool offers(REFIID iid) override {
    return IsEqualIID(iid, IID_ICoreWebView2NavigationCompletedEventArgs) ||
           IsEqualIID(iid, IID_ICoreWebView2NavigationCompletedEventArgs2);
  }

 private:
  BOOL success_;
  COREWEBVIEW2_WEB_ERROR_STATUS status_;
  std::uint64_t id_;
  int http_;
};

}  // namespace ovrin::testrt
