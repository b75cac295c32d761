/* Baseline for the start-up, memory and window fleet benchmarks: the smallest honest GTK 3 +
 * WebKitGTK program that shows one static HTML page from a custom URI scheme. It does what any
 * WebKitGTK host must do and nothing else, so the console's figures can be read against it.
 * The built-in page paints a brand-blue block, which the paint probe looks for.
 *
 *   bench-minimal-webview [PAGE.html | FOLDER]
 *
 * With a file, that file is the page instead (the fleet benchmark's static floor). With a
 * folder, the scheme serves that folder's files, index.html first (the framework floor: a
 * static export of the console's framework, which loads its scripts from the same scheme).
 * The window's title follows the page's title, which is how such a page reports figures to the
 * outside. */
#define _DEFAULT_SOURCE /* realpath */
#include <gtk/gtk.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>baseline</title>"
    "<style>body{margin:0;font-family:sans-serif;background:#f8fafc}"
    ".card{margin:120px auto;width:380px;padding:32px;background:#fff;border-radius:14px}"
    ".mark{width:44px;height:44px;border-radius:14px;background:#0087ff}</style></head>"
    "<body><div class=\"card\"><div class=\"mark\"></div><h1>Ovrin</h1><p>baseline page</p></div></body></html>";

static GBytes *page;
static char *folder; /* the served folder, resolved; NULL when serving one page */

static void finish(WebKitURISchemeRequest *request, GBytes *bytes, const char *type) {
  GInputStream *body = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, body, (gint64)g_bytes_get_size(bytes), type);
  g_object_unref(body);
}

static void not_found(WebKitURISchemeRequest *request) {
  GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

/* What a static export holds; anything else is sent as bytes. */
static const char *content_type(const char *file) {
  static const struct { const char *ext, *type; } kTypes[] = {
      {".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"},
      {".json", "application/json"}, {".svg", "image/svg+xml"}, {".txt", "text/plain"},
      {".png", "image/png"}, {".ico", "image/x-icon"}, {".woff2", "font/woff2"},
  };
  const char *dot = strrchr(file, '.');
  if (dot && !strchr(dot, '/'))
    for (size_t i = 0; i < G_N_ELEMENTS(kTypes); i++)
      if (g_ascii_strcasecmp(dot, kTypes[i].ext) == 0) return kTypes[i].type;
  return "application/octet-stream";
}

/* The file a request's path names inside the folder, or NULL. The path is decoded first, so
 * an encoded ".." or NUL is seen as such; a ".." segment, a backslash or a file that resolves
 * outside the folder (a symbolic link) is refused. A path ending in "/" means its index.html. */
static char *folder_file(const char *uri_path) {
  char *decoded = g_uri_unescape_string(uri_path ? uri_path : "/", NULL);
  if (!decoded || decoded[0] != '/' || strchr(decoded, '\\')) {
    g_free(decoded);
    return NULL;
  }
  char **segments = g_strsplit(decoded, "/", -1);
  gboolean ok = TRUE;
  for (char **s = segments; *s; s++)
    if (strcmp(*s, "..") == 0) ok = FALSE;
  g_strfreev(segments);
  char *file = NULL;
  if (ok) {
    gboolean dir = g_str_has_suffix(decoded, "/");
    char *joined = g_build_filename(folder, decoded, dir ? "index.html" : NULL, NULL);
    char *real = realpath(joined, NULL);
    if (real && g_str_has_prefix(real, folder) && real[strlen(folder)] == '/') file = g_strdup(real);
    free(real);
    g_free(joined);
  }
  g_free(decoded);
  return file;
}

static void serve(WebKitURISchemeRequest *request, gpointer user_data) {
  (void)user_data;
  if (!folder) {
    finish(request, page, "text/html");
    return;
  }
  char *file = folder_file(webkit_uri_scheme_request_get_path(request));
  gchar *text = NULL;
  gsize size = 0;
  if (file && g_file_test(file, G_FILE_TEST_IS_REGULAR) && g_file_get_contents(file, &text, &size, NULL)) {
    GBytes *bytes = g_bytes_new_take(text, size);
    finish(request, bytes, content_type(file));
    g_bytes_unref(bytes);
  } else {
    not_found(request);
  }
  g_free(file);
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
  if (argc > 1 && g_file_test(argv[1], G_FILE_TEST_IS_DIR)) {
    folder = realpath(argv[1], NULL);
    if (!folder) {
      g_printerr("%s: cannot resolve\n", argv[1]);
      return 1;
    }
  } else if (argc > 1) {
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
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), folder ? "baseline://localhost/" : "baseline://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
