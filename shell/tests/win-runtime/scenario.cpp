// The scenarios. Each starts once the first document has loaded, plays its steps on the UI
// thread, logs what it sees ("note ...") and, unless it is "none", closes the window itself
// the way the system menu does (WM_SYSCOMMAND SC_CLOSE), so the host's exit status tells the
// rest. Dialogs the host shows are logged ("note dialog ...") whatever the scenario.
//
//   none                    load the local origin, then wait for the window to be closed
//   close                   close the window after the load
//   focus                   where the keyboard focus is at start-up, after another window took
//                           the activation and gave it back, and after a minimize and restore
//   placement               the window, its client area and the work area; two popups (the
//                           default size, then window features of 600 x 400) and theirs; then
//                           the window is shrunk to 100 x 100 to read the minimum size
//   dpi-move                a popup opens; then each window gets WM_DPICHANGED with a suggested
//                           rectangle, as when it is dragged to a monitor of another scale
//   crash-once              the renderer exits once
//   crash-thrice            the renderer exits three times within a few seconds
//   unresponsive            the renderer is reported unresponsive five times
//   browser-gone            the browser process exits; again once the host has recreated it
//   env-sync:HR             CreateCoreWebView2EnvironmentWithOptions returns HR
//   env-async:HR            ... returns S_OK and completes with HR
//   controller-sync:HR      CreateCoreWebView2Controller returns HR
//   controller-async:HR     ... returns S_OK and completes with HR
//   close-during-start      the window is closed before the controller is ready (E_ABORT)
//   messages                bridge calls from the local origin, a remote page, a frame, one
//                           longer than the bridge's cap, and ones answered inline and from the
//                           host's posted tasks, before and after the page navigated away
//   new-window              new-window requests and navigations the page starts
//   end-session             the Windows session ends: WM_QUERYENDSESSION, the browser process
//                           exits (the system ends it first), WM_ENDSESSION; the window is
//                           closed from here only if the host is still running 3 s later
//   second-start            the window is minimized and "ready for a second start" logged; once
//                           it is restored and in front (a second start brought it forward) that
//                           is noted and the window closed (after 20 s without, closed all the same)
//   hang                    "ready for a second start" logged, then the UI thread stops
//                           answering until the file OVRIN_TEST_RUNTIME_RELEASE names exists
//   replay                  the requests listed in the file OVRIN_TEST_RUNTIME_REQUESTS names
//                           ("<context> <document|service-worker> <path>" per line), each
//                           answer written to the folder OVRIN_TEST_RUNTIME_ANSWERS names as
//                           N.head (status, reason, header block) and N.body
#include "scenario.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <set>

#include "runtime.h"

namespace ovrin::testrt {
namespace {

Scenario parse() {
  Scenario s;
  wchar_t text[256];
  const DWORD n = GetEnvironmentVariableW(L"OVRIN_TEST_RUNTIME_SCENARIO", text, 256);
  std::string spec = n > 0 && n < 256 ? utf8(text) : "none";
  if (const size_t comma = spec.find(",no22"); comma != std::string::npos) {
    s.webviewVersion = 21;
    spec.erase(comma);
  }
  const size_t colon = spec.find(':');
  s.name = spec.substr(0, colon);
  if (colon != std::string::npos) s.arg = spec.substr(colon + 1);
  const HRESULT hr = s.arg.empty() ? E_FAIL : static_cast<HRESULT>(std::strtoul(s.arg.c_str(), nullptr, 0));
  if (s.name == "env-sync") s.environmentSync = hr;
  if (s.name == "env-async") s.environmentAsync = hr;
  if (s.name == "controller-sync") s.controllerSync = hr;
  if (s.name == "controller-async") s.controllerAsync = hr;
  s.closeDuringStart = s.name == "close-during-start";
  return s;
}

const wchar_t kLocal[] = L"http://ovrin.localhost";

void closeWindow(HWND parent) {
  log("scenario", "closing the window");
  PostMessageW(parent, WM_SYSCOMMAND, SC_CLOSE, 0);
}

std::string rectText(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," + std::to_string(r.bottom);
}

// ---- dialogs ---------------------------------------------------------------------------------

std::set<HWND> gSeenDialogs;

BOOL CALLBACK collectText(HWND child, LPARAM data) {
  wchar_t text[1024];
  if (GetWindowTextW(child, text, 1024) > 0) {
    auto* all = reinterpret_cast<std::string*>(data);
    *all += (all->empty() ? "" : " | ") + utf8(text);
  }
  return TRUE;
}

BOOL CALLBACK findDialog(HWND window, LPARAM) {
  wchar_t cls[64];
  GetClassNameW(window, cls, 64);
  if (IsWindowVisible(window) && wcscmp(cls, L"#32770") == 0 && gSeenDialogs.insert(window).second) {
    wchar_t title[256] = L"";
    GetWindowTextW(window, title, 256);
    std::string text;
    EnumChildWindows(window, collectText, reinterpret_cast<LPARAM>(&text));
    log("note", "dialog title=" + utf8(title) + " text=" + text);
  }
  return TRUE;
}

void watchDialogs() {
  EnumThreadWindows(GetCurrentThreadId(), findDialog, 0);
  after(150, watchDialogs);
}

// ---- focus -----------------------------------------------------------------------------------

std::string focusText(Controller& c) {
  HWND focus = GetFocus();
  std::string where = focus == nullptr ? "none" : focus == c.view() ? "page" : focus == c.parent() ? "window" : "other";
  return "focus=" + where + " active=" + (GetActiveWindow() == c.parent() ? "window" : "other") +
         " visible=" + (c.visible() ? "yes" : "no") + (IsIconic(c.parent()) ? " minimized" : "");
}

HWND gOther = nullptr;

HWND otherWindow() {
  WNDCLASSEXW c{};
  c.cbSize = sizeof c;
  c.lpfnWndProc = DefWindowProcW;
  c.hInstance = GetModuleHandleW(nullptr);
  c.lpszClassName = L"OvrinTestRuntimeOther";
  RegisterClassExW(&c);
  return CreateWindowExW(0, c.lpszClassName, L"another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 200,
                         nullptr, nullptr, c.hInstance, nullptr);
}

void playFocus(ComPtr<Controller> c) {
  log("note", "focus start " + focusText(*c.Get()));
  after(300, [c] {
    gOther = otherWindow();
    SetForegroundWindow(gOther);
    SetActiveWindow(gOther);
    after(400, [c] {
      log("note", "focus deactivated " + focusText(*c.Get()));
      SetForegroundWindow(c->parent());
      SetActiveWindow(c->parent());
      after(400, [c] {
        log("note", "focus reactivated " + focusText(*c.Get()));
        ShowWindow(c->parent(), SW_MINIMIZE);
        after(400, [c] {
          log("note", "focus minimized " + focusText(*c.Get()));
          ShowWindow(c->parent(), SW_RESTORE);
          SetForegroundWindow(c->parent());
          after(400, [c] {
            log("note", "focus restored " + focusText(*c.Get()));
            DestroyWindow(gOther);
            closeWindow(c->parent());
          });
        });
      });
    });
  });
}

// ---- placement ---------------------------------------------------------------------------------

void notePlacement(const char* when, HWND w) {
  RECT window{}, client{};
  GetWindowRect(w, &window);
  GetClientRect(w, &client);
  MONITORINFO m{};
  m.cbSize = sizeof m;
  GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &m);
  log("note", std::string("placement ") + when + " dpi=" + std::to_string(GetDpiForWindow(w)) +
                  " work=" + rectText(m.rcWork) + " monitor=" + rectText(m.rcMonitor) + " window=" + rectText(window) +
                  " client=" + std::to_string(client.right) + "x" + std::to_string(client.bottom));
}

// The popups' addresses, by what they show of the placement rule.
const wchar_t kDefaultPopup[] = L"https://remote.example.com/session/default";
const wchar_t kSizedPopup[] = L"https://remote.example.com/session/sized";

void playPlacement(ComPtr<WebView> w, ComPtr<Controller> c) {
  notePlacement("start", c->parent());
  w->newWindow(kDefaultPopup, false, L"");
  after(700, [w] { w->newWindow(kSizedPopup, false, L"", 600, 400); });
  after(1400, [c] {
    SetWindowPos(c->parent(), nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    after(200, [c] {
      notePlacement("shrunk", c->parent());
      closeWindow(c->parent());
    });
  });
}

// ---- a move to a monitor of another scale -----------------------------------------------------

// What the window and its web view are after WM_DPICHANGED with suggested: the window takes
// the rectangle, the web view the new client area.
void dpiChanged(const char* which, HWND window, ComPtr<Controller> c, RECT suggested) {
  SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  after(200, [which, window, c, suggested] {
    RECT now{}, client{};
    GetWindowRect(window, &now);
    GetClientRect(window, &client);
    const RECT bounds = c->bounds();
    log("note", std::string("dpi-changed ") + which + " suggested=" + rectText(suggested) + " window=" + rectText(now) +
                    " client=" + std::to_string(client.right) + "x" + std::to_string(client.bottom) +
                    " webview=" + std::to_string(bounds.right - bounds.left) + "x" + std::to_string(bounds.bottom - bounds.top));
  });
}

ComPtr<Controller> gPopup;  // the popup a scenario opened, once it has loaded

void playDpiMove(ComPtr<WebView> w, ComPtr<Controller> c) {
  w->newWindow(kDefaultPopup, false, L"");
  after(800, [c] { dpiChanged("main", c->parent(), c, RECT{60, 40, 60 + 1400, 40 + 960}); });
  after(1200, [c] {
    if (gPopup) dpiChanged("popup", gPopup->parent(), gPopup, RECT{200, 100, 200 + 800, 100 + 600});
    else log("note", "dpi-changed popup missing");
  });
  after(1800, [c] { closeWindow(c->parent()); });
}

// ---- crashes -----------------------------------------------------------------------------------

void failRenderer(ComPtr<WebView> w, COREWEBVIEW2_PROCESS_FAILED_KIND kind, COREWEBVIEW2_PROCESS_FAILED_REASON reason,
                  int times, unsigned gap, std::function<void()> then) {
  if (times == 0) {
    then();
    return;
  }
  w->processFailed(kind, reason);
  after(gap, [w, kind, reason, times, gap, then] { failRenderer(w, kind, reason, times - 1, gap, then); });
}

int gBrowserExits = 0;

// ---- messages ----------------------------------------------------------------------------------

std::wstring call(const std::string& key, int id, const std::string& command, const std::string& args) {
  return wide("{\"key\":\"" + key + "\",\"id\":" + std::to_string(id) + ",\"command\":\"" + command + "\",\"args\":" + args + "}");
}

// A command the host answers from a task it posts to its message loop (the desktop's shell
// runs there), not inside the message handler: the answer comes after whatever the runtime had
// queued before it.
std::string revealMissing() { return "{\"path\":\"C:\\\\ovrin-no-such-folder\\\\none.txt\"}"; }

void playMessages(ComPtr<WebView> w, ComPtr<Controller> c) {
  const std::string key = w->bridgeKey();
  log("note", std::string("bridge key ") + (key.empty() ? "missing" : "found"));
  const std::wstring page = w->source();  // the console page that is showing
  // 1: the console's own page asks for the version: answered.
  w->webMessage(page, call(key, 1, "plugin:app|version", "{}"));
  // 2: a remote page that the window was navigated to sends the same call with the key.
  after(200, [w, key] { w->webMessage(L"https://example.com/", call(key, 2, "plugin:app|version", "{}")); });
  // 3: a call without the key from the local origin.
  after(400, [w, page] { w->webMessage(page, L"{\"id\":3,\"command\":\"plugin:app|version\",\"args\":{}}"); });
  // 5: answered from a posted task, the page staying: the answer reaches it.
  after(500, [w, key, page] { w->webMessage(page, call(key, 5, "plugin:opener|reveal_item_in_dir", revealMissing())); });
  // 7: a well-formed call one character longer than the bridge's cap, posted past the bridge
  // script; 8 right after it: answered.
  after(600, [w, key, page] {
    const std::string head = "{\"key\":\"" + key + "\",\"id\":7,\"command\":\"plugin:app|version\",\"args\":{\"pad\":\"";
    const std::string tail = "\"}}";
    const size_t cap = 1048576;
    std::string big = head + std::string(cap + 1 - head.size() - tail.size(), 'x') + tail;
    log("scenario", "call 7 chars=" + std::to_string(big.size()));
    w->webMessage(page, wide(big));
    w->webMessage(page, call(key, 8, "plugin:app|version", "{}"));
  });
  // 9: a frame of the console's page posts a call with the key: not the web view's message.
  after(700, [w, key] { w->frameMessage(std::wstring(kLocal) + L"/offline.html", call(key, 9, "plugin:app|version", "{}")); });
  // 4: a call answered inline, then at once a navigation: answered to the page that sent it.
  after(800, [w, key, page] {
    w->webMessage(page, call(key, 4, "plugin:path|join", "{\"paths\":[\"a\",\"b\"]}"));
    w->navigate(std::wstring(kLocal) + L"/sessions/", true);
  });
  // 6: the next navigation starts, then a call of the document it leaves arrives, answered from
  // a posted task that runs after the new document started: no answer may reach it.
  after(1500, [w, key] {
    w->navigate(std::wstring(kLocal) + L"/settings/", true);
    w->webMessage(std::wstring(kLocal) + L"/sessions/", call(key, 6, "plugin:opener|reveal_item_in_dir", revealMissing()));
  });
  after(2400, [c] { closeWindow(c->parent()); });
}

// ---- new windows and navigations ------------------------------------------------------------

void playNewWindow(ComPtr<WebView> w, ComPtr<Controller> c) {
  struct Step {
    const wchar_t* uri;
    bool user;
  };
  static const Step windows[] = {
      {L"http://ovrin.localhost/sessions/", true},             // an in-app link with a target
      {L"https://remote.example.com/session/abc?t=1", false},  // a session URL from window.open
      {L"https://www.example.com/product", true},              // an external address
      {L"mailto:ops@example.com", true},                       // a mail address
      {L"http://ovrin.localhost/offline.html", false},         // a script's popup of the local origin
  };
  unsigned delay = 0;
  for (const Step& s : windows) {
    after(delay, [w, s] { w->newWindow(s.uri, s.user, L""); });
    delay += 250;
  }
  // Navigations of the window itself: in-app, then a remote address.
  after(delay, [w] { w->navigate(std::wstring(kLocal) + L"/settings/", true); });
  after(delay + 400, [w] { w->navigate(L"https://www.example.com/elsewhere", true); });
  after(delay + 1200, [c] { closeWindow(c->parent()); });
}

// ---- replaying the pages' requests ---------------------------------------------------------

COREWEBVIEW2_WEB_RESOURCE_CONTEXT contextNamed(const std::string& name) {
  static const std::pair<const char*, COREWEBVIEW2_WEB_RESOURCE_CONTEXT> names[] = {
      {"DOCUMENT", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT}, {"STYLESHEET", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET},
      {"IMAGE", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE},       {"FONT", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT},
      {"SCRIPT", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT},     {"XML_HTTP_REQUEST", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST},
      {"FETCH", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH},       {"MANIFEST", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MANIFEST},
  };
  for (const auto& [n, c] : names)
    if (name == n) return c;
  return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER;
}

std::wstring environmentPath(const wchar_t* name) {
  wchar_t value[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH);
  return n > 0 && n < MAX_PATH ? value : L"";
}

void playReplay(ComPtr<WebView> w, ComPtr<Controller> c) {
  std::ifstream list(std::filesystem::path(environmentPath(L"OVRIN_TEST_RUNTIME_REQUESTS")));
  const std::wstring answers = environmentPath(L"OVRIN_TEST_RUNTIME_ANSWERS");
  std::string line;
  int n = 0;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    std::string context, source, path;
    if (line.empty() || line[0] == '#' || !(fields >> context >> source >> path)) continue;
    const int id = ++n;
    const auto kind = source == "service-worker" ? COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SERVICE_WORKER
                                                 : COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT;
    w->request(std::wstring(kLocal) + wide(path), contextNamed(context), kind, [answers, id](const Answer& a) {
      const std::wstring base = answers + L"\\" + std::to_wstring(id);
      std::ofstream head(std::filesystem::path(base + L".head"), std::ios::binary);
      head << (a.answered ? a.status : 0) << " " << a.reason << "\r\n" << a.headers;
      std::ofstream body(std::filesystem::path(base + L".body"), std::ios::binary);
      body << a.body;
    });
  }
  log("note", "replayed " + std::to_string(n) + " requests");
  after(300, [c] { closeWindow(c->parent()); });
}

// ---- the end of the Windows session ------------------------------------------------------------

void playEndSession(ComPtr<Controller> c) {
  const HWND window = c->parent();
  const LRESULT query = SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
  log("note", "end-session query answered=" + std::to_string(query));
  log("scenario", "the browser process exits");
  c->environment()->browserProcessExited();
  after(500, [window] {
    log("scenario", "the session ends");
    SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    after(3000, [window] {
      if (!IsWindow(window)) return;
      log("note", "end-session the host is still running");
      closeWindow(window);
    });
  });
}

// ---- a second start ------------------------------------------------------------------------------

// The console main windows on the desktop, whichever process they belong to.
int consoleWindows() {
  int n = 0;
  for (HWND w = FindWindowExW(nullptr, nullptr, L"OvrinConsoleWindow", nullptr); w;
       w = FindWindowExW(nullptr, w, L"OvrinConsoleWindow", nullptr))
    ++n;
  return n;
}

void waitForwarded(ComPtr<Controller> c, int left) {
  const HWND window = c->parent();
  if (!IsIconic(window) && c->visible()) {
    after(200, [c, window] {
      log("note", "second-start brought forward " + focusText(*c.Get()) + " consoles=" + std::to_string(consoleWindows()) +
                      " foreground=" + (GetForegroundWindow() == window ? "yes" : "no"));
      closeWindow(window);
    });
    return;
  }
  if (left == 0) {
    log("note", "second-start never brought forward");
    return closeWindow(window);
  }
  after(100, [c, left] { waitForwarded(c, left - 1); });
}

void playSecondStart(ComPtr<Controller> c) {
  ShowWindow(c->parent(), SW_MINIMIZE);
  after(300, [c] {
    log("note", "second-start minimized " + focusText(*c.Get()));
    log("scenario", "ready for a second start");
    waitForwarded(c, 200);
  });
}

void playHang() {
  const std::wstring release = environmentPath(L"OVRIN_TEST_RUNTIME_RELEASE");
  log("scenario", "ready for a second start");
  log("scenario", "the UI thread stops answering");
  // Bounded by the test: it creates the file once it has seen what it waits for, or at its end.
  for (int i = 0; i < 1200 && GetFileAttributesW(release.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
  log("scenario", "the UI thread answers again");
}

}  // namespace

const Scenario& scenario() {
  static const Scenario s = parse();
  return s;
}

void scenarioStarted() {}

void watchDialogsOnce() {
  static bool watching = false;
  if (watching) return;
  watching = true;
  watchDialogs();
}

void scenarioControllerReady(Controller&) {}

void scenarioLoaded(WebView& webview, unsigned documents) {
  const Scenario& s = scenario();
  ComPtr<WebView> w(&webview);
  ComPtr<Controller> c(webview.controller());
  if (!c || c->closed()) return;
  if (c.Get() != c->environment()->mainController()) {  // a popup: noted where a scenario places one
    if (s.name == "placement")
      notePlacement(webview.source() == kSizedPopup ? "popup-sized" : "popup-default", c->parent());
    if (s.name == "dpi-move") gPopup = c;
    return;
  }
  if (s.name == "browser-gone") {
    if (documents == 1 && gBrowserExits < 2) {
      ++gBrowserExits;
      after(300, [c] { log("scenario", "the browser process exits"); c->environment()->browserProcessExited(); });
      if (gBrowserExits == 2) after(5000, [c] { closeWindow(c->parent()); });  // the host did nothing
    }
    return;
  }
  if (documents != 1) return;
  log("scenario", "first document loaded");
  if (s.name == "close") after(300, [c] { closeWindow(c->parent()); });
  if (s.name == "focus") after(300, [c] { playFocus(c); });
  if (s.name == "placement") after(300, [w, c] { playPlacement(w, c); });
  if (s.name == "dpi-move") after(300, [w, c] { playDpiMove(w, c); });
  if (s.name == "messages") after(300, [w, c] { playMessages(w, c); });
  if (s.name == "new-window") after(300, [w, c] { playNewWindow(w, c); });
  if (s.name == "replay") after(300, [w, c] { playReplay(w, c); });
  if (s.name == "end-session") after(300, [c] { playEndSession(c); });
  if (s.name == "second-start") after(300, [c] { playSecondStart(c); });
  if (s.name == "hang")
    after(300, [c] {
      playHang();
      after(500, [c] { closeWindow(c->parent()); });
    });
  if (s.name == "crash-once")
    after(300, [w, c] {
      failRenderer(w, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED, 1,
                   1500, [c] { closeWindow(c->parent()); });
    });
  if (s.name == "crash-thrice")
    after(300, [w, c] {
      failRenderer(w, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED, 3,
                   800, [c] { after(800, [c] { closeWindow(c->parent()); }); });
    });
  if (s.name == "unresponsive")
    after(300, [w, c] {
      failRenderer(w, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE,
                   COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE, 5, 500, [c] { after(800, [c] { closeWindow(c->parent()); }); });
    });
}

}  // namespace ovrin::testrt
