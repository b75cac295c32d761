#include "app/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/context.h"
#include "app/opener_plugin.h"
#include "platform/shell.h"
#include "serving/handler.h"

namespace ovrin::app {
namespace {

constexpr size_t kContextStackSize = 8 * 1024 * 1024;
constexpr int kStartupFailure = 101;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(kStartupFailure);
}

// What the shell is built with, collected before it starts.
struct Builder {
  std::vector<OpenerPlugin> plugins;
};

struct ContextJob {
  std::optional<AppContext> context;
};

void* buildContextJob(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->context = buildContext();
  } catch (...) {
    job->context.reset();
  }
  return nullptr;
}

// Builds the context on a thread of its own with an 8 MiB stack and waits for it; the context
// is the only thing the two threads share, and it is moved out once the thread has ended.
AppContext buildContextOnContextThread() {
  pthread_attr_t attr;
  pthread_t thread;
  ContextJob job;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextStackSize) != 0 ||
      pthread_create(&thread, &attr, buildContextJob, &job) != 0)
    fail("unable to create thread with 8MiB stack");
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.context) fail("creating the generated context panicked on the context thread");
  return std::move(*job.context);
}

platform::WindowSpec windowSpecFrom(const AppContext& context) {
  const config::WindowConfig& w = *context.window;
  platform::WindowSpec spec;
  spec.label = w.label;
  spec.title = w.title;
  spec.width = w.innerSize.width;
  spec.height = w.innerSize.height;
  if (w.minInnerSize) {
    spec.minWidth = w.minInnerSize->width;
    spec.minHeight = w.minInnerSize->height;
  }
  spec.centred = w.centered;
  spec.resizable = w.resizable;
  spec.decorations = w.decorations;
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

  auto created = platform::createShell({std::string(context->product->identifier)});
  if (!created.ok()) fail("启动 Ovrin 运维控制台失败: " + created.error().message);
  platform::Shell& shell = *created.value();

  const std::string policy = context->security->contentSecurityPolicy;
  auto registered = shell.registerLocalScheme([context, policy](std::string_view target) {
    serving::Response r = serving::handleRequest(*context->catalogue, policy, target, platform::kLocalOrigin);
    return platform::SchemeResponse{r.status, std::move(r.headers), std::move(r.body)};
  });
  if (!registered.ok()) fail("启动 Ovrin 运维控制台失败: " + registered.error().message);
  shell.exposeScriptBridge();
  for (const OpenerPlugin& plugin : builder.plugins)
    for (const std::string& script : plugin.documentStartScripts) shell.addDocumentStartScript(script);

  auto window = shell.createWindow(windowSpecFrom(*context));
  if (!window.ok()) fail("failed to set up the application: " + window.error().message);
  std::exit(shell.runLoop());
}

}  // namespace ovrin::app
