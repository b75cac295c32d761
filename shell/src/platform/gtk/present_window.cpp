/*
 * Restores a window before presenting it, with GDK_CURRENT_TIME as the timestamp on other backends
 * or while the window has no GdkWindow yet.
 */
#include "platform/gtk/present_window.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace ovrin::platform::gtk {

void presentWindow(GtkWindow* window) {
  gtk_window_deiconify(window);
  guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk && GDK_IS_X11_WINDOW(gdk)) time = gdk_x11_get_server_time(gdk);
#endif
  gtk_window_present_with_time(window, time);
}

}  // namespace ovrin::platform::gtk
