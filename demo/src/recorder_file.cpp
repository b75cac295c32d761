// The request record's file on Linux and other POSIX systems.
#include "recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace ovrin::demo {

Recorder::Recorder(const std::string& path) {
  // A symbolic link in the last place is never followed: one put there by someone else would
  // send the tokens to a file of their choosing.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0 && errno == ELOOP) throw std::runtime_error("will not record to " + path + ": it is a symbolic link");
  if (fd_ < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  // A file that was there before is made readable by its owner only, as a new one is; what
  // cannot be made so (another user's file, a device) is refused.
  struct stat st {};
  std::string refused;
  if (::fstat(fd_, &st) != 0) refused = std::strerror(errno);
  else if (!S_ISREG(st.st_mode)) refused = "not a regular file";
  else if ((st.st_mode & 07777) != 0600 && ::fchmod(fd_, 0600) != 0) refused = std::string("cannot make it readable by you only: ") + std::strerror(errno);
  if (!refused.empty()) {
    ::close(fd_);
    fd_ = -1;
    throw std::runtime_error("will not record to " + path + ": " + refused);
  }
}

Recorder::~Recorder() {
  if (fd_ >= 0) ::close(fd_);
}

void Recorder::record(const Request& request, int status) {
  std::string line = recordLine(request, status);
  std::lock_guard lock(mutex_);
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a full disk loses the record, never the answer
    done += static_cast<size_t>(n);
  }
}

}  // namespace ovrin::demo
