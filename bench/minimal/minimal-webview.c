/* Baseline for the start-up and memory benchmarks: the smallest honest GTK 3 + WebKitGTK
 * program that shows one static HTML page from a custom URI scheme. It does what any
 * WebKitGTK host must do and nothing else, so the console's figures can be read against it.
 * The page paints a brand-blue block, which the paint probe looks for. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>baseline</title>"
    "<style>body{margin:0;font-family:sans-serif;background:#f8fafc}"
    ".card{margin:120px auto;width:380px;padding:32px;background:#fff;border-radius:14px}"
    ".mark{width:44px;height:44px;border-radius:14px;background:#0087ff}</style></head>"
    "<body><div class=\"card\"><div class=\"mark\"></div><h1>Ovrin</h1><p>baseline page</p></div></body></html>";

static void serve(WebKitURISchemeRequest *request, gpointer user_data) {
  (void)user_data;
  GInputStream *body = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, NULL);
  webkit_uri_scheme_request_finish(request, body, sizeof kPage - 1, "text/html");
  g_object_unref(body);
}

static void on_destroy(GtkWidget *w, gpointer loop) {
  (void)w;
  gtk_main_quit();
  (void)loop;
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext *context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "baseline", serve, NULL, NULL);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "baseline");

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "baseline");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkWidget *view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "baseline://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
