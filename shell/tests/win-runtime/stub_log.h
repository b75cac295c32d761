// The test runtime's log and its UI-thread task queue.
//
// Log: one line per call the host makes into the runtime, per event or completion the runtime
// delivers, and per observation a scenario makes ("<ms> <kind> <text>", ms since the DLL
// loaded). It goes to the file named by OVRIN_TEST_RUNTIME_LOG (appended, flushed per line),
// nowhere when the variable is unset. Kinds:
//   call   the host called a runtime function or method ("call ICoreWebView2.Navigate uri=...")
//   todo   the host called a method the runtime does not script; it answered E_NOTIMPL
//   event  the runtime invokes the host's handlers ("event ProcessFailed kind=1 handlers=1"),
//          followed by "handled <Event> hr=0x..." once they returned
//   done   a completion handler was invoked ("done CreateCoreWebView2Controller hr=0x...")
//   note   what a scenario observed (focus, placement, dialogs, answers, ...)
//   scenario  the scenario's start and its own steps
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace ovrin::testrt {

void log(const char* kind, const std::string& text);
HRESULT notImplemented(const char* method);

// UTF-16 <-> UTF-8, and a CoTaskMemAlloc'ed copy of a wide string for an out parameter.
std::string utf8(const wchar_t* text);
std::wstring wide(const std::string& text);
HRESULT outString(const std::wstring& text, LPWSTR* out);
std::string hex(HRESULT hr);

// Runs fn on the UI thread (the thread that created the environment) from its message loop,
// never inline: completions and events reach the host as posted work, as the runtime's do.
void post(std::function<void()> fn);
// The same after delayMs milliseconds.
void after(unsigned delayMs, std::function<void()> fn);

}  // namespace ovrin::testrt
