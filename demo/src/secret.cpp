#include "secret.h"

#include "tokens.h"

#include "primitives/primitives.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace ovrin::demo {

namespace {

constexpr const char kFolder[] = "ovrin-demo";
constexpr const char kFile[] = "token-secret";

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string errnoText() { return std::strerror(errno); }

// Makes dir and any missing parents; the ones made here are 0700.
bool makeDirs(const std::string& dir, std::string& error) {
  std::filesystem::path path(dir);
  std::filesystem::path so_far;
  for (const auto& part : path) {
    so_far /= part;
    if (::mkdir(so_far.c_str(), 0700) != 0 && errno != EEXIST) {
      error = "cannot make the folder " + so_far.string() + ": " + errnoText();
      return false;
    }
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = dir + " is not a folder";
    return false;
  }
  return true;
}

bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The state folder, opened: its descriptor, or -1 with `error` set. It must be a folder of this
// user that no one else may write to; every later step works relative to this descriptor, so
// a folder swapped for another after the check changes nothing.
int openStateDir(const std::string& dir, std::string& error) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = dir + (errno == ENOTDIR ? " is not a folder" : ": " + errnoText());
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = dir + " is not a folder";
  } else if (st.st_uid != ::geteuid()) {
    error = dir + " belongs to another user; the token secret is kept only in a folder of your own";
  } else if ((st.st_mode & 022) != 0) {
    error = dir + " may be written by other users; make it private (chmod 700) or remove it";
  } else {
    return fd;
  }
  ::close(fd);
  return -1;
}

// Writes a fresh secret to a private temporary file in the folder and links it in under
// kFile; false with `lost` set when another process linked its own first.
bool publishNewSecret(int dirFd, const std::string& dir, bool& lost, std::string& error) {
  std::string bytes, suffix;
  try {
    bytes = primitives::randomBytes(TokenSigner::kSecretBytes);
    suffix = primitives::randomBytes(8);
  } catch (const std::system_error&) {
    error = "no random bytes for the token secret";
    return false;
  }
  std::string temp = std::string(".") + kFile + "." + primitives::hex(suffix);
  int fd = ::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot write in " + dir + ": " + errnoText();
    return false;
  }
  bool written = writeAll(fd, primitives::hex(bytes) + "\n") && ::fsync(fd) == 0;
  ::close(fd);
  bool linked = written && ::linkat(dirFd, temp.c_str(), dirFd, kFile, 0) == 0;
  int linkErrno = errno;
  ::unlinkat(dirFd, temp.c_str(), 0);
  if (!written) {
    error = "cannot write " + dir + "/" + temp;
    return false;
  }
  if (!linked) {
    lost = linkErrno == EEXIST;
    if (!lost) error = "cannot make " + dir + "/" + kFile + ": " + std::strerror(linkErrno);
    return false;
  }
  return true;
}

// Opens the secret without waiting: a FIFO or a device at its place must not block start-up,
// and the type check after the open refuses it.
int openSecret(int dirFd) { return ::openat(dirFd, kFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK); }

}  // namespace

std::string stateDirFor(const std::string& xdgStateHome, const std::string& home) {
  if (!xdgStateHome.empty() && xdgStateHome.front() == '/') return xdgStateHome + "/" + kFolder;
  if (!home.empty()) return home + "/.local/state/" + kFolder;
  return "";
}

std::string defaultStateDir() {
  std::string home = env("HOME");
  if (home.empty()) {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = pw->pw_dir;
  }
  return stateDirFor(env("XDG_STATE_HOME"), home);
}

SecretFile loadOrCreateSecret(const std::string& dir) {
  SecretFile out;
  if (dir.empty()) {
    out.error = "no state folder for the token secret (set HOME or XDG_STATE_HOME)";
    return out;
  }
  out.path = dir + "/" + kFile;
  if (!makeDirs(dir, out.error)) return out;
  int dirFd = openStateDir(dir, out.error);
  if (dirFd < 0) return out;

  int fd = openSecret(dirFd);
  if (fd < 0 && errno == ENOENT) {
    bool lost = false;
    if (publishNewSecret(dirFd, dir, lost, out.error)) {
      out.created = true;
    } else if (!lost) {
      ::close(dirFd);
      return out;
    }
    fd = openSecret(dirFd);
  }
  int openErrno = errno;
  ::close(dirFd);
  if (fd < 0) {
    out.error = "cannot read " + out.path + ": " + std::strerror(openErrno);
    return out;
  }

  struct stat st {};
  std::string text;
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular && (st.st_mode & 077) == 0 && st.st_uid == ::geteuid()) {
    char buffer[256];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 1024) text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!regular) {
    out.error = out.path + " is not a regular file";
    return out;
  }
  if ((st.st_mode & 077) != 0 || st.st_uid != ::geteuid()) {
    out.error = out.path + " may be read by other users; remove it and a new one is made";
    return out;
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::optional<std::string> bytes = text.size() == 2 * TokenSigner::kSecretBytes ? primitives::fromHex(text) : std::nullopt;
  if (!bytes) {
    out.error = out.path + " does not hold a token secret (64 hex digits); remove it and a new one is made";
    return out;
  }
  out.secret = std::move(bytes);
  return out;
}

}  // namespace ovrin::demo
