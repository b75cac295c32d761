/*
 * Passes the search to memmem, which takes lengths, so NUL bytes are ordinary data.
 */
#include <string.h>

#include "serving/find_bytes.h"

namespace ovrin::serving {

const void* findBytes(const char* data, std::size_t size, std::string_view needle) {
  return memmem(data, size, needle.data(), needle.size());
}

}  // namespace ovrin::serving
