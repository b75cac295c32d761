/* Baseline for the start-up, memory and window fleet benchmarks: the smallest honest GTK 3 +
 * WebKitGTK program that shows one static HTML page from a custom URI scheme. It does what any
 * WebKitGTK host must do and nothing else, so the console's figures can be read against it.
 * The built-in page paints a brand-blue block, which the paint probe looks for.
 *
 *   bench-minimal-webview [PAGE.html]
 *
 * With a file, that file is the page instead (the fleet benchmark's static floor). The window's
 * title follows the page's title, which is how such a page reports figures to the outside. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>baseline</title>"
    "<style>body{margin:0;font-family:sans-serif;background:#f8fafc}"
    ".card{margin:120px auto;width:380px;padding:32px;background:#fff;border-radius:14px}"
    ".mark{width:44px;height:44px;border-radius:14px;background:#0087ff}</style></head>"
    "<body><div class=\"card\"><div class=\"mark\"></div><h1>Ovrin</h1><p>baseline page</p></div></body></html>";

static GBytes *page;

static void serve(WebKitURISchemeRequest *request, gpointer user_data) {
  (void)user_data;
  GInputStream *body = g_memory_input_stream_new_from_bytes(page);
  webkit_uri_scheme_request_finish(request, body, (gint64)g_bytes_get_size(page), "text/html");
  g_object_unref(body);
}

static void on_title(WebKitWebView *view, GParamSpec *spec, gpointer window) {
  (void)spec;
  const char *title = webkit_web_view_get_title(view);
  if (title && *title) gtk_window_set_title(GTK_WINDOW(window), title);
}

static void on_destroy(GtkWidget *w, gpointer loop) {
  (void)w;
  gtk_main_quit();
  (void)loop;
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  if (argc > 1) {
    gchar *text = NULL;
    gsize size = 0;
    GError *error = NULL;
    if (!g_file_get_contents(argv[1], &text, &size, &error)) {
      g_printerr("%s\n", error->message);
      return 1;
    }
    page = g_bytes_new_take(text, size);
  } else {
    page = g_bytes_new_static(kPage, sizeof kPage - 1);
  }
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
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "baseline://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
