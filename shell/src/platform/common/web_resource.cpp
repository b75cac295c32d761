/*
 * Formats response headers and reason phrases, skipping an unfit header without reporting it.
 */
#include "platform/common/web_resource.h"

namespace ovrin::platform {
namespace {

// Length 3 keeps the NUL in the set; without it the literal would end there.
bool safeHeaderText(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

}  // namespace

std::string headerBlock(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string block;
  for (const auto& [name, value] : headers) {
    if (name.empty() || !safeHeaderText(name) || !safeHeaderText(value)) continue;
    // Testing block rather than the position avoids a leading separator when the first header is
    // skipped.
    if (!block.empty()) block += "\r\n";
    block += name;
    block += ": ";
    block += value;
  }
  return block;
}

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Unknown";
  }
}

}  // namespace ovrin::platform
