/*
 * Plays the WebView2 side of the COM interfaces for a host: an Environment makes Controllers, each
 * with a view window and a WebView, and the WebView raises the navigation, request, new-window,
 * message and process-failure events. Completions and navigations are queued with post() or
 * after(), so they need a host that pumps messages on the UI thread. A WebView with a page passes
 * navigation, scripts and messages on to it; without one it imitates them with counters and
 * events. Each imitated navigation takes a new id, and queued work with an older id drops out.
 */
#include "runtime.h"

#include <shlwapi.h>

#include <cwctype>
#include <memory>

#include <nlohmann/json.hpp>

#include "chromium_view.h"
#include "event_args.h"
#include "scenario.h"

namespace ovrin::testrt {

// ---- events ------------------------------------------------------------------------------------

template <class Handler>
HRESULT Event<Handler>::add(Handler* handler, EventRegistrationToken* token) {
  if (!handler || !token) return E_INVALIDARG;
  // The counter only goes up, so a removed handler's token is not given out again and a late
  // remove() with it cannot hit another handler.
  token->value = next_++;
  handlers_[token->value] = handler;
  return S_OK;
}

// An unknown or already removed token erases nothing and still returns S_OK, so removing twice
// does no harm.
template <class Handler>
HRESULT Event<Handler>::remove(EventRegistrationToken token) {
  handlers_.erase(token.value);
  return S_OK;
}

namespace {

// A completion: held by the posted task, invoked once from the message loop.
template <class Handler, class... Args>
void complete(const char* what, Handler* handler, HRESULT hr, Args... args) {
  // Without a handler nothing is posted, and no "done" line is logged either.
  if (!handler) return;
  ComPtr<Handler> held(handler);
  // The label and the arguments are copied as they are, so a pointer among them must still be
  // valid when the loop runs the task. The callers here pass string literals and null pointers.
  // The handler itself is kept alive by held.
  post([held, what, hr, args...]() mutable {
    log("done", std::string(what) + " hr=" + hex(hr));
    held->AddRef();
    held->Invoke(hr, args...);
    held->Release();
  });
}

// WebView2's URI filters: "*" matches any run of characters.
bool wildcardMatch(const wchar_t* pattern, const wchar_t* text) {
  // The whole text has to be used up: the pattern "a" does not match "ab", while "a*" does.
  if (*pattern == L'\0') return *text == L'\0';
  if (*pattern == L'*') return wildcardMatch(pattern + 1, text) || (*text && wildcardMatch(pattern, text + 1));
  // Letters match without regard to case. The test of *text first stops the recursion when the
  // text ends before the pattern.
  return *text && std::towlower(*pattern) == std::towlower(*text) && wildcardMatch(pattern + 1, text + 1);
}

// ---- event arguments and the small objects ---------------------------------------------------

class Response final : public Object<StubICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status, std::wstring reason, std::wstring headers)
      : content_(content), status_(status), reason_(std::move(reason)), headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    if (!content) return E_POINTER;
    *content = content_.Get();
    // The caller gets a reference of its own to release. A response without a body gives a null
    // stream and S_OK.
    if (*content) (*content)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
    content_ = content;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
    if (!status) return E_POINTER;
    *status = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override {
    status_ = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override { return outString(reason_, reason); }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override {
    reason_ = reason ? reason : L"";
    return S_OK;
  }

  // What the runtime would send to the page: the stream read from its start.
  Answer answer() const {
    Answer a{true, status_, utf8(reason_.c_str()), utf8(headers_.c_str()), {}};
    // A response without a stream keeps an empty body; the status, reason and headers are still
    // passed on.
    if (content_) {
      LARGE_INTEGER zero{};
      // The position is shared with the host, which may have left it at the end after writing, so
      // without the rewind the body could come out empty.
      content_->Seek(zero, STREAM_SEEK_SET, nullptr);
      char buffer[16384];
      // Holds the size of each read, and 0 ends the loop, since Read also returns a success code
      // at the end of a stream. A body of 20000 bytes can come as 16384, then 3616, then 0.
      ULONG got = 0;
      while (SUCCEEDED(content_->Read(buffer, sizeof buffer, &got)) && got > 0) a.body.append(buffer, got);
    }
    return a;
  }

 protected:
  bool offers(REFIID iid) override { return IsEqualIID(iid, IID_ICoreWebView2WebResourceResponse); }

 private:
  ComPtr<IStream> content_;
  int status_;
  std::wstring reason_;
  std::wstring headers_;
};

// The kind and reason are fixed when processFailed() builds the object; the exit code is worked
// out from the reason when the host asks for it.
class ProcessFailedArgs final : public Object<StubICoreWebView2ProcessFailedEventArgs2> {
 public:
  ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind, COREWEBVIEW2_PROCESS_FAILED_REASON reason)
      : kind_(kind), reason_(reason) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    if (!kind) return E_POINTER;
    *kind = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* reason) override {
    if (!reason) return E_POINTER;
    *reason = reason_;
    return S_OK;
  }
  // An unresponsive process is still running, so it has no failure code and gives 0. Other reasons
  // give 0xC0000005, which as a signed int reads -1073741819.
  HRESULT STDMETHODCALLTYPE get_ExitCode(int* code) override {
    if (!code) return E_POINTER;
    *code = reason_ == COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE ? 0 : int(0xC0000005);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ProcessDescription(LPWSTR* description) override { return outString(L"", description); }

 protected:
  bool offers(REFIID iid) override {
    return IsEqualIID(iid, IID_ICoreWebView2ProcessFailedEventArgs) ||
           IsEqualIID(iid, IID_ICoreWebView2ProcessFailedEventArgs2);
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
  COREWEBVIEW2_PROCESS_FAILED_REASON reason_;
};

class WebMessageArgs final : public Object<StubICoreWebView2WebMessageReceivedEventArgs> {
 public:
  WebMessageArgs(std::wstring source, std::wstring text) : source_(std::move(source)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return outString(source_, source); }
  // Succeeds for each message, because these arguments are built from text and carry no other kind
  // of JSON value.
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override { return outString(text_, text); }
  // postMessage of a string: its JSON form is the quoted string.
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
    // Quotes and backslashes get a backslash in front, so the text a"b is returned as "a\"b" with
    // its outer quotes.
    std::wstring quoted = L"\"";
    for (wchar_t c : text_) {
      if (c == L'"' || c == L'\\') quoted += L'\\';
      quoted += c;
    }
    return outString(quoted + L"\"", json);
  }

 protected:
  bool offers(REFIID iid) override { return IsEqualIID(iid, IID_ICoreWebView2WebMessageReceivedEventArgs); }

 private:
  std::wstring source_, text_;
};

// window.open's features as the page gave them: a size, or nothing.
class WindowFeatures final : public Object<StubICoreWebView2WindowFeatures> {
 public:
  WindowFeatures(UINT32 width, UINT32 height) : width_(width), height_(height) {}
  // One method answers the boolean getters, told apart by the end of the name. HasSize needs both
  // sizes: 800 by 600 gives TRUE, 800 by 0 gives FALSE. The other flags read FALSE.
  HRESULT getBool(const char* name, BOOL* value) override {
    if (!value) return E_POINTER;
    *value = std::string(name).ends_with(".get_HasSize") && width_ > 0 && height_ > 0 ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Left(UINT32* value) override { return zero(value); }
  HRESULT STDMETHODCALLTYPE get_Top(UINT32* value) override { return zero(value); }
  HRESULT STDMETHODCALLTYPE get_Width(UINT32* value) override {
    if (!value) return E_POINTER;
    *value = width_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Height(UINT32* value) override {
    if (!value) return E_POINTER;
    *value = height_;
    return S_OK;
  }

 protected:
  bool offers(REFIID iid) override { return IsEqualIID(iid, IID_ICoreWebView2WindowFeatures); }

 private:
  // Shared by get_Left and get_Top: a position is not recorded, so both read 0.
  static HRESULT zero(UINT32* value) {
    if (!value) return E_POINTER;
    *value = 0;
    return S_OK;
  }
  UINT32 width_, height_;
};

// Carries one new-window request from WebView::newWindow() to the host and the decision back. The
// host's handler records its choice through put_NewWindow or put_Handled, and finish() then acts
// on it, either when the handler returns or when the deferral completes.
class NewWindowArgs final : public Object<StubICoreWebView2NewWindowRequestedEventArgs2> {
 public:
  NewWindowArgs(Environment* environment, std::wstring uri, bool user, std::wstring name, UINT32 width, UINT32 height,
                WebView::NewWindowDecided decided)
      : environment_(environment), uri_(std::move(uri)), user_(user), name_(std::move(name)), decided_(std::move(decided)) {
    // Made once with the arguments, so repeated get_WindowFeatures calls give the same object,
    // each with a reference added for the caller.
    features_.Attach(new WindowFeatures(width, height));
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return outString(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures** features) override {
    if (!features) return E_POINTER;
    *features = features_.Get();
    (*features)->AddRef();
    return S_OK;
  }
  // NewWindow's remarks: the web view given "must be on the same CoreWebView2Environment as the
  // opener WebView and cannot be navigated".
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
    log("call", "ICoreWebView2NewWindowRequestedEventArgs.put_NewWindow");
    if (!window) return E_INVALIDARG;
    // The cast is not checked at run time. It holds for a pointer that came from
    // Controller::get_CoreWebView2, which hands out WebView objects.
    auto* view = static_cast<WebView*>(window);
    // All three conditions must pass: the opener's own environment, a view still waiting to become
    // a popup, and no document loaded in it. becomeNewWindow() clears the waiting flag, so giving
    // the same view a second time is refused.
    if (view->environment() != environment_ || !view->awaitingNewWindow() || view->documents() > 0) {
      log("note", "put_NewWindow refused: another environment's or an already navigated web view");
      return E_INVALIDARG;
    }
    // Drops the filters and handlers added so far, so the hook that finish() looks for has to be
    // added after this call.
    view->becomeNewWindow();
    newWindow_ = window;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override {
    if (!window) return E_POINTER;
    *window = newWindow_.Get();
    if (*window) (*window)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    log("call", std::string("ICoreWebView2NewWindowRequestedEventArgs.put_Handled ") + (handled ? "TRUE" : "FALSE"));
    // Only recorded here. If a view was given as well, the view decides what finish() does and
    // this flag is not looked at for the choice.
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    if (!handled) return E_POINTER;
    *handled = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    if (!user) return E_POINTER;
    *user = user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    log("call", "ICoreWebView2NewWindowRequestedEventArgs.GetDeferral");
    if (!deferral) return E_POINTER;
    // Tells newWindow() not to call finish() when the handler returns; from then on the deferral
    // does it.
    deferred_ = true;
    // The deferral's callback holds a reference, so these arguments outlive newWindow() and the
    // host's handler until the host completes the deferral.
    ComPtr<NewWindowArgs> self(this);
    *deferral = new Deferral("NewWindowRequested", [self] { self->finish(); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* name) override { return outString(name_, name); }

  bool deferred() const { return deferred_; }
  // What the runtime does once the host decided: its own popup unless handled or given a view.
  // Called once (the deferral's Complete, or the handler's return without one).
  void finish() {
    // A second call does nothing, so the address is not loaded twice and the callback is not run
    // again.
    if (finished_) return;
    finished_ = true;
    // Null when the host gave no view; put_NewWindow has already checked one that is set.
    auto* view = static_cast<WebView*>(newWindow_.Get());
    if (view) {
      // The runtime navigates the web view the host gave it (one of ours) to the address. A
      // window that can show the local origin needs the request hook, or its requests for it
      // would go to whatever listens on port 80.
      const bool hook = view->hasFilterFor(L"http://ovrin.localhost/", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT,
                                           COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT) &&
                        view->WebResourceRequested_.size() > 0;
      log("note", "new-window into-host-view uri=" + utf8(uri_.c_str()) + " hook=" + (hook ? "yes" : "no") +
                      " bridge=" + (view->bridgeKey().empty() ? "no" : "yes"));
    } else if (handled_) {
      log("note", "new-window handled uri=" + utf8(uri_.c_str()));
    } else {
      // The runtime's own popup loads the address without the host's hook: a request for the
      // local origin would go to the network.
      log("note", "new-window runtime-popup uri=" + utf8(uri_.c_str()));
    }
    if (decided_) {
      // Moved out and cleared before the call, so the callback and what it captured are released
      // afterwards and nothing that runs inside it finds it still set.
      auto decided = std::move(decided_);
      decided_ = nullptr;
      // With a callback, loading the address is left to its owner. It gets the host's view, or
      // null, and the handled flag.
      decided(view, handled_);
    } else if (view) {
      // Without a callback the host's view is navigated here, with the user flag of the original
      // request. That goes through the normal path, so the view raises its own NavigationStarting.
      view->navigate(uri_, user_);
    }
  }

 protected:
  bool offers(REFIID iid) override {
    return IsEqualIID(iid, IID_ICoreWebView2NewWindowRequestedEventArgs) ||
           IsEqualIID(iid, IID_ICoreWebView2NewWindowRequestedEventArgs2);
  }

 private:
  // Compared by address in put_NewWindow and not used for anything else, so no reference is held.
  Environment* environment_;  // the opener's
  ComPtr<WindowFeatures> features_;
  std::wstring uri_;
  BOOL user_;
  std::wstring name_;
  // Keeps the host's view alive between put_NewWindow and finish(), which can be far apart when a
  // deferral is taken.
  ComPtr<ICoreWebView2> newWindow_;
  BOOL handled_ = FALSE;
  bool deferred_ = false;
  bool finished_ = false;
  WebView::NewWindowDecided decided_;
};

// The web view's profile: clearing its browsing data completes later, from the message loop.
class Profile final : public Object<StubICoreWebView2Profile2> {
 public:
  HRESULT STDMETHODCALLTYPE ClearBrowsingData(COREWEBVIEW2_BROWSING_DATA_KINDS kinds,
                                              ICoreWebView2ClearBrowsingDataCompletedHandler* handler) override {
    log("call", "ICoreWebView2Profile2.ClearBrowsingData kinds=" + hex(HRESULT(kinds)));
    // No browsing data is cleared here; the host sees the timing of the real call, with S_OK
    // returned now and the handler called from the loop.
    complete("ClearBrowsingData", handler, S_OK);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ProfileName(LPWSTR* name) override { return outString(L"Default", name); }
  HRESULT STDMETHODCALLTYPE get_IsInPrivateModeEnabled(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = FALSE;
    return S_OK;
  }

 protected:
  bool offers(REFIID iid) override {
    return IsEqualIID(iid, IID_ICoreWebView2Profile) || IsEqualIID(iid, IID_ICoreWebView2Profile2);
  }
};

// Arguments for the event that browserProcessExited() raises. The kind is fixed to a failure
// because that path stands for a crash. The process id is this process's own, the same one
// WebView::get_BrowserProcessId returns, so a host that compares the two finds a match.
class BrowserProcessExitedArgs final : public Object<StubICoreWebView2BrowserProcessExitedEventArgs> {
 public:
  HRESULT STDMETHODCALLTYPE get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* kind) override {
    if (!kind) return E_POINTER;
    *kind = COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* pid) override {
    if (!pid) return E_POINTER;
    *pid = GetCurrentProcessId();
    return S_OK;
  }

 protected:
  bool offers(REFIID iid) override { return IsEqualIID(iid, IID_ICoreWebView2BrowserProcessExitedEventArgs); }
};

// When the last browser process exited (0: none has).
ULONGLONG gBrowserExitedAt = 0;

class ControllerOptions final : public Object<StubICoreWebView2ControllerOptions> {
 public:
  HRESULT STDMETHODCALLTYPE get_ProfileName(LPWSTR* name) override { return outString(profile_, name); }
  HRESULT STDMETHODCALLTYPE put_ProfileName(LPCWSTR name) override {
    log("call", "ICoreWebView2ControllerOptions.put_ProfileName " + utf8(name));
    // A null name is stored as an empty string, so the getter returns valid text either way.
    profile_ = name ? name : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsInPrivateModeEnabled(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = privateMode;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsInPrivateModeEnabled(BOOL value) override {
    log("call", std::string("ICoreWebView2ControllerOptions.put_IsInPrivateModeEnabled ") + (value ? "TRUE" : "FALSE"));
    privateMode = value;
    return S_OK;
  }
  BOOL privateMode = FALSE;

 protected:
  bool offers(REFIID iid) override { return IsEqualIID(iid, IID_ICoreWebView2ControllerOptions); }

 private:
  std::wstring profile_;
};

const wchar_t kViewClass[] = L"OvrinTestRuntimeView";

// The child window that stands for the rendered page: it takes the keyboard focus on MoveFocus.
HWND createViewWindow(HWND parent) {
  // The window class is registered once per process, since a second registration under the same
  // name would fail. Later views reuse it.
  static bool registered = false;
  if (!registered) {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = DefWindowProcW;
    c.hInstance = GetModuleHandleW(nullptr);
    c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    c.lpszClassName = kViewClass;
    RegisterClassExW(&c);
    registered = true;
  }
  // Starts at the full client area of the parent. A parent without a client area gives a view of
  // size 0 until put_Bounds is called.
  RECT r{};
  GetClientRect(parent, &r);
  return CreateWindowExW(0, kViewClass, L"page", WS_CHILD | WS_VISIBLE, 0, 0, r.right, r.bottom, parent, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

// Writes the four edges, not a size: a view at 10,20 that is 800 by 600 reads "10,20,810,620".
std::string rectText(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," + std::to_string(r.bottom);
}

}  // namespace

// ---- the environment ---------------------------------------------------------------------------

Environment::Environment(std::wstring userDataFolder) : userDataFolder_(std::move(userDataFolder)) {}

// Lists each interface up to ICoreWebView2Environment10 one by one, since a COM interface id says
// nothing about the older ones it extends.
bool Environment::offers(REFIID iid) {
  return IsEqualIID(iid, IID_ICoreWebView2Environment) || IsEqualIID(iid, IID_ICoreWebView2Environment2) ||
         IsEqualIID(iid, IID_ICoreWebView2Environment3) || IsEqualIID(iid, IID_ICoreWebView2Environment4) ||
         IsEqualIID(iid, IID_ICoreWebView2Environment5) || IsEqualIID(iid, IID_ICoreWebView2Environment6) ||
         IsEqualIID(iid, IID_ICoreWebView2Environment7) || IsEqualIID(iid, IID_ICoreWebView2Environment8) ||
         IsEqualIID(iid, IID_ICoreWebView2Environment9) || IsEqualIID(iid, IID_ICoreWebView2Environment10);
}

HRESULT Environment::CreateCoreWebView2Controller(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  log("call", "ICoreWebView2Environment.CreateCoreWebView2Controller");
  return createController(parent, false, handler);
}

HRESULT Environment::CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** options) {
  log("call", "ICoreWebView2Environment10.CreateCoreWebView2ControllerOptions");
  // The new object's first reference goes straight to the caller, so there is no AddRef here.
  if (!options) return E_POINTER;
  *options = new ControllerOptions();
  return S_OK;
}

HRESULT Environment::CreateCoreWebView2ControllerWithOptions(HWND parent, ICoreWebView2ControllerOptions* options,
                                                             ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  // Read through the interface rather than a cast, and left FALSE when the host passes no options.
  BOOL privateMode = FALSE;
  if (options) options->get_IsInPrivateModeEnabled(&privateMode);
  log("call", std::string("ICoreWebView2Environment10.CreateCoreWebView2ControllerWithOptions private=") +
                  (privateMode ? "TRUE" : "FALSE"));
  return createController(parent, privateMode, handler);
}

// Has two ways to fail. Bad arguments, an exited browser and a scenario's immediate failure are
// returned at once, and the handler is not called. Later failures return S_OK here and reach the
// handler from the message loop with a null controller.
HRESULT Environment::createController(HWND parent, bool, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  if (!handler) return E_POINTER;
  if (!IsWindow(parent)) return E_INVALIDARG;
  if (exited_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);  // its browser process is gone
  const Scenario& s = scenario();
  if (FAILED(s.controllerSync)) {
    log("scenario", "controller creation fails at once hr=" + hex(s.controllerSync));
    return s.controllerSync;
  }
  // The queued task holds both the environment and the handler, since the host may release its own
  // references as soon as this call returns.
  ComPtr<Environment> self(this);
  ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> held(handler);
  if (FAILED(s.controllerAsync)) {
    complete("CreateCoreWebView2Controller", handler, s.controllerAsync, static_cast<ICoreWebView2Controller*>(nullptr));
    return S_OK;
  }
  if (s.closeDuringStart) {
    // The user closes the window while the runtime starts: the system menu's close, then the
    // creation ends with E_ABORT once the parent is gone.
    log("scenario", "closing the window during start-up");
    // Posted, not sent, so the host handles the close after this call has returned, as it would a
    // click by the user.
    PostMessageW(parent, WM_SYSCOMMAND, SC_CLOSE, 0);
    // The function has to queue itself again, so it holds a shared pointer to its own storage.
    // That makes a reference cycle, which is broken by emptying the function once the parent is
    // gone; without that, it and the handler would stay alive.
    auto wait = std::make_shared<std::function<void()>>();
    *wait = [parent, held, wait] {
      if (IsWindow(parent)) {
        // Looks again every 50 ms. A timer is used instead of a wait loop because the window can
        // close only while the host's message loop keeps running.
        after(50, *wait);
        return;
      }
      complete("CreateCoreWebView2Controller", held.Get(), E_ABORT, static_cast<ICoreWebView2Controller*>(nullptr));
      *wait = nullptr;
    };
    after(50, *wait);
    return S_OK;
  }
  post([self, parent, held] {
    // Checked again because the host may have destroyed the window between the call and this task.
    // A view cannot be created in a dead parent, so the handler gets E_ABORT.
    if (!IsWindow(parent)) {
      complete("CreateCoreWebView2Controller", held.Get(), E_ABORT, static_cast<ICoreWebView2Controller*>(nullptr));
      return;
    }
    ComPtr<Controller> controller;
    // Every controller after the main window's is a popup's, for a new-window request.
    controller.Attach(new Controller(self.Get(), parent, !self->controllers_.empty()));
    // Stored after the popup test above: the first controller finds the list empty and is the main
    // one, the second finds one entry and is a popup. The list also lets browserProcessExited()
    // reach each view.
    self->controllers_.push_back(controller);
    if (chromium::enabled()) {
      // Here the host is told after the page has opened or failed to. The callback holds the
      // controller and the handler until then.
      chromium::openPage(controller->webview(), [held, controller](HRESULT hr) {
        log("done", "CreateCoreWebView2Controller hr=" + hex(hr));
        held->Invoke(hr, SUCCEEDED(hr) ? controller.Get() : nullptr);
        if (SUCCEEDED(hr)) scenarioControllerReady(*controller.Get());
      });
      return;
    }
    log("done", "CreateCoreWebView2Controller hr=0x00000000");
    held->AddRef();
    held->Invoke(S_OK, controller.Get());
    held->Release();
    // Comes after the host's handler has returned, so the host has had its chance to subscribe to
    // events and set up the view before the scenario acts on it.
    scenarioControllerReady(*controller.Get());
  });
  return S_OK;
}

HRESULT Environment::CreateWebResourceResponse(IStream* content, int statusCode, LPCWSTR reasonPhrase, LPCWSTR headers,
                                               ICoreWebView2WebResourceResponse** response) {
  log("call", "ICoreWebView2Environment.CreateWebResourceResponse status=" + std::to_string(statusCode));
  if (!response) return E_POINTER;
  *response = new Response(content, statusCode, reasonPhrase ? reasonPhrase : L"", headers ? headers : L"");
  return S_OK;
}

HRESULT Environment::get_BrowserVersionString(LPWSTR* version) {
  log("call", "ICoreWebView2Environment.get_BrowserVersionString");
  return outString(L"120.0.2210.91 (Ovrin test runtime)", version);
}

HRESULT Environment::add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler* handler,
                                                    EventRegistrationToken* token) {
  log("call", "ICoreWebView2Environment.add_NewBrowserVersionAvailable");
  return newVersion_.add(handler, token);
}

// Not logged, unlike the matching add; an unknown token is accepted.
HRESULT Environment::remove_NewBrowserVersionAvailable(EventRegistrationToken token) { return newVersion_.remove(token); }

HRESULT Environment::add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* handler,
                                              EventRegistrationToken* token) {
  log("call", "ICoreWebView2Environment5.add_BrowserProcessExited");
  return browserExited_.add(handler, token);
}

HRESULT Environment::remove_BrowserProcessExited(EventRegistrationToken token) {
  log("call", "ICoreWebView2Environment5.remove_BrowserProcessExited");
  return browserExited_.remove(token);
}

// ProcessFailedKind BrowserProcessExited: "The WebView automatically moves to the Closed state.
// The app has to recreate a new WebView to recover from this failure." Every web view of the
// environment reports it and is closed once its handlers have returned; the environment then
// raises BrowserProcessExited, once "all resources have been released (including the user data
// folder)".
void Environment::browserProcessExited() {
  // Everything below runs from the loop, so the caller has finished with its own work on the views
  // before any of them is closed.
  ComPtr<Environment> self(this);
  post([self] {
    // From here on createController() refuses with ERROR_INVALID_STATE, so a host that reacts to
    // the failure event has to make a new environment.
    self->exited_ = true;
    // Set before the host is told, so an environment it creates from inside its failure handler
    // already gets the delay from newEnvironmentDelayMs().
    gBrowserExitedAt = GetTickCount64();
    // Walks a copy: the host's handlers run inside the loop, and a change to the list there would
    // invalidate the iteration. The copy also keeps the controllers alive.
    const auto controllers = self->controllers_;
    for (const ComPtr<Controller>& controller : controllers) {
      // A view the host has closed itself gets no failure event. This is tested per step, since a
      // handler for one view may close the next.
      if (controller->closed() || !controller->webview()) continue;
      controller->webview()->processFailed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED,
                                           COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED);
      controller->closeByRuntime();
    }
    // The exit event comes 200 ms after the views have failed, so the host sees ProcessFailed
    // first. The captured reference keeps the environment alive until then, even if the host has
    // let go of it.
    after(200, [self] {
      ComPtr<BrowserProcessExitedArgs> args;
      args.Attach(new BrowserProcessExitedArgs());
      self->browserExited_.fire("kind=failed", static_cast<ICoreWebView2Environment*>(self.Get()), args.Get());
    });
  });
}

// Gives what is left of the 1500 ms that follow a browser exit. A call 400 ms after the exit gets
// 1100, one after 1500 ms or more gets 0, and so does one when no browser has exited. The
// comparison comes before the subtraction, which would wrap around for longer times.
unsigned newEnvironmentDelayMs() {
  if (gBrowserExitedAt == 0) return 0;
  const ULONGLONG since = GetTickCount64() - gBrowserExitedAt;
  return since >= 1500 ? 0 : unsigned(1500 - since);
}

// ---- settings ----------------------------------------------------------------------------------

bool Settings::offers(REFIID iid) {
  return IsEqualIID(iid, IID_ICoreWebView2Settings) || IsEqualIID(iid, IID_ICoreWebView2Settings2) ||
         IsEqualIID(iid, IID_ICoreWebView2Settings3) || IsEqualIID(iid, IID_ICoreWebView2Settings4) ||
         IsEqualIID(iid, IID_ICoreWebView2Settings5) || IsEqualIID(iid, IID_ICoreWebView2Settings6) ||
         IsEqualIID(iid, IID_ICoreWebView2Settings7) || IsEqualIID(iid, IID_ICoreWebView2Settings8) ||
         IsEqualIID(iid, IID_ICoreWebView2Settings9);
}

// NewWindow's remarks: "Changes to settings should be made before setting NewWindow."
HRESULT Settings::putBool(const char* name, BOOL value) {
  std::string key = name;
  // Cuts the name down to the part behind ".put_", whose length is the 5. A name ending in
  // ".put_IsScriptEnabled" gives the key "IsScriptEnabled", the same key getBool() forms from
  // ".get_". The name must contain the marker.
  key = key.substr(key.find(".put_") + 5);
  log("call", std::string(name) + " " + (value ? "TRUE" : "FALSE"));
  // A change that comes too late is logged and dropped, yet the call returns S_OK. The getter goes
  // on reading the earlier value.
  if (afterNewWindow) log("note", "setting-after-new-window " + key + " (does not apply to the popup's contents)");
  else values_[key] = value;
  return S_OK;
}

// A flag reads what was put; one never put reads the runtime's default: on, except the few
// WebView2 starts with off.
HRESULT Settings::getBool(const char* name, BOOL* value) {
  if (!value) return E_POINTER;
  std::string key = name;
  key = key.substr(key.find(".get_") + 5);
  static const char* const offByDefault[] = {"IsPasswordAutosaveEnabled", "IsNonClientRegionSupportEnabled"};
  // A value that was put wins over the default, also for the flags in the list above.
  auto it = values_.find(key);
  if (it != values_.end()) {
    *value = it->second;
  } else {
    *value = TRUE;
    for (const char* off : offByDefault)
      if (key == off) *value = FALSE;
  }
  return S_OK;
}

HRESULT Settings::put_UserAgent(LPCWSTR userAgent) {
  // Logged and not stored: get_UserAgent returns the same fixed text before and after.
  log("call", "ICoreWebView2Settings2.put_UserAgent " + utf8(userAgent));
  return S_OK;
}

HRESULT Settings::get_UserAgent(LPWSTR* userAgent) { return outString(L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) Edg/120", userAgent); }

// ---- the controller ----------------------------------------------------------------------------

Controller::Controller(Environment* environment, HWND parent, bool popup) : environment_(environment), parent_(parent) {
  // The view window comes first and starts at the parent's client size, which bounds_ then
  // records, so get_Bounds agrees with the window before the host has set anything.
  view_ = createViewWindow(parent);
  GetClientRect(parent, &bounds_);
  // The web view lives as long as this controller holds it, and the popup flag decides whether it
  // waits for put_NewWindow.
  webview_.Attach(new WebView(environment, this, popup));
}

bool Controller::offers(REFIID iid) {
  return IsEqualIID(iid, IID_ICoreWebView2Controller) || IsEqualIID(iid, IID_ICoreWebView2Controller2) ||
         IsEqualIID(iid, IID_ICoreWebView2Controller3) || IsEqualIID(iid, IID_ICoreWebView2Controller4);
}

HRESULT Controller::get_IsVisible(BOOL* visible) {
  if (!visible) return E_POINTER;
  *visible = visible_;
  return S_OK;
}

HRESULT Controller::put_IsVisible(BOOL visible) {
  log("call", std::string("ICoreWebView2Controller.put_IsVisible ") + (visible ? "TRUE" : "FALSE") +
                  (IsIconic(parent_) ? " minimized" : ""));
  visible_ = visible;
  // SW_SHOWNA shows the view without activating it, so making it visible does not take the focus.
  // MoveFocus() is the call that does.
  if (view_) ShowWindow(view_, visible ? SW_SHOWNA : SW_HIDE);
  return S_OK;
}

HRESULT Controller::get_Bounds(RECT* bounds) {
  if (!bounds) return E_POINTER;
  *bounds = bounds_;
  return S_OK;
}

HRESULT Controller::put_Bounds(RECT bounds) {
  log("call", "ICoreWebView2Controller.put_Bounds " + rectText(bounds));
  bounds_ = bounds;
  // With a page attached, its size has to follow the view, or its layout would keep the old one.
  if (webview_ && webview_->page) webview_->page->resize(bounds);
  // The bounds are edges, while MoveWindow wants a width and a height: 10,20,810,620 becomes 800
  // by 600 at 10,20. The view is null after Close(), when only the stored bounds change.
  if (view_) MoveWindow(view_, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, FALSE);
  return S_OK;
}

HRESULT Controller::get_ZoomFactor(double* factor) {
  if (!factor) return E_POINTER;
  *factor = zoom_;
  return S_OK;
}

HRESULT Controller::put_ZoomFactor(double factor) {
  log("call", "ICoreWebView2Controller.put_ZoomFactor " + std::to_string(factor));
  // Stored for the getter; the page is not scaled.
  zoom_ = factor;
  return S_OK;
}

HRESULT Controller::SetBoundsAndZoomFactor(RECT bounds, double factor) {
  log("call", "ICoreWebView2Controller.SetBoundsAndZoomFactor " + rectText(bounds));
  bounds_ = bounds;
  if (webview_ && webview_->page) webview_->page->resize(bounds);
  zoom_ = factor;
  return S_OK;
}

// The page takes the keyboard focus: the view window gets it, as the runtime's own child
// window would.
HRESULT Controller::MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
  log("call", "ICoreWebView2Controller.MoveFocus reason=" + std::to_string(int(reason)) +
                  (IsIconic(parent_) ? " minimized" : "") + (visible_ ? "" : " invisible"));
  if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  // Focus moves only for a visible view in a window that is not minimized. Otherwise the call
  // still returns S_OK, and the log line above shows why nothing happened.
  if (view_ && visible_ && !IsIconic(parent_)) SetFocus(view_);
  return S_OK;
}

HRESULT Controller::add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler* handler, EventRegistrationToken* token) {
  log("call", "ICoreWebView2Controller.add_MoveFocusRequested");
  return moveFocusRequested_.add(handler, token);
}
HRESULT Controller::remove_MoveFocusRequested(EventRegistrationToken token) { return moveFocusRequested_.remove(token); }
HRESULT Controller::add_GotFocus(ICoreWebView2FocusChangedEventHandler* handler, EventRegistrationToken* token) {
  log("call", "ICoreWebView2Controller.add_GotFocus");
  return gotFocus_.add(handler, token);
}
HRESULT Controller::remove_GotFocus(EventRegistrationToken token) { return gotFocus_.remove(token); }
HRESULT Controller::add_LostFocus(ICoreWebView2FocusChangedEventHandler* handler, EventRegistrationToken* token) {
  log("call", "ICoreWebView2Controller.add_LostFocus");
  return lostFocus_.add(handler, token);
}
HRESULT Controller::remove_LostFocus(EventRegistrationToken token) { return lostFocus_.remove(token); }
HRESULT Controller::add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* handler,
                                              EventRegistrationToken* token) {
  log("call", "ICoreWebView2Controller.add_AcceleratorKeyPressed");
  return acceleratorKey_.add(handler, token);
}
HRESULT Controller::remove_AcceleratorKeyPressed(EventRegistrationToken token) { return acceleratorKey_.remove(token); }

HRESULT Controller::get_ParentWindow(HWND* parent) {
  if (!parent) return E_POINTER;
  *parent = parent_;
  return S_OK;
}

HRESULT Controller::put_ParentWindow(HWND parent) {
  log("call", "ICoreWebView2Controller.put_ParentWindow");
  // The later checks for a minimized window and the DPI read this field, so it has to change
  // together with the real parent of the view window.
  parent_ = parent;
  if (view_) SetParent(view_, parent);
  return S_OK;
}

HRESULT Controller::NotifyParentWindowPositionChanged() {
  log("call", "ICoreWebView2Controller.NotifyParentWindowPositionChanged");
  return S_OK;
}

HRESULT Controller::Close() {
  log("call", "ICoreWebView2Controller.Close");
  // A second Close(), or one after closeByRuntime(), succeeds and does nothing.
  if (closed_) return S_OK;
  // Set before the teardown, because closing the page or destroying the window can lead back into
  // this object, and a nested Close() then returns at once.
  closed_ = true;
  if (webview_ && webview_->page) webview_->page->close();
  if (webview_) webview_->close();
  // The parent may have been destroyed first and have taken its child window with it, so the
  // handle is tested before use.
  if (view_ && IsWindow(view_)) DestroyWindow(view_);
  view_ = nullptr;
  return S_OK;
}

// Closes the view when its browser process is gone. It does the same teardown as Close() and
// shares its flag, so the two can come in any order, but it does not ask the page to close and
// logs a note instead of a call.
void Controller::closeByRuntime() {
  if (closed_) return;
  log("note", "web view closed by the runtime");
  closed_ = true;
  if (webview_) webview_->close();
  if (view_ && IsWindow(view_)) DestroyWindow(view_);
  view_ = nullptr;
}

HRESULT Controller::get_CoreWebView2(ICoreWebView2** webview) {
  log("call", "ICoreWebView2Controller.get_CoreWebView2");
  if (!webview) return E_POINTER;
  *webview = nullptr;
  // After a close the host gets an error and the null pointer set above, so it cannot pick up the
  // dead web view.
  if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  *webview = webview_.Get();
  (*webview)->AddRef();
  return S_OK;
}

HRESULT Controller::get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) {
  if (!color) return E_POINTER;
  *color = {255, 255, 255, 255};
  return S_OK;
}

HRESULT Controller::put_DefaultBackgroundColor(COREWEBVIEW2_COLOR) {
  log("call", "ICoreWebView2Controller2.put_DefaultBackgroundColor");
  return S_OK;
}

// 96 DPI is a scale of 1.0, so a window at 144 DPI gives 1.5. It is read from the parent each time
// and follows a move to another monitor.
HRESULT Controller::get_RasterizationScale(double* scale) {
  if (!scale) return E_POINTER;
  *scale = GetDpiForWindow(parent_) / 96.0;
  return S_OK;
}

HRESULT Controller::put_RasterizationScale(double scale) {
  // Logged and not applied: the getter keeps working from the parent's DPI.
  log("call", "ICoreWebView2Controller3.put_RasterizationScale " + std::to_string(scale));
  return S_OK;
}

HRESULT Controller::get_ShouldDetectMonitorScaleChanges(BOOL* value) {
  if (!value) return E_POINTER;
  *value = TRUE;
  return S_OK;
}

HRESULT Controller::put_ShouldDetectMonitorScaleChanges(BOOL value) {
  log("call", std::string("ICoreWebView2Controller3.put_ShouldDetectMonitorScaleChanges ") + (value ? "TRUE" : "FALSE"));
  return S_OK;
}

HRESULT Controller::get_BoundsMode(COREWEBVIEW2_BOUNDS_MODE* mode) {
  if (!mode) return E_POINTER;
  *mode = COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS;
  return S_OK;
}

HRESULT Controller::put_BoundsMode(COREWEBVIEW2_BOUNDS_MODE mode) {
  log("call", "ICoreWebView2Controller3.put_BoundsMode " + std::to_string(int(mode)));
  return S_OK;
}

HRESULT Controller::get_AllowExternalDrop(BOOL* value) {
  if (!value) return E_POINTER;
  *value = allowExternalDrop_;
  return S_OK;
}

HRESULT Controller::put_AllowExternalDrop(BOOL value) {
  log("call", std::string("ICoreWebView2Controller4.put_AllowExternalDrop ") + (value ? "TRUE" : "FALSE"));
  allowExternalDrop_ = value;
  return S_OK;
}

// ---- the web view ------------------------------------------------------------------------------

WebView::WebView(Environment* environment, Controller* controller, bool popup)
    : environment_(environment), controller_(controller), awaitingNewWindow_(popup) {
  // One settings object serves the whole life of the view. The mark that becomeNewWindow() sets
  // therefore also reaches a host that fetched the settings earlier.
  settings_.Attach(new Settings());
}

// What setting NewWindow does to the web view the host made for a popup. Its remarks:
// AddScriptToExecuteOnDocumentCreated "has to be called and completed before setting NewWindow";
// "Other methods which should affect the new web contents like WebResourceRequested have to be
// called after setting NewWindow" (and WebResourceRequested's own: "If this event is subscribed
// in the NewWindowRequested handler it should be called after the new window is set"). So the
// request filters and handlers added before do not apply to the popup's contents, nor do scripts
// whose completion had not come yet.
void WebView::becomeNewWindow() {
  // From here put_NewWindow refuses this view, and Navigate() stops logging that it came too
  // early.
  awaitingNewWindow_ = false;
  settings_->afterNewWindow = true;
  if (!filters_.empty() || WebResourceRequested_.size() > 0)
    log("note", "hook-before-new-window filters=" + std::to_string(filters_.size()) +
                    " handlers=" + std::to_string(WebResourceRequested_.size()) + " (not applied to the popup)");
  // Cleared after the counts were logged. What the host adds from now on counts for the popup, and
  // finish() tests for exactly that.
  filters_.clear();
  WebResourceRequested_.clear();
  // Scripts that have completed stay in effect; one still waiting marks the scripts as lost.
  if (scriptsPending_ > 0) {
    log("note", "scripts-not-ready-at-new-window pending=" + std::to_string(scriptsPending_) + " (not applied to the popup)");
    scriptsLost_ = true;
    // The key came from a script that will not run in the popup, so finish() has to report the
    // view as having no bridge.
    bridgeKey_.clear();
  }
}

HRESULT WebView::get_Profile(ICoreWebView2Profile** profile) {
  log("call", "ICoreWebView2_13.get_Profile");
  if (!profile) return E_POINTER;
  *profile = new Profile();
  return S_OK;
}

bool WebView::offers(REFIID iid) {
  static const IID* const versions[] = {
      &IID_ICoreWebView2,    &IID_ICoreWebView2_2,  &IID_ICoreWebView2_3,  &IID_ICoreWebView2_4,  &IID_ICoreWebView2_5,
      &IID_ICoreWebView2_6,  &IID_ICoreWebView2_7,  &IID_ICoreWebView2_8,  &IID_ICoreWebView2_9,  &IID_ICoreWebView2_10,
      &IID_ICoreWebView2_11, &IID_ICoreWebView2_12, &IID_ICoreWebView2_13, &IID_ICoreWebView2_14, &IID_ICoreWebView2_15,
      &IID_ICoreWebView2_16, &IID_ICoreWebView2_17, &IID_ICoreWebView2_18, &IID_ICoreWebView2_19, &IID_ICoreWebView2_20,
      &IID_ICoreWebView2_21, &IID_ICoreWebView2_22};
  // The scenario sets how new the runtime looks. With 13, a query for ICoreWebView2_13 succeeds
  // and one for ICoreWebView2_14 is refused, which lets a host's fallback for older runtimes be
  // exercised.
  const int newest = scenario().webviewVersion;
  for (int v = 1; v <= 22; ++v) {
    // The table starts at index 0 and the versions at 1, hence the minus one: version 22 is entry
    // 21.
    if (IsEqualIID(iid, *versions[v - 1])) {
      if (v > newest) log("note", "QueryInterface ICoreWebView2_" + std::to_string(v) + " refused (older runtime)");
      return v <= newest;
    }
  }
  return false;
}

HRESULT WebView::get_Settings(ICoreWebView2Settings** settings) {
  log("call", "ICoreWebView2.get_Settings");
  if (!settings) return E_POINTER;
  *settings = settings_.Get();
  (*settings)->AddRef();
  return S_OK;
}

// An attached page knows its own address. Without one, source_ holds the last document that
// started to load, so it lags behind Navigate() until the queued load runs.
HRESULT WebView::get_Source(LPWSTR* uri) { return outString(page ? page->source() : source_, uri); }

HRESULT WebView::Navigate(LPCWSTR uri) {
  log("call", "ICoreWebView2.Navigate " + utf8(uri));
  if (!uri) return E_INVALIDARG;
  if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  // Logged and still carried out. Once a document has loaded, put_NewWindow refuses the view.
  if (awaitingNewWindow_) log("note", "popup web view navigated before put_NewWindow");
  if (page) return page->navigate(uri);
  // A document that starts before its scripts are ready may run without them, so the order is
  // logged here and again in loadDocument() if they are still pending by then.
  if (scriptsPending_ > 0)
    log("note", "navigate-before-scripts-ready pending=" + std::to_string(scriptsPending_) + " of " +
                    std::to_string(scriptsAdded_));
  // S_OK says that the navigation was queued; its result comes through the events.
  navigate(uri, false);
  return S_OK;
}

HRESULT WebView::NavigateToString(LPCWSTR html) {
  const std::string text = utf8(html);
  log("call", "ICoreWebView2.NavigateToString chars=" + std::to_string(text.size()));
  if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  if (page) return page->navigateToString(text);
  // Taken now and not in the task, so a navigation asked for earlier and still queued is out of
  // date at once.
  const std::uint64_t id = ++navigation_;
  ComPtr<WebView> self(this);
  // Goes straight to loadDocument(), so no NavigationStarting is raised and the host has no chance
  // to cancel. The text itself is not kept; its size is in the log.
  post([self, id] { self->loadDocument(L"about:blank", id, Load::String); });
  return S_OK;
}

HRESULT WebView::Reload() {
  log("call", "ICoreWebView2.Reload");
  if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  if (page) return page->reload();
  // Loads the last address again as a new navigation, so a pending error page or earlier
  // navigation is replaced.
  navigate(source_, false, true);
  return S_OK;
}

HRESULT WebView::Stop() {
  log("call", "ICoreWebView2.Stop");
  return page ? page->stop() : S_OK;
}

HRESULT WebView::AddScriptToExecuteOnDocumentCreated(LPCWSTR script,
                                                     ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
  const std::string text = utf8(script);
  ++scriptsAdded_;
  // The bridge script carries the per-process key a page's call must quote.
  const std::string marker = "var key = '";
  if (const size_t at = text.find(marker); at != std::string::npos) {
    // The key is what stands between the marker's quote and the next one. In "var key = 'abc';"
    // the marker is 11 characters long, the closing quote is at 14, and 14 - 0 - 11 gives the 3
    // characters of abc. Without a closing quote the earlier key stays.
    const size_t end = text.find('\'', at + marker.size());
    if (end != std::string::npos) bridgeKey_ = text.substr(at + marker.size(), end - at - marker.size());
  }
  // The script "will apply to all future top level document and child frame navigations": one
  // that does not check for the top document runs in every frame of the page too.
  const bool topOnly = text.rfind("if (window.top === window)", 0) == 0;
  log("call", "ICoreWebView2.AddScriptToExecuteOnDocumentCreated #" + std::to_string(scriptsAdded_) +
                  " chars=" + std::to_string(text.size()) + (topOnly ? " frames=top-only" : " frames=all") +
                  (handler ? "" : " no-handler"));
  if (!script) return E_INVALIDARG;
  // An attached page takes over the script and the completion, so the pending count below is for
  // the imitated case.
  if (page) return page->addScript(text, handler);
  // Counted until the completion 30 ms later. Navigate(), loadDocument() and becomeNewWindow()
  // read the count to tell whether the host waited.
  ++scriptsPending_;
  const std::wstring id = L"script-" + std::to_wstring(scriptsAdded_);
  ComPtr<WebView> self(this);
  ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> held(handler);
  // Ready a little later, as the runtime's round trip to the browser process is.
  after(30, [self, held, id] {
    // Lowered even when there is no handler, or the script would count as pending for good.
    --self->scriptsPending_;
    if (!held) return;
    log("done", "AddScriptToExecuteOnDocumentCreated " + utf8(id.c_str()));
    held->AddRef();
    // The id points into the task's own string, so it is valid during the call and a host that
    // wants to keep it must copy it.
    held->Invoke(S_OK, id.c_str());
    held->Release();
  });
  return S_OK;
}

HRESULT WebView::RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) {
  log("call", "ICoreWebView2.RemoveScriptToExecuteOnDocumentCreated " + utf8(id));
  return S_OK;
}

HRESULT WebView::ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) {
  log("call", "ICoreWebView2.ExecuteScript chars=" + std::to_string(utf8(script).size()));
  if (page) return page->executeScript(utf8(script), handler);
  // No script runs without a page, so the result is the JSON text null. The literal outlives the
  // queued task, as complete() needs.
  complete("ExecuteScript", handler, S_OK, static_cast<LPCWSTR>(L"null"));
  return S_OK;
}

HRESULT WebView::PostWebMessageAsJson(LPCWSTR json) {
  log("call", "ICoreWebView2.PostWebMessageAsJson " + utf8(json) + " to=" + utf8((page ? page->source() : source_).c_str()));
  // Without a page the message ends in the log line above; the host still gets S_OK, or an error
  // if the view is closed.
  if (page && !closed_) return page->postMessage(utf8(json));
  return closed_ ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : S_OK;
}

HRESULT WebView::PostWebMessageAsString(LPCWSTR text) {
  log("call", "ICoreWebView2.PostWebMessageAsString " + utf8(text) + " to=" + utf8((page ? page->source() : source_).c_str()));
  // The page takes JSON, so the text is turned into a quoted and escaped JSON string first: a"b is
  // sent as "a\"b".
  if (page && !closed_) return page->postMessage(nlohmann::json(utf8(text)).dump());
  return closed_ ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : S_OK;
}

HRESULT WebView::AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  log("call", "ICoreWebView2.AddWebResourceRequestedFilter " + utf8(uri) + " context=" + std::to_string(int(context)));
  if (!uri) return E_INVALIDARG;
  // The last field marks a plain filter. hasFilterFor() gives it a narrower reach, and only the
  // plain Remove call can take it away. Adding the same filter twice stores it twice.
  filters_.push_back({uri, context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT, true});
  return S_OK;
}

HRESULT WebView::RemoveWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  log("call", "ICoreWebView2.RemoveWebResourceRequestedFilter " + utf8(uri));
  // Removes the first exact match and stops, so a filter added twice has to be removed twice. The
  // address is compared as text: the wildcards are not applied, and case counts.
  for (auto it = filters_.begin(); it != filters_.end(); ++it)
    if (it->plain && it->uri == uri && it->context == context) {
      filters_.erase(it);
      return S_OK;
    }
  return E_INVALIDARG;
}

HRESULT WebView::AddWebResourceRequestedFilterWithRequestSourceKinds(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                                                                     COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) {
  log("call", "ICoreWebView2_22.AddWebResourceRequestedFilterWithRequestSourceKinds " + utf8(uri) +
                  " context=" + std::to_string(int(context)) + " kinds=" + hex(HRESULT(kinds)));
  if (!uri) return E_INVALIDARG;
  // Marked as not plain, so frames from other origins and workers can match it too, as far as its
  // kinds allow.
  filters_.push_back({uri, context, kinds, false});
  return S_OK;
}

HRESULT WebView::RemoveWebResourceRequestedFilterWithRequestSourceKinds(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                                                                        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) {
  log("call", "ICoreWebView2_22.RemoveWebResourceRequestedFilterWithRequestSourceKinds " + utf8(uri));
  // The kinds must be equal, not just overlap: a filter added for two kinds cannot be removed for
  // one of them.
  for (auto it = filters_.begin(); it != filters_.end(); ++it)
    if (!it->plain && it->uri == uri && it->context == context && it->kinds == kinds) {
      filters_.erase(it);
      return S_OK;
    }
  return E_INVALIDARG;
}

HRESULT WebView::get_BrowserProcessId(UINT32* pid) {
  if (!pid) return E_POINTER;
  *pid = GetCurrentProcessId();
  return S_OK;
}

HRESULT WebView::get_CanGoBack(BOOL* value) {
  if (!value) return E_POINTER;
  *value = FALSE;
  return S_OK;
}

HRESULT WebView::get_CanGoForward(BOOL* value) {
  if (!value) return E_POINTER;
  *value = FALSE;
  return S_OK;
}

HRESULT WebView::get_DocumentTitle(LPWSTR* title) { return outString(L"Ovrin 运维控制台", title); }

HRESULT WebView::get_Environment(ICoreWebView2Environment** environment) {
  log("call", "ICoreWebView2_2.get_Environment");
  if (!environment) return E_POINTER;
  *environment = environment_;
  // The view hands out its own environment, with a reference for the caller to release.
  environment_->AddRef();
  return S_OK;
}

HRESULT WebView::OpenDevToolsWindow() {
  log("call", "ICoreWebView2.OpenDevToolsWindow");
  return S_OK;
}

// The plain AddWebResourceRequestedFilter sees the top document and its same-origin frames only:
// it "does not behave as expected for iframes" and not at all for workers, and
// ICoreWebView2_22's filter with source kinds exists "to receive WebResourceRequested events for
// service workers, shared workers and different origin iframes" (its Document kind: "main page
// including dedicated workers, iframes and main script for shared workers").
bool WebView::hasFilterFor(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                           COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS source, bool crossOriginFrame) const {
  for (const Filter& f : filters_) {
    // A plain filter is passed over for worker requests and for frames of another origin, however
    // well its address matches.
    if (f.plain && (source != COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT || crossOriginFrame)) continue;
    // Context, source kind and address must all agree. The kinds are bit flags, so one filter can
    // cover several, and the context ALL stands for each of them.
    if ((f.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || f.context == context) && (f.kinds & source) &&
        wildcardMatch(f.uri.c_str(), uri.c_str()))
      return true;
  }
  return false;
}

void WebView::navigate(const std::wstring& uri, bool userInitiated, bool reload) {
  if (page) {
    page->navigate(uri);
    return;
  }
  // Each navigation takes the next number. If the host asks for A and then B before the loop runs,
  // A has 1 and B has 2, and A's task finds 2 and ends without raising an event.
  const std::uint64_t id = ++navigation_;
  ComPtr<WebView> self(this);
  post([self, uri, userInitiated, reload, id] {
    // Both may have changed while the task was queued: the host may have closed the view or
    // started another navigation.
    if (self->closed_ || id != self->navigation_) return;
    ComPtr<NavigationStartingArgs> args;
    args.Attach(new NavigationStartingArgs(uri, userInitiated, id));
    self->NavigationStarting_.fire(std::string(reload ? "reload " : "") + "uri=" + utf8(uri.c_str()) +
                                       (userInitiated ? " user" : ""),
                                   static_cast<ICoreWebView2*>(self.Get()), args.Get());
    // The host decides inside the event handler, before anything is requested, so a cancelled
    // address makes no resource request.
    if (args->cancelled()) {
      log("note", "navigation cancelled uri=" + utf8(uri.c_str()));
      ComPtr<NavigationCompletedArgs> done;
      // A cancelled navigation still completes, with the same id, so a host that pairs start and
      // completion is not left waiting. The source and the document count stay as they were.
      done.Attach(new NavigationCompletedArgs(false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, id, 0));
      self->NavigationCompleted_.fire("cancelled", static_cast<ICoreWebView2*>(self.Get()), done.Get());
      return;
    }
    self->loadDocument(uri, id, Load::Request);
  });
}

// The document's request, then the document's events. A document the hook did not answer
// would have come from the network: logged, and it "loads" as an error page.
void WebView::loadDocument(const std::wstring& uri, std::uint64_t id, Load load) {
  ComPtr<WebView> self(this);
  // Also true for the error page: like a string, it has no address to request.
  const bool fromString = load != Load::Request;
  // Kept as a function because the answer can come late, when the host defers the request. It
  // holds its own reference to the view for that time.
  auto loaded = [self, uri, id, load, fromString](const Answer& answer) {
    // Checked again here, since the view may have been closed or sent elsewhere while the request
    // was open. A late answer is then dropped without events.
    if (self->closed_ || id != self->navigation_) return;
    if (load == Load::Request)
      log("note", "document " + utf8(uri.c_str()) + " status=" + std::to_string(answer.answered ? answer.status : 0));
    if (load == Load::ErrorPage) log("note", "document error-page (the renderer exited) for " + utf8(uri.c_str()));
    // Changed before SourceChanged is raised, so a handler that calls get_Source reads the new
    // address. The order that follows is SourceChanged, ContentLoading, NavigationCompleted.
    self->source_ = uri;
    ComPtr<SourceChangedArgs> changed;
    changed.Attach(new SourceChangedArgs());
    self->SourceChanged_.fire("", static_cast<ICoreWebView2*>(self.Get()), changed.Get());
    if (self->scriptsPending_ > 0)
      log("note", "document-started-before-scripts-ready pending=" + std::to_string(self->scriptsPending_));
    ComPtr<ContentLoadingArgs> loading;
    loading.Attach(new ContentLoadingArgs(id, load == Load::ErrorPage));
    self->ContentLoading_.fire("", static_cast<ICoreWebView2*>(self.Get()), loading.Get());
    // Raised before NavigationCompleted, so a handler of that event already sees the document
    // counted.
    ++self->documents_;
    ComPtr<NavigationCompletedArgs> done;
    // A requested document succeeds when it was answered with a status below 400: 200 and 304
    // succeed, 404 fails, and an unanswered one fails with status 0.
    const bool ok = load == Load::String || (answer.answered && answer.status < 400);
    done.Attach(new NavigationCompletedArgs(ok, ok ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN
                                                   : COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED,
                                            id, answer.answered ? answer.status : 0));
    self->NavigationCompleted_.fire(ok ? "success" : "failed", static_cast<ICoreWebView2*>(self.Get()), done.Get());
    // Comes last, so the scenario's next step starts after the host has seen the document
    // complete.
    scenarioLoaded(*self.Get(), self->documents_);
  };
  if (fromString) {
    // Nothing is requested, so a ready answer is passed in and the events are raised before this
    // function returns.
    loaded(Answer{true, 200, "OK", "", ""});
    return;
  }
  request(uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT, loaded);
}

void WebView::request(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS source, std::function<void(const Answer&)> done,
                      bool crossOriginFrame) {
  // "At least one filter must be added for the event to be raised."
  if (!hasFilterFor(uri, context, source, crossOriginFrame) || WebResourceRequested_.size() == 0) {
    const char* from = source == COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT
                           ? (crossOriginFrame ? "cross-origin-frame" : "document")
                           : source == COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SERVICE_WORKER ? "service-worker"
                                                                                                     : "shared-worker";
    log("note", "network " + utf8(uri.c_str()) + " source=" + from + " (no filter or handler)");
    // The caller is told of an unanswered request at once. For a document, loadDocument() turns
    // that into a failed load.
    done(Answer{});
    return;
  }
  ComPtr<Request> request;
  request.Attach(new Request(uri));
  ComPtr<ResourceRequestedArgs> args;
  args.Attach(new ResourceRequestedArgs(request, context, source));
  // Turns the host's response into an Answer when the request is finished. A request finished
  // without a response gives an empty one, the same as a request that no filter caught.
  args->done = [done = std::move(done)](ICoreWebView2WebResourceResponse* response) { done(responseAnswer(response)); };
  WebResourceRequested_.fire("uri=" + utf8(uri.c_str()) + " context=" + std::to_string(int(context)) +
                                 " source=" + std::to_string(int(source)),
                             static_cast<ICoreWebView2*>(this), args.Get());
  // If the handler took a deferral, finishing is left to it, and the host can build the response
  // after the handler has returned.
  if (!args->deferred()) args->finish();
}

// RenderProcessExited: "Any subframes in the WebView will be gone too. A new render process is
// created automatically and navigated to an error page." The error page is on its way when the
// host hears of the exit; a Reload or a navigation of the host's replaces it.
void WebView::processFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind, COREWEBVIEW2_PROCESS_FAILED_REASON reason) {
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED && !closed_) {
    // Taken before the event is raised. With the last id at 3 the error page gets 4; a Reload from
    // the host's handler gets 5, and the queued error page finds it is out of date and drops out.
    const std::uint64_t id = ++navigation_;
    const std::wstring uri = source_;
    ComPtr<WebView> self(this);
    // Queued, so the host's ProcessFailed handler runs first. Other kinds of failure skip this
    // block and raise just the event.
    post([self, uri, id] { self->loadDocument(uri, id, Load::ErrorPage); });
  }
  ComPtr<ProcessFailedArgs> args;
  args.Attach(new ProcessFailedArgs(kind, reason));
  ProcessFailed_.fire("kind=" + std::to_string(int(kind)) + " reason=" + std::to_string(int(reason)),
                      static_cast<ICoreWebView2*>(this), args.Get());
}

void WebView::webMessage(const std::wstring& source, const std::wstring& text) {
  ComPtr<WebMessageArgs> args;
  args.Attach(new WebMessageArgs(source, text));
  // The source is the address the host sees as the sender, so the caller has to pass the top
  // document's address.
  WebMessageReceived_.fire("source=" + utf8(source.c_str()), static_cast<ICoreWebView2*>(this), args.Get());
}

// CoreWebView2.WebMessageReceived is raised when "the top-level document of the WebView runs
// window.chrome.webview.postMessage"; a frame's postMessage raises CoreWebView2Frame's event,
// which only a host that took the frame from FrameCreated and subscribed there hears.
void WebView::frameMessage(const std::wstring& source, const std::wstring& text) {
  // Logged without raising WebMessageReceived, so a host that listens on the main view alone does
  // not get the message. The handler count shows whether it could have taken the frame.
  log("note", "frame message source=" + utf8(source.c_str()) + " chars=" + std::to_string(text.size()) +
                  " (CoreWebView2Frame.WebMessageReceived; FrameCreated handlers=" + std::to_string(FrameCreated_.size()) + ")");
}

void WebView::newWindow(const std::wstring& uri, bool userInitiated, const std::wstring& name, UINT32 width,
                        UINT32 height, NewWindowDecided decided) {
  ComPtr<NewWindowArgs> args;
  // Takes over the callback, which finish() runs once the host has decided.
  args.Attach(new NewWindowArgs(environment_, uri, userInitiated, name, width, height, std::move(decided)));
  NewWindowRequested_.fire("uri=" + utf8(uri.c_str()) + (userInitiated ? " user" : ""), static_cast<ICoreWebView2*>(this),
                           args.Get());
  // Without a deferral the host's decision is final when its handlers have returned, so it is
  // carried out right away.
  if (!args->deferred()) args->finish();
}

// Expects a response made by CreateWebResourceResponse, since the cast to Response is not checked.
// Null stands for a request the host left unanswered and gives an empty Answer.
Answer responseAnswer(ICoreWebView2WebResourceResponse* response) {
  return response ? static_cast<Response*>(response)->answer() : Answer{};
}

}  // namespace ovrin::testrt
