// The user-data folder as the runtime treats it. Processes on one folder share one browser
// process, which keeps the options and the runtime version it was started with: a process
// asking for another version or other options is refused with HRESULT_FROM_WIN32
// (ERROR_INVALID_STATE) until that browser process has ended (WebView2Feedback #2323: "All
// webviews have to be closed, and the related browser process has to exit before a new webview
// can be created when running with new version"). The runtime creates the folder itself where
// it is missing, and fails with E_ACCESSDENIED where it cannot create or write it.
//
// Here the running browser process is a lock file in the folder's EBWebView subfolder, held
// open for writing by the process whose environment came first, with its version and options
// in it; another process reads it. HoldUserDataFolder (a rundll32 entry point in loader.cpp)
// plays the browser process of another program or runtime version holding a folder.
#pragma once

#include <windows.h>

#include <string>

#include "WebView2.h"

namespace ovrin::testrt {

inline constexpr wchar_t kRuntimeVersion[] = L"120.0.2210.91";

// The options as the runtime compares them (AdditionalBrowserArguments, Language).
std::wstring optionsText(ICoreWebView2EnvironmentOptions* options);

// Creates the folder and takes or joins its browser process: S_OK, E_ACCESSDENIED, or
// HRESULT_FROM_WIN32(ERROR_INVALID_STATE) when it is held with another version or options.
HRESULT claimUserDataFolder(const std::wstring& folder, const std::wstring& version, const std::wstring& options);

}  // namespace ovrin::testrt
