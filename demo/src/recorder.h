// The request record: one JSON line per request received, written straight through so a test
// reading the file while the back end runs sees every line already answered.
#pragma once

#include "backend.h"

#include <mutex>
#include <string>

namespace ovrin::demo {

class Recorder {
 public:
  // Opens (creates, appends to) the file, readable and writable by its owner only: the lines
  // hold live bearer tokens. Throws std::runtime_error when the file cannot be opened.
  explicit Recorder(const std::string& path);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  void record(const Request& request, int status);

 private:
  std::mutex mutex_;
  int fd_ = -1;
};

// The line for a request: method, target, path, origin, authorization (null when absent),
// body (a sign-in password replaced by "[redacted]") and the answer's status.
std::string recordLine(const Request& request, int status);

}  // namespace ovrin::demo
