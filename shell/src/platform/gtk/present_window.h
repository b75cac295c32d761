// Brings a window back and to the front on a request from outside it (a later start of the
// console). Apart from the rest of the shell because Xlib's headers define macros (Status
// among them) that clash with the shell's own names.
#pragma once

#include <gtk/gtk.h>

namespace ovrin::platform::gtk {

// Restores window if minimized and presents it. On X11 the server's current time stands for
// the request's, so that the window manager takes it as the user's own and does not refuse it
// as focus stealing.
void presentWindow(GtkWindow* window);

}  // namespace ovrin::platform::gtk
