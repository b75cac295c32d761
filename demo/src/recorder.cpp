#include "recorder.h"

#include "url.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace ovrin::demo {

namespace {
nlohmann::json orNull(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}
}  // namespace

std::string recordLine(const Request& request, int status) {
  std::string body = request.body;
  nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_object() && parsed.contains("password")) {
    parsed["password"] = "[redacted]";
    body = parsed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  nlohmann::json line = {
      {"method", request.method},
      {"target", request.target},
      {"path", splitTarget(request.target).rawPath},
      {"origin", orNull(request.header("origin"))},
      {"authorization", orNull(request.header("authorization"))},
      {"body", body},
      {"status", status},
  };
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

Recorder::Recorder(const std::string& path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd_ < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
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
