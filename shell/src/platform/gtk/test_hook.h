// A hook compiled only into the test executable (ovrin-console-test) so end-to-end suites can
// drive pages. ovrin-console links test_hook_off.cpp, which does nothing.
#pragma once

#include <webkit2/webkit2.h>

namespace ovrin::platform::gtk {

// Which web view a content manager belongs to.
enum class TestHookView { Main, Popup };

// Called once for each web view's content manager, after every other document-start script.
void installTestHook(WebKitUserContentManager* manager, TestHookView view);

}  // namespace ovrin::platform::gtk
