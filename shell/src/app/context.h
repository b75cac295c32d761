// The application context: everything the window shell needs, built once at start-up on the
// context thread and then handed to the main thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.h"
#include "config/config.h"
#include "permissions/permission_set.h"

namespace ovrin::app {

struct PackageInfo {
  std::string_view name;
  std::string_view version;
  std::string_view authors;
  std::string_view description;
};

struct AppContext {
  const config::ProductIdentity* product = nullptr;
  const config::WindowConfig* window = nullptr;
  const config::SecurityConfig* security = nullptr;
  const catalogue::Catalogue* catalogue = nullptr;  // with its hash lists
  std::vector<std::uint8_t> windowIcon;             // 32x32 RGBA, rows top to bottom
  PackageInfo package;
  permissions::PermissionSet permissions;
};

inline constexpr int kWindowIconSize = 32;

// Builds the context from the compiled-in configuration. Throws only on a build fault (a
// catalogue table the generator got wrong, out of memory).
AppContext buildContext();

}  // namespace ovrin::app
