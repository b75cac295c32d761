/*
 * Builds one record line from a request and its status, masking a top-level JSON password first.
 */
#include "recorder.h"

#include "url.h"

namespace ovrin::demo {

namespace {
nlohmann::json orNull(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}
}  // namespace

std::string recordLine(const Request& request, int status) {
  std::string body = request.body;
  // With exceptions off, a body that is not JSON becomes a discarded value, fails is_object and is
  // recorded as text.
  nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_object() && parsed.contains("password")) {
    parsed["password"] = "[redacted]";
    body = parsed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  nlohmann::json line = {
      {"method", request.method},
      {"target", request.target},
      {"path", splitTarget(request.target).rawPath},
      {"origin", orNull(request.field("Origin"))},
      {"authorization", orNull(request.field("Authorization"))},
      {"body", body},
      {"status", status},
  };
  // dump escapes line breaks inside values, keeping the record on one line, and replaces invalid
  // UTF-8 instead of throwing.
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace ovrin::demo
