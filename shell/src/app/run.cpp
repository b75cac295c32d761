/*
 * Takes the process from start to a running event loop. The context is built on its own thread;
 * the shell, local scheme, script bridge, document-start scripts and window then follow in that
 * order on the calling thread. The context ends up in a shared_ptr that the scheme handler also
 * holds, so page requests read the same catalogue the window was set up from. Start-up failures
 * print a message and exit with one status, and no path returns to the caller.
 */
#include "app/run.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/context.h"
#include "app/context_thread.h"
#include "app/opener_plugin.h"
#include "platform/shell.h"
#include "serving/handler.h"

namespace ovrin::app {
namespace {

constexpr int kStartupFailure = 101;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(kStartupFailure);
}

// What the shell is built with, collected before it starts.
struct Builder {
  std::vector<OpenerPlugin> plugins;
};

// Builds the context on the context thread and waits for it; the context is the only thing
// the two threads share, and it is moved out once the thread has ended.
AppContext buildContextOnContextThread() {
  std::optional<AppContext> context;
  switch (runOnThread(kContextStackSize, [&context] { context = buildContext(); })) {
    // fail does not return, so neither failure case falls through into the next.
    case ThreadOutcome::CannotCreate:
      fail("unable to create thread with 8MiB stack");
    case ThreadOutcome::Threw:
      fail("creating the generated context panicked on the context thread");
    case ThreadOutcome::Done:
      break;
  }
  // Done means the body ran to its end, so the optional is filled.
  return std::move(*context);
}

platform::WindowSpec windowSpecFrom(const AppContext& context) {
  const config::WindowConfig& w = *context.window;
  platform::WindowSpec spec;
  spec.label = w.label;
  spec.title = w.title;
  spec.width = w.innerSize.width;
  spec.height = w.innerSize.height;
  // Without a configured minimum, the spec keeps the values WindowSpec starts with.
  if (w.minInnerSize) {
    spec.minWidth = w.minInnerSize->width;
    spec.minHeight = w.minInnerSize->height;
  }
  spec.centred = w.centered;
  spec.resizable = w.resizable;
  spec.closable = w.closable;
  spec.maximized = w.maximized;
  spec.fullscreen = w.fullscreen;
  spec.decorations = w.decorations;
  spec.focused = w.focus;
  spec.focusable = w.focusable;
  spec.alwaysOnTop = w.alwaysOnTop;
  spec.alwaysOnBottom = w.alwaysOnBottom;
  spec.onAllWorkspaces = w.visibleOnAllWorkspaces;
  spec.skipTaskbar = w.skipTaskbar;
  spec.fileDropsToShell = w.dragDropHandledByShell;
  spec.javascript = w.javascript;
  spec.developerTools = w.devtools;
  spec.zoomKeys = w.zoomHotkeys;
  spec.url = std::string(platform::kLocalOrigin) + "/" + std::string(w.url);
  spec.iconRgba = context.windowIcon;
  spec.iconSize = kWindowIconSize;
  return spec;
}

}  // namespace

void run() {
  Builder builder;
  builder.plugins.push_back(openerPlugin());

  auto context = std::make_shared<const AppContext>(buildContextOnContextThread());

  auto created = platform::createShell(
      {std::string(context->product->identifier), context->window->incognito, std::string(context->product->name)});
  if (!created.ok()) fail("启动 Ovrin 运维控制台失败: " + created.error().message);
  // The user's console runs already and has been brought forward: this start is done.
  if (!created.value()) std::exit(0);
  platform::Shell& shell = *created.value();

  const std::string policy = context->security->contentSecurityPolicy;
  // The handler outlives this statement, so it shares ownership of the context and owns its copy
  // of the policy instead of referring to locals.
  auto registered = shell.registerLocalScheme([context, policy](std::string_view target) {
    serving::Response r = serving::handleRequest(*context->catalogue, policy, target, platform::kLocalOrigin);
    return platform::SchemeResponse{r.status, std::move(r.headers), std::move(r.body)};
  });
  if (!registered.ok()) fail("启动 Ovrin 运维控制台失败: " + registered.error().message);
  shell.exposeScriptBridge(context->permissions);
  // These scripts must run after the bridge, so they are added after it, and before the window
  // that loads the first page exists.
  for (const OpenerPlugin& plugin : builder.plugins)
    for (const std::string& script : plugin.documentStartScripts) shell.addDocumentStartScript(script);

  auto window = shell.createWindow(windowSpecFrom(*context));
  if (!window.ok()) fail("failed to set up the application: " + window.error().message);
  // std::exit does not unwind this frame: the shell and the context stay alive while static
  // objects are destroyed.
  std::exit(shell.runLoop());
}

}  // namespace ovrin::app
