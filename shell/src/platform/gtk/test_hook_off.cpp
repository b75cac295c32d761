/*
 * Fulfils the hook's interface with an empty body, so callers need no build switch and content
 * managers stay untouched.
 */
#include "platform/gtk/test_hook.h"

namespace ovrin::platform::gtk {

void installTestHook(WebKitUserContentManager*, TestHookView) {}

}  // namespace ovrin::platform::gtk
