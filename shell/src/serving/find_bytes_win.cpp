/*
 * Searches with string_view::find, then turns its offset into a pointer and npos into null.
 */
#include "serving/find_bytes.h"

namespace ovrin::serving {

const void* findBytes(const char* data, std::size_t size, std::string_view needle) {
  const std::size_t at = std::string_view(data, size).find(needle);
  return at == std::string_view::npos ? nullptr : data + at;
}

}  // namespace ovrin::serving
