/*
 * Fills one AppContext with pointers to the configuration and catalogue objects, plus its own icon
 * pixels and permission set.
 */
#include "app/context.h"

#include "app/window_icon.h"

namespace ovrin::app {

AppContext buildContext() {
  AppContext context;
  context.product = &config::product();
  context.window = &config::mainWindow();
  context.security = &config::security();
  context.catalogue = &catalogue::embedded();
  context.windowIcon = windowIconRgba();
  // Reads through context.product, so that pointer has to be set first.
  context.package = {context.product->name, context.product->version, context.product->authors,
                     context.product->description};
  context.permissions = permissions::buildPermissionSet();
  return context;
}

}  // namespace ovrin::app
