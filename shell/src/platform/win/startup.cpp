// Start-up: the WebView2 loader beside the executable, the environment with the console's
// profile, the main window's controller, and its first document once every document-start
// script is in place.
#include <windows.h>
#include <shlobj.h>

#include "platform/win/utf8.h"
#include "platform/win/win_shell.h"

namespace ovrin::platform::win {
namespace {

std::wstring executableFolder() {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n);
  return path.substr(0, path.find_last_of(L'\\'));
}

}  // namespace

Result<Loader> loadLoader() {
  HMODULE dll = LoadLibraryExW((executableFolder() + L"\\WebView2Loader.dll").c_str(), nullptr,
                               LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!dll) return Error{"WebView2Loader.dll is missing beside the executable"};
  Loader loader;
  loader.createEnvironment = reinterpret_cast<Loader::CreateEnvironment>(
      reinterpret_cast<void*>(GetProcAddress(dll, "CreateCoreWebView2EnvironmentWithOptions")));
  loader.availableVersion = reinterpret_cast<Loader::AvailableVersion>(
      reinterpret_cast<void*>(GetProcAddress(dll, "GetAvailableCoreWebView2BrowserVersionString")));
  if (!loader.createEnvironment || !loader.availableVersion) return Error{"WebView2Loader.dll is not the WebView2 loader"};
  return loader;
}

bool runtimeInstalled(const Loader& loader) {
  LPWSTR version = nullptr;
  const HRESULT hr = loader.availableVersion(nullptr, &version);
  const bool found = SUCCEEDED(hr) && version && *version;
  CoTaskMemFree(version);
  return found;
}

// The profile lives in %LOCALAPPDATA%\<identifier>, so localStorage survives a restart.
Status WinShell::startWebView() {
  PWSTR local = nullptr;
  const HRESULT folder = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &local);
  if (FAILED(folder)) {
    CoTaskMemFree(local);
    return Error{"no local application data folder (HRESULT " + hresultText(folder) + ")"};
  }
  profile_ = std::wstring(local) + L"\\" + widen(identifier_);
  CoTaskMemFree(local);

  const HRESULT hr = loader_.createEnvironment(
      nullptr, profile_.c_str(), nullptr,
      callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
          IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
          [this](HRESULT result, ICoreWebView2Environment* environment) { return onEnvironment(result, environment); })
          .Get());
  if (FAILED(hr))
    return Error{withAdvice("cannot create the WebView2 environment (HRESULT " + hresultText(hr) + ")",
                            static_cast<std::uint32_t>(hr), profileAccess(narrow(profile_)))};
  return Ok{};
}

HRESULT WinShell::onEnvironment(HRESULT result, ICoreWebView2Environment* environment) {
  if (closing_) return S_OK;  // closed during start-up: the loop ends with status 0
  if (FAILED(result) || !environment) {
    failStarting("cannot create the WebView2 environment", FAILED(result) ? result : E_POINTER);
    return S_OK;
  }
  environment_ = environment;
  const HRESULT hr = createController(
      main_.window, [this](HRESULT created, ICoreWebView2Controller* controller) { onMainController(created, controller); });
  // Failing here means no completion will come: without this the window would stay blank.
  if (FAILED(hr)) failStarting("cannot create the web view", hr);
  return S_OK;
}

// A controller on window; in a private profile (nothing kept on disk) through the controller
// options, the only place the runtime offers that switch.
HRESULT WinShell::createController(HWND window, std::function<void(HRESULT, ICoreWebView2Controller*)> done) {
  auto handler = callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [done = std::move(done)](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
        done(result, controller);
        return S_OK;
      });
  if (privateProfile_) {
    auto environment10 = query<ICoreWebView2Environment10>(environment_.Get(), IID_ICoreWebView2Environment10);
    if (!environment10) return E_NOINTERFACE;  // the runtime is too old to keep a profile off disk
    ComPtr<ICoreWebView2ControllerOptions> options;
    HRESULT hr = environment10->CreateCoreWebView2ControllerOptions(options.GetAddressOf());
    if (SUCCEEDED(hr)) hr = options->put_IsInPrivateModeEnabled(TRUE);
    if (FAILED(hr)) return hr;
    return environment10->CreateCoreWebView2ControllerWithOptions(window, options.Get(), handler.Get());
  }
  return environment_->CreateCoreWebView2Controller(window, handler.Get());
}

// The main window's web view: settings, the request hook and the handlers, then the scripts;
// "To receive all raised events filters have to be added before main page navigation", and the
// first document waits for the last script's completion ("you must wait for the returned
// [operation] to complete before you can be sure that the script is ready to execute on future
// navigations").
void WinShell::onMainController(HRESULT result, ICoreWebView2Controller* controller) {
  if (closing_) {
    if (controller) controller->Close();
    return;
  }
  if (FAILED(result) || !controller) return failStarting("cannot create the web view", FAILED(result) ? result : E_POINTER);
  HRESULT hr = setUpView(main_, controller);
  if (SUCCEEDED(hr)) hr = hookView(main_);
  if (FAILED(hr)) return failLater("cannot set up the web view", hr);
  addScripts(main_, [this](HRESULT added) {
    if (closing_) return;
    if (FAILED(added)) return failLater("cannot add the page scripts", added);
    navigateFirst();
  });
}

// The first document, once every document-start script is in place. Where service workers
// are off, the registrations an earlier run may have left are cleared before it, so no worker
// of this origin serves anything again.
void WinShell::navigateFirst() {
  auto navigate = [this] {
    if (closing_ || !main_.webview) return;
    const HRESULT hr = main_.webview->Navigate(widen(spec_.url).c_str());
    if (FAILED(hr)) return failLater("cannot load " + spec_.url, hr);
    started_ = true;
  };
  if (!workerRouted_) {
    auto webview13 = query<ICoreWebView2_13>(main_.webview.Get(), IID_ICoreWebView2_13);
    ComPtr<ICoreWebView2Profile> profile;
    if (webview13 && SUCCEEDED(webview13->get_Profile(profile.GetAddressOf())) && profile) {
      if (auto profile2 = query<ICoreWebView2Profile2>(profile.Get(), IID_ICoreWebView2Profile2)) {
        const HRESULT hr = profile2->ClearBrowsingData(
            COREWEBVIEW2_BROWSING_DATA_KINDS_SERVICE_WORKERS,
            callback<ICoreWebView2ClearBrowsingDataCompletedHandler>(IID_ICoreWebView2ClearBrowsingDataCompletedHandler,
                                                                    [navigate](HRESULT) -> HRESULT {
                                                                      navigate();
                                                                      return S_OK;
                                                                    })
                .Get());
        if (SUCCEEDED(hr)) return;
      }
    }
  }
  navigate();
}

}  // namespace ovrin::platform::win
