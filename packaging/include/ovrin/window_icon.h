// The window icon compiled into the executable: the shield artwork of packaging/icon.svg,
// rendered at build time. The desktop's icon theme gets the same artwork at other sizes.
#pragma once

#include <cstdint>
#include <span>

namespace ovrin::icon {

inline constexpr int kWindowIconSize = 32;

// kWindowIconSize x kWindowIconSize pixels, 8-bit RGBA (not premultiplied), rows top to bottom.
std::span<const std::uint8_t> windowIcon();

}  // namespace ovrin::icon
