// The GIO opener against a private session bus and empty XDG folders: revealing an item goes
// to the file manager's D-Bus interface with the item's URI, and a hand-over that nobody can
// take is reported as a failure, never as done.
#include "platform/opener.h"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

// ---- a private session bus and an empty desktop for the whole test program ------------------

std::string gTempRoot;
GPid gBusPid = 0;

void startPrivateDesktop() {
  gchar* root = g_dir_make_tmp("ovrin-opener-XXXXXX", nullptr);
  gTempRoot = root;
  g_free(root);
  // No handlers and no file manager anywhere GIO looks.
  for (const char* var : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) {
    const std::string dir = gTempRoot + "/" + var;
    g_mkdir_with_parents(dir.c_str(), 0700);
    g_setenv(var, dir.c_str(), TRUE);
  }
  g_unsetenv("DISPLAY");
  g_unsetenv("WAYLAND_DISPLAY");

  const gchar* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1", nullptr};
  gint out = -1;
  GError* error = nullptr;
  // The bus goes when this program goes, even if a test crashes it. The death signal follows
  // the process that forked the daemon, so GLib must fork it directly: without
  // DO_NOT_REAP_CHILD it forks through an intermediate child that exits at once, and the
  // daemon would be killed before printing its address whenever that exit came after prctl.
  static pid_t parent;
  parent = getpid();
  auto dieWithParent = [](gpointer) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) raise(SIGTERM);  // the test program is already gone
  };
  if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr,
                                static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), dieWithParent,
                                nullptr, &gBusPid, nullptr, &out, nullptr, &error)) {
    g_printerr("cannot start dbus-daemon: %s\n", error->message);
    std::abort();
  }
  std::string address;
  char c;
  while (read(out, &c, 1) == 1 && c != '\n') address += c;
  close(out);
  if (address.empty()) {
    g_printerr("dbus-daemon printed no address\n");
    std::abort();
  }
  g_setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), TRUE);
}

void stopPrivateDesktop() {
  if (gBusPid) {
    kill(gBusPid, SIGTERM);
    waitpid(gBusPid, nullptr, 0);
    g_spawn_close_pid(gBusPid);
  }
  if (gTempRoot.empty()) return;
  // The tests leave only the empty XDG folders behind.
  for (const char* var : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"})
    g_rmdir((gTempRoot + "/" + var).c_str());
  g_rmdir(gTempRoot.c_str());
}

// Runs the default main context until done() has been called, or fails after 10 s.
std::optional<std::string> waitForDone(const std::function<void(ovrin::opener::Done)>& start) {
  bool finished = false;
  std::optional<std::string> result;
  start([&](std::optional<std::string> error) {
    result = std::move(error);
    finished = true;
  });
  const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!finished && g_get_monotonic_time() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  EXPECT_TRUE(finished) << "the opener never called back";
  return result;
}

// A stand-in for the desktop's file manager: owns org.freedesktop.FileManager1 on the private
// bus and records every ShowItems call.
class FakeFileManager {
 public:
  FakeFileManager() {
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    EXPECT_NE(connection_, nullptr) << (error ? error->message : "");
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'>"
        "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
        "</interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {onMethodCall, nullptr, nullptr, {}};
    g_dbus_connection_register_object(connection_, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariant* owned = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.FileManager1", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    guint32 reply = 0;
    if (owned) {
      g_variant_get(owned, "(u)", &reply);
      g_variant_unref(owned);
    }
    EXPECT_EQ(reply, 1u) << "could not own the file manager's name";
  }
  ~FakeFileManager() {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }

  std::vector<std::vector<std::string>> calls;
  std::vector<std::string> startupIds;

 private:
  static void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* fm = static_cast<FakeFileManager*>(self);
    if (std::strcmp(method, "ShowItems") == 0) {
      GVariantIter* uris = nullptr;
      const gchar* startupId = nullptr;
      g_variant_get(parameters, "(as&s)", &uris, &startupId);
      std::vector<std::string> list;
      const gchar* uri = nullptr;
      while (g_variant_iter_next(uris, "&s", &uri)) list.emplace_back(uri);
      g_variant_iter_free(uris);
      fm->calls.push_back(list);
      fm->startupIds.emplace_back(startupId);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  GDBusConnection* connection_ = nullptr;
};

std::string tempFile(const char* name) {
  const std::string path = gTempRoot + "/" + name;
  g_file_set_contents(path.c_str(), "x", 1, nullptr);
  return path;
}

TEST(Opener, RevealsAnItemThroughTheFileManagersInterface) {
  const std::string item = tempFile("report 1.log");
  FakeFileManager fm;
  const auto error = waitForDone([&](ovrin::opener::Done done) { ovrin::opener::revealItemInDir(item, std::move(done)); });
  EXPECT_EQ(error, std::nullopt);
  ASSERT_EQ(fm.calls.size(), 1u);
  gchar* expected = g_filename_to_uri(item.c_str(), nullptr, nullptr);
  EXPECT_EQ(fm.calls[0], std::vector<std::string>{expected});  // percent-encoded: ".../report%201.log"
  g_free(expected);
  EXPECT_EQ(fm.startupIds[0], "");
  g_remove(item.c_str());
}

// Without a file manager the folder goes to the default handler for folders; on a desktop
// without one either, the caller hears about it.
TEST(Opener, ReportsARevealNobodyCanTakeAsAFailure) {
  const std::string item = tempFile("report 2.log");
  const auto error = waitForDone([&](ovrin::opener::Done done) { ovrin::opener::revealItemInDir(item, std::move(done)); });
  EXPECT_NE(error, std::nullopt);
  g_remove(item.c_str());
}

TEST(Opener, ReportsAUrlWithoutAHandlerAsAFailure) {
  for (const char* url : {"https://127.0.0.1:9/", "mailto:ops@example.test", "tel:+86-10-1234"}) {
    const auto error = waitForDone([&](ovrin::opener::Done done) { ovrin::opener::openUrl(url, std::move(done)); });
    EXPECT_NE(error, std::nullopt) << url;
  }
}

TEST(Opener, RefusesToRevealRelativeOrMissingPaths) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"reports/today.log", "path is not absolute: reports/today.log"},
      {"", "path is not absolute: "},
      {gTempRoot + "/missing.log", "no such file or directory: " + gTempRoot + "/missing.log"},
  };
  for (const auto& [path, message] : cases) {
    FakeFileManager fm;
    const auto error = waitForDone([&](ovrin::opener::Done done) { ovrin::opener::revealItemInDir(path, std::move(done)); });
    EXPECT_EQ(error, message) << path;
    EXPECT_TRUE(fm.calls.empty()) << path;
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  startPrivateDesktop();
  const int status = RUN_ALL_TESTS();
  stopPrivateDesktop();
  return status;
}
