// The scenario the test runtime plays, named by OVRIN_TEST_RUNTIME_SCENARIO:
//   NAME[:ARG][,no22]
// ",no22" makes the web view refuse ICoreWebView2_22 (a runtime before 1.0.2478), so the host
// takes its fallback for the request filter. The names are listed in scenario.cpp.
#pragma once

#include <windows.h>

#include <string>

namespace ovrin::testrt {

class Controller;
class WebView;

struct Scenario {
  std::string name = "none";
  std::string arg;
  int webviewVersion = 22;  // the newest ICoreWebView2_N the web view answers
  HRESULT environmentSync = S_OK;   // CreateCoreWebView2EnvironmentWithOptions returns this
  HRESULT environmentAsync = S_OK;  // ... or completes with it
  HRESULT controllerSync = S_OK;    // CreateCoreWebView2Controller returns this
  HRESULT controllerAsync = S_OK;   // ... or completes with it
  bool closeDuringStart = false;    // the user closes the window before the controller is ready
};

const Scenario& scenario();

// The host asked for its first environment.
void scenarioStarted();
// The host called into the runtime from its UI thread: dialogs are watched from now on.
void watchDialogsOnce();
// The controller has been handed to the host.
void scenarioControllerReady(Controller& controller);
// The top document finished loading (documents counts the loads of this web view).
void scenarioLoaded(WebView& webview, unsigned documents);

}  // namespace ovrin::testrt
