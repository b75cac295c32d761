// One console per user on Linux. The console holds a lock in the user's runtime folder (flock:
// the kernel lets go of it when the process ends, so a console that was killed never blocks
// the next start) and, where a session bus runs, the identifier as its name there, answering
// org.freedesktop.Application.Activate; beside the lock it listens on a Unix socket for starts
// that have no bus. A second start finds it either way, asks it to come forward and ends.
#include "platform/gtk/console_claim.h"

#include <gio/gio.h>
#include <glib-unix.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/common/one_console.h"

namespace ovrin::platform::gtk {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr char kInterface[] = "org.freedesktop.Application";
constexpr char kIntrospection[] =
    "<node><interface name='org.freedesktop.Application'>"
    "<method name='Activate'><arg type='a{sv}' name='platform_data' direction='in'/></method>"
    "</interface></node>";
// What the console writes back on the socket once its window is in front.
constexpr char kPresented[] = "presented\n";

// Opens and locks the lock file; fd is set only when the lock is this process's.
LockState takeLock(const ConsoleAddress& address, int& fd) {
  if (g_mkdir_with_parents(address.folder.c_str(), 0700) != 0) return LockState::Unavailable;
  // Close-on-exec: a web process that inherited the lock would keep it after a killed console.
  const int f = open(address.lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (f < 0) return LockState::Unavailable;
  if (flock(f, LOCK_EX | LOCK_NB) == 0) {
    fd = f;
    return LockState::Taken;
  }
  const int error = errno;
  close(f);
  return error == EWOULDBLOCK ? LockState::HeldElsewhere : LockState::Unavailable;
}

bool lockIsFree(const ConsoleAddress& address) {
  int fd = -1;
  if (takeLock(address, fd) != LockState::Taken) return false;
  close(fd);
  return true;
}

// The session bus, or null when none answers. The console must not end with the bus (GLib's
// default for this connection), so that is switched off.
GDBusConnection* sessionBus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return nullptr;
  }
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

int timeoutMs(milliseconds remaining) { return static_cast<int>(std::max<milliseconds::rep>(remaining.count(), 1)); }

// One try over the bus: Activate on the console's object.
Attempt presentOverBus(GDBusConnection* bus, const ConsoleAddress& address, milliseconds remaining) {
  if (!bus || address.busName.empty()) return Attempt::NotListening;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, address.busName.c_str(), address.objectPath.c_str(), kInterface, "Activate",
      g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMs(remaining), nullptr, &error);
  if (reply) {
    g_variant_unref(reply);
    return Attempt::Presented;
  }
  const bool hung = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                    g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
                    g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
                    g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT);
  g_error_free(error);
  // Anything else (no owner yet, no such object yet) is a console still starting, or none.
  return hung ? Attempt::NoAnswer : Attempt::NotListening;
}

bool socketAddress(const std::string& path, sockaddr_un& address) {
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return false;
  address = {};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

// One try over the socket: connect and wait for the console's answer.
Attempt presentOverSocket(const ConsoleAddress& address, milliseconds remaining) {
  sockaddr_un to;
  if (!socketAddress(address.socketPath, to)) return Attempt::NotListening;
  // Non-blocking: a full backlog (a stopped console with many starts waiting) is a refusal,
  // not a wait without end.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Attempt::NotListening;
  Attempt outcome = Attempt::NotListening;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
    // The console answers once its window is in front; a stopped one never does.
    pollfd wait{fd, POLLIN, 0};
    const int ready = poll(&wait, 1, timeoutMs(remaining));
    if (ready == 0) {
      outcome = Attempt::NoAnswer;
    } else if (ready > 0) {
      char answer[sizeof kPresented] = {};
      const ssize_t n = recv(fd, answer, sizeof answer - 1, 0);
      if (n == ssize_t(sizeof kPresented - 1) && std::memcmp(answer, kPresented, n) == 0) outcome = Attempt::Presented;
    }
  }
  close(fd);
  return outcome;
}

}  // namespace

ConsoleClaim::~ConsoleClaim() {
  unlisten();
  auto* bus = static_cast<GDBusConnection*>(bus_);
  if (bus) {
    if (objectId_) g_dbus_connection_unregister_object(bus, objectId_);
    g_object_unref(bus);
  }
  if (lockFd_ >= 0) close(lockFd_);
}

void ConsoleClaim::present() {
  if (present_) present_();
}

// Asks for the console's name on the bus, with the object already in place so that a call
// that follows the name at once finds it.
BusState ConsoleClaim::own(const ConsoleAddress& address) {
  auto* bus = static_cast<GDBusConnection*>(bus_);
  if (!bus || address.busName.empty()) return BusState::NoBus;
  static const GDBusInterfaceVTable vtable = {
      // Activate is the one method the interface declares; GDBus refuses any other itself.
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
         GDBusMethodInvocation* invocation, gpointer self) {
        static_cast<ConsoleClaim*>(self)->present();
        g_dbus_method_invocation_return_value(invocation, nullptr);
      },
      nullptr, nullptr, {}};
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  objectId_ = g_dbus_connection_register_object(bus, address.objectPath.c_str(), node->interfaces[0], &vtable, this,
                                                nullptr, nullptr);
  g_dbus_node_info_unref(node);
  if (!objectId_) return BusState::NoBus;

  GError* error = nullptr;
  constexpr guint32 kDoNotQueue = 4;  // DBUS_NAME_FLAG_DO_NOT_QUEUE: an answer now, no waiting in line
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", address.busName.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      timeoutMs(kHandoverBound), nullptr, &error);
  guint32 answer = 0;
  if (reply) {
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
  } else {
    g_error_free(error);
  }
  constexpr guint32 kPrimaryOwner = 1, kExists = 3, kAlreadyOwner = 4;
  if (answer == kPrimaryOwner || answer == kAlreadyOwner) return BusState::Owned;
  g_dbus_connection_unregister_object(bus, objectId_);
  objectId_ = 0;
  return answer == kExists ? BusState::OwnedElsewhere : BusState::NoBus;
}

// Listens on the socket beside the lock. Only the lock's holder gets here, so a socket file
// found there is a dead console's and goes.
void ConsoleClaim::listen(const std::string& socketPath) {
  sockaddr_un at;
  if (!socketAddress(socketPath, at)) return;
  unlink(socketPath.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 16) != 0) {
    close(fd);
    return;
  }
  listenFd_ = fd;
  socketPath_ = socketPath;
  listenSource_ = g_unix_fd_add(
      fd, G_IO_IN,
      [](gint listening, GIOCondition, gpointer self) -> gboolean {
        for (;;) {
          const int peer = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
          if (peer < 0) break;
          // The folder is the user's alone; the peer's user is checked all the same.
          ucred who{};
          socklen_t size = sizeof who;
          if (getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &who, &size) == 0 && who.uid == getuid()) {
            static_cast<ConsoleClaim*>(self)->present();
            (void)send(peer, kPresented, sizeof kPresented - 1, MSG_NOSIGNAL);
          }
          close(peer);
        }
        return G_SOURCE_CONTINUE;
      },
      this);
}

void ConsoleClaim::unlisten() {
  if (listenSource_) g_source_remove(listenSource_);
  listenSource_ = 0;
  if (listenFd_ >= 0) {
    close(listenFd_);
    unlink(socketPath_.c_str());
  }
  listenFd_ = -1;
}

Result<std::unique_ptr<ConsoleClaim>> claimConsole(const std::string& identifier) {
  auto claim = std::make_unique<ConsoleClaim>();
  const std::optional<ConsoleAddress> address = consoleAddressFor(identifier, g_get_user_runtime_dir());
  if (!address) return claim;  // nothing to find a console by: start as one
  if (!address->busName.empty()) claim->bus_ = sessionBus();
  auto* bus = static_cast<GDBusConnection*>(claim->bus_);

  const Clock::time_point start = Clock::now();
  for (;;) {
    const LockState lock = takeLock(*address, claim->lockFd_);
    const BusState name = lock == LockState::HeldElsewhere ? BusState::NoBus : claim->own(*address);
    if (roleFor(lock, name) == Role::Console) {
      if (lock == LockState::Taken) claim->listen(address->socketPath);
      return claim;
    }
    if (claim->lockFd_ >= 0) close(claim->lockFd_);
    claim->lockFd_ = -1;

    // Hand over: the bus first, then the socket, until one answers or the bound is spent.
    for (bool again = true; again;) {
      const milliseconds elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
      Attempt attempt = presentOverBus(bus, *address, kHandoverBound - elapsed);
      if (attempt == Attempt::NotListening) {
        const milliseconds now = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        attempt = presentOverSocket(*address, kHandoverBound - now);
      }
      // A console found by its lock may have ended meanwhile; one found on the bus has no lock here.
      if (attempt == Attempt::NotListening && lock == LockState::HeldElsewhere && lockIsFree(*address))
        attempt = Attempt::LockFreed;
      switch (nextAfter(attempt, std::chrono::duration_cast<milliseconds>(Clock::now() - start))) {
        case Next::EndHandedOver:
          return std::unique_ptr<ConsoleClaim>();
        case Next::GiveUp:
          return Error{handoverFailedMessage()};
        case Next::StartAsConsole:
          again = false;
          break;
        case Next::TryAgain:
          g_usleep(std::chrono::duration_cast<std::chrono::microseconds>(kHandoverRetry).count());
          break;
      }
    }
  }
}

}  // namespace ovrin::platform::gtk
