// The loader's entry points (what the host finds with GetProcAddress in WebView2Loader.dll),
// the log and the UI thread's task queue.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>

#include "chromium_view.h"
#include "runtime.h"
#include "scenario.h"
#include "user_data.h"

namespace ovrin::testrt {
namespace {

// Zero point for the time at the start of each log line; a steady clock keeps those times in order
// even when the system clock is changed.
const auto gStart = std::chrono::steady_clock::now();
// Covers the log state below. The task and timer containers have no lock, so post() and after()
// belong on the UI thread.
std::mutex gLogLock;
FILE* gLog = nullptr;
// Set by the first log() call even when no file could be opened, so the environment variable is
// read once and a failed open is not tried again.
bool gLogOpened = false;

// A message-only window on the UI thread: posted tasks and timers run from its procedure, so
// they run whenever the host's loop (or a modal loop such as a task dialog's) dispatches.
HWND gQueue = nullptr;
std::deque<std::function<void()>> gTasks;
std::map<UINT_PTR, std::function<void()>> gTimers;
// Starts at 1 because SetTimer needs a nonzero id for a window's timer.
UINT_PTR gNextTimer = 1;
constexpr UINT kRunTasks = WM_APP + 1;

LRESULT CALLBACK queueProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kRunTasks) {
    // Drains the whole queue, including tasks that the running tasks add. post() sends one message
    // per task, so a later message may find the queue empty and do nothing.
    while (!gTasks.empty()) {
      // The task leaves the queue before it runs: it may open a modal loop that enters this
      // procedure again, and must not be found there a second time.
      auto task = std::move(gTasks.front());
      gTasks.pop_front();
      task();
    }
    return 0;
  }
  if (message == WM_TIMER) {
    // A Windows timer repeats until it is killed. Killing it before the task runs makes it fire
    // once, even when the task stays in a modal loop for longer than the delay.
    KillTimer(window, wParam);
    auto it = gTimers.find(wParam);
    if (it != gTimers.end()) {
      auto task = std::move(it->second);
      gTimers.erase(it);
      task();
    }
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void ensureQueue() {
  // The first post() or after() makes the window, and Windows delivers a window's messages to the
  // thread that made it, so that thread runs the tasks.
  if (gQueue) return;
  WNDCLASSEXW c{};
  c.cbSize = sizeof c;
  c.lpfnWndProc = queueProc;
  c.hInstance = GetModuleHandleW(nullptr);
  c.lpszClassName = L"OvrinTestRuntimeQueue";
  RegisterClassExW(&c);
  gQueue = CreateWindowExW(0, c.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, c.hInstance, nullptr);
}

}  // namespace

void log(const char* kind, const std::string& text) {
  std::lock_guard<std::mutex> lock(gLogLock);
  if (!gLogOpened) {
    gLogOpened = true;
    wchar_t path[MAX_PATH];
    if (GetEnvironmentVariableW(L"OVRIN_TEST_RUNTIME_LOG", path, MAX_PATH) > 0) gLog = _wfopen(path, L"ab");
  }
  if (!gLog) return;
  const long long ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - gStart).count();
  std::string line = std::to_string(ms) + " " + kind + " " + text;
  // Keeps one entry on one line when the logged text has line breaks.
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  std::fprintf(gLog, "%s\n", line.c_str());
  // Flushed per line so that the entries written so far survive if the process dies.
  std::fflush(gLog);
}

HRESULT notImplemented(const char* method) {
  log("todo", std::string(method) + " -> E_NOTIMPL");
  return E_NOTIMPL;
}

std::string utf8(const wchar_t* text) {
  if (!text || !*text) return {};
  // A length of -1 counts the terminator too: "abc" gives n = 4 and a string of 3 characters. A
  // failed conversion gives n = 0 and an empty string.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n > 0 ? n - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  // With an explicit length no terminator is counted, and null characters inside the text are
  // converted like the others.
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring out(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n);
  return out;
}

// The copy is the caller's to free with CoTaskMemFree. The size has one extra character for the
// terminator, so an empty text still gives a valid pointer.
HRESULT outString(const std::wstring& text, LPWSTR* out) {
  if (!out) return E_POINTER;
  *out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!*out) return E_OUTOFMEMORY;
  std::copy(text.begin(), text.end(), *out);
  (*out)[text.size()] = L'\0';
  return S_OK;
}

std::string hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(hr));
  return text;
}

void post(std::function<void()> fn) {
  ensureQueue();
  gTasks.push_back(std::move(fn));
  PostMessageW(gQueue, kRunTasks, 0, 0);
}

void after(unsigned delayMs, std::function<void()> fn) {
  ensureQueue();
  const UINT_PTR id = gNextTimer++;
  // Stored before the timer is set, so the task is in place when WM_TIMER looks it up by the same
  // id.
  gTimers[id] = std::move(fn);
  SetTimer(gQueue, id, delayMs, nullptr);
}

}  // namespace ovrin::testrt

using namespace ovrin::testrt;

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR folder, LPWSTR* version) {
  log("call", "GetAvailableCoreWebView2BrowserVersionString" + std::string(folder ? " folder=" + utf8(folder) : ""));
  // A start that asks only this (a second start handing over) has its dialogs logged too.
  watchDialogsOnce();
  return outString(kRuntimeVersion, version);
}

// rundll32 WebView2Loader.dll,HoldUserDataFolder FOLDER|VERSION|OPTIONS: a browser process of
// that runtime version and those options on FOLDER, until this process is ended.
__declspec(dllexport) void CALLBACK HoldUserDataFolderW(HWND, HINSTANCE, LPWSTR line, int) {
  const std::wstring text = line ? line : L"";
  const size_t a = text.find(L'|'), b = a == std::wstring::npos ? a : text.find(L'|', a + 1);
  if (b == std::wstring::npos) return log("note", "holder: want FOLDER|VERSION|OPTIONS, got " + utf8(text.c_str()));
  const HRESULT hr = claimUserDataFolder(text.substr(0, a), text.substr(a + 1, b - a - 1), text.substr(b + 1));
  log("note", "holder claimed hr=" + hex(hr));
  if (SUCCEEDED(hr)) Sleep(INFINITE);
}

__declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionStringWithOptions(
    PCWSTR folder, ICoreWebView2EnvironmentOptions*, LPWSTR* version) {
  return GetAvailableCoreWebView2BrowserVersionString(folder, version);
}

__declspec(dllexport) HRESULT STDAPICALLTYPE CompareBrowserVersions(PCWSTR a, PCWSTR b, int* result) {
  if (!a || !b || !result) return E_POINTER;
  *result = wcscmp(a, b) < 0 ? -1 : wcscmp(a, b) > 0 ? 1 : 0;
  return S_OK;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR folder, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  static int created = 0;
  const Scenario& s = scenario();
  if (created == 0) {
    log("scenario", "start " + s.name + (s.arg.empty() ? "" : ":" + s.arg) +
                        " webview-version=" + std::to_string(s.webviewVersion));
    scenarioStarted();
  }
  watchDialogsOnce();
  ++created;
  log("call", "CreateCoreWebView2EnvironmentWithOptions #" + std::to_string(created) +
                  (folder ? " browser-folder=" + utf8(folder) : "") + " user-data=" + utf8(userDataFolder) +
                  (options ? " options" : ""));
  if (!handler) return E_POINTER;
  if (FAILED(s.environmentSync)) {
    log("scenario", "environment creation fails at once hr=" + hex(s.environmentSync));
    return s.environmentSync;
  }
  ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> held(handler);
  const std::wstring data = userDataFolder ? userDataFolder : L"";
  // The folder first, as the runtime: created, and refused where another browser process
  // holds it with another version or other options (completed with the failure).
  const HRESULT claimed = claimUserDataFolder(data, kRuntimeVersion, optionsText(options));
  // In the Chromium mode the browser is reached first; a browser that cannot be reached fails
  // the creation as a runtime that cannot start does (completed with the failure).
  const HRESULT async = FAILED(claimed) ? claimed : chromium::enabled() ? chromium::start() : s.environmentAsync;
  // A new environment right after a browser process exited has to wait for it to release the
  // user data folder: it comes up later than a first one.
  const unsigned delay = newEnvironmentDelayMs();
  if (delay > 0) log("note", "new environment after a browser process exit: " + std::to_string(delay) + " ms");
  after(delay, [held, async, data] {
    ComPtr<Environment> environment;
    if (SUCCEEDED(async)) environment.Attach(new Environment(data));
    log("done", "CreateCoreWebView2EnvironmentWithOptions hr=" + hex(async));
    held->AddRef();
    held->Invoke(async, environment.Get());
    held->Release();
  });
  return S_OK;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2Environment(
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  return CreateCoreWebView2EnvironmentWithOptions(nullptr, nullptr, nullptr, handler);
}

}  // extern "C"
