// Test executable only. When OVRIN_TEST_SCRIPT names a file, its text runs at document start in
// the main window (after the bridge and link interception); OVRIN_TEST_POPUP_SCRIPT does the
// same for popup windows. Whatever such a page posts to window.webkit.messageHandlers.ovrinTest
// is printed as one stdout line "OVRIN-TEST <json>". A message to
// window.webkit.messageHandlers.ovrinTestCrash kills this program's web processes, as a crash
// of the page's own process would.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/gtk/test_hook.h"

namespace ovrin::platform::gtk {
namespace {

void onTestMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // A string is taken as JSON text already; anything else is serialised.
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
  std::string line = text ? text : "null";
  g_free(text);
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  std::fprintf(stdout, "OVRIN-TEST %s\n", line.c_str());
  std::fflush(stdout);
}

// Kills every WebKit web process this program started (its children named WebKitWebProcess).
void onCrashRequest(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  const std::string self = std::to_string(getpid());
  DIR* proc = opendir("/proc");
  if (!proc) return;
  while (dirent* entry = readdir(proc)) {
    std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": the name may hold spaces, so it is cut at the last ")".
    size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string comm = line.substr(open + 1, close - open - 1);
    std::string rest = line.substr(close + 2);
    std::string parent = rest.substr(rest.find(' ') + 1);
    parent = parent.substr(0, parent.find(' '));
    if (parent == self && comm.rfind("WebKitWebProces", 0) == 0) kill(std::stoi(pid), SIGKILL);
  }
  closedir(proc);
}

}  // namespace

void installTestHook(WebKitUserContentManager* manager, TestHookView view) {
  const char* path = std::getenv(view == TestHookView::Main ? "OVRIN_TEST_SCRIPT" : "OVRIN_TEST_POPUP_SCRIPT");
  if (!path || !*path) return;
  g_signal_connect(manager, "script-message-received::ovrinTest", G_CALLBACK(onTestMessage), nullptr);
  webkit_user_content_manager_register_script_message_handler(manager, "ovrinTest");
  g_signal_connect(manager, "script-message-received::ovrinTestCrash", G_CALLBACK(onCrashRequest), nullptr);
  webkit_user_content_manager_register_script_message_handler(manager, "ovrinTestCrash");
  gchar* source = nullptr;
  if (!g_file_get_contents(path, &source, nullptr, nullptr)) {
    std::fprintf(stdout, "OVRIN-TEST {\"hookError\":\"cannot read the test script\"}\n");
    std::fflush(stdout);
    return;
  }
  WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  g_free(source);
}

}  // namespace ovrin::platform::gtk
