// The request record's file on Windows: the C runtime's descriptors, in binary mode so each
// line ends in "\n" as on Linux, not inherited by child processes, and shared so that a test
// can read it while the demo writes.
#include "recorder.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace ovrin::demo {

namespace {
std::wstring widen(const std::string& text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}
}  // namespace

Recorder::Recorder(const std::string& path) {
  int error = _wsopen_s(&fd_, widen(path).c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT,
                        _SH_DENYNO, _S_IREAD | _S_IWRITE);
  if (error != 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(error));
}

Recorder::~Recorder() {
  if (fd_ >= 0) _close(fd_);
}

void Recorder::record(const Request& request, int status) {
  std::string line = recordLine(request, status);
  std::lock_guard lock(mutex_);
  size_t done = 0;
  while (done < line.size()) {
    int n = _write(fd_, line.data() + done, static_cast<unsigned>(line.size() - done));
    if (n <= 0) return;  // a full disk loses the record, never the answer
    done += static_cast<size_t>(n);
  }
}

}  // namespace ovrin::demo
