#include "app/window_icon.h"

namespace ovrin::app {

// The rendered shield artwork is linked in here once the packaging build provides it.
std::vector<std::uint8_t> windowIconRgba() { return {}; }

}  // namespace ovrin::app
