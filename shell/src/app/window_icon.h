// The 32x32 RGBA window icon compiled into the executable.
#pragma once

#include <cstdint>
#include <vector>

namespace ovrin::app {

// 32 * 32 * 4 bytes, rows top to bottom; empty while no icon is compiled in (the window then
// shows the window manager's default).
std::vector<std::uint8_t> windowIconRgba();

}  // namespace ovrin::app
