#include "app/window_icon.h"

#include "ovrin/window_icon.h"

namespace ovrin::app {

// The shield artwork rendered by the packaging build.
std::vector<std::uint8_t> windowIconRgba() {
  const auto pixels = icon::windowIcon();
  return {pixels.begin(), pixels.end()};
}

}  // namespace ovrin::app
