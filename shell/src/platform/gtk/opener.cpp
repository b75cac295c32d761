/*
 * Opens URLs and shows items in the desktop's file manager through GIO's asynchronous calls. A
 * request moves its callback into a heap-allocated Pending, which travels through GIO as user data
 * until the finishing handler adopts it. A reveal first asks the file manager on the session bus
 * to show the item; with no bus or no successful reply, it launches the folder's URI instead.
 */
#include "platform/opener.h"

#include "opener/local_item.h"

#include <gio/gio.h>

#include <memory>
#include <utility>

namespace ovrin::opener {
namespace {

// Owns the completion callback while an asynchronous GIO call runs.
struct Pending {
  Done done;
  std::string folderUri;  // for the reveal fallback
};

// Takes ownership of error: the text is copied before the error is freed. The pointer comes by
// value, so the caller's own variable must not be used afterwards.
std::string takeMessage(GError* error) {
  std::string message = error && error->message ? error->message : "unknown error";
  g_clear_error(&error);
  return message;
}

void onLaunched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) {
    pending->done(std::nullopt);
  } else {
    pending->done(takeMessage(error));
  }
}

void launch(const std::string& uri, Done done) {
  auto* pending = new Pending{std::move(done), {}};
  g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, onLaunched, pending);
}

void onShowItems(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    g_variant_unref(reply);
    pending->done(std::nullopt);
    return;
  }
  g_clear_error(&error);
  // No file manager on the bus (or it failed): open the folder with its default handler.
  launch(pending->folderUri, std::move(pending->done));
}

constexpr int kFileManagerTimeoutMs = 5000;

}  // namespace

void openUrl(const std::string& url, Done done) { launch(url, std::move(done)); }

void revealItemInDir(const std::string& path, Done done) {
  if (auto refusal = localItemRefusal(path)) {
    done(*refusal);
    return;
  }
  GError* error = nullptr;
  gchar* itemUri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!itemUri) {
    done(takeMessage(error));
    return;
  }
  gchar* folder = g_path_get_dirname(path.c_str());
  gchar* folderUri = g_filename_to_uri(folder, nullptr, nullptr);
  g_free(folder);
  auto* pending = new Pending{std::move(done), folderUri ? folderUri : ""};
  g_free(folderUri);

  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    g_free(itemUri);
    // No GIO call has taken pending on this path, so it is freed here, after launch has moved done
    // into a new Pending.
    std::unique_ptr<Pending> owned(pending);
    launch(owned->folderUri, std::move(owned->done));
    return;
  }
  // The ^as format reads strings up to the closing null and copies them, so itemUri can be freed
  // once the call is issued.
  const gchar* uris[] = {itemUri, nullptr};
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs, nullptr, onShowItems, pending);
  g_free(itemUri);
  g_object_unref(bus);
}

}  // namespace ovrin::opener
