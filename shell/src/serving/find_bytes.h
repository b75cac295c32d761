// A search for bytes in bytes: find_bytes_posix.cpp with the C library's memmem, and
// find_bytes_win.cpp without it (Windows' C runtime has no memmem).
#pragma once

#include <cstddef>
#include <string_view>

namespace ovrin::serving {

// The first place of needle in [data, data + size), or null.
const void* findBytes(const char* data, std::size_t size, std::string_view needle);

}  // namespace ovrin::serving
