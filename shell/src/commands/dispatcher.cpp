// The command dispatcher. Every call is checked against the permission set first; only an
// admitted call is parsed and run. Commands answer JSON values. Everything here runs on the
// main thread, where the window may be touched; answers may come later, from the desktop's
// hand-over callbacks.
#include "commands/dispatcher.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>

#include "commands/path_syntax.h"
#include "config/config.h"

namespace ovrin::commands {
namespace {

using json = nlohmann::json;

// One admitted call on its way through a command. Answers exactly once.
class Call {
 public:
  Call(const CallContext& ctx, EventBus& events, json args, permissions::UrlScope scope, Reply reply)
      : ctx(ctx), events(events), args(std::move(args)), scope(std::move(scope)),
        reply_(std::make_shared<Once>(std::move(reply))) {}

  const CallContext& ctx;  // valid while the command runs synchronously; completions must not use it
  EventBus& events;
  const json args;
  // The scope that the permission check attached to this command; openerOpenUrl reads it to judge
  // the URL.
  const permissions::UrlScope scope;

  // dump throws on a string that is not valid UTF-8. That happens before the single answer is used
  // up, so dispatch can still report the failure.
  void ok(const json& value) const { reply_->answer(true, value.dump()); }
  // A failure carries plain message text, whereas a success carries JSON text.
  void fail(const std::string& message) const { reply_->answer(false, message); }

  // A completion for work handed to the desktop that may finish after this Call is gone.
  Done completion() const {
    // Captures the shared Once and not this, so the callback stays usable after the Call and its
    // CallContext are gone.
    return [once = reply_](std::optional<std::string> error) {
      if (error) {
        once->answer(false, *error);
      } else {
        // The same text that ok(nullptr) sends, so commands without a result look alike whether
        // they finish now or later.
        once->answer(true, "null");
      }
    };
  }

  // Turns a missing host into an error that dispatch reports to the page, so commands can use the
  // returned reference unchecked.
  WindowHost& host() const {
    if (!ctx.host) throw CommandError("window not found: " + ctx.windowLabel);
    return *ctx.host;
  }

 private:
  // The reply together with its used-up flag, shared by the Call and the completions it hands out.
  // If a command hands over a completion and then throws, whichever answer comes first is sent and
  // the other is dropped.
  struct Once {
    explicit Once(Reply r) : reply(std::move(r)) {}
    void answer(bool ok, std::string payload) {
      if (answered) return;
      // Set before the reply runs, so an answer made from inside the reply is already ignored.
      answered = true;
      reply(ok, std::move(payload));
    }
    Reply reply;
    bool answered = false;
  };
  std::shared_ptr<Once> reply_;
};

using Command = void (*)(const Call&);

// ---- argument helpers -----------------------------------------------------------------------

const json& arg(const Call& call, const char* name) {
  // An explicit null counts as missing. The returned reference points into call.args, so it is
  // valid as long as the Call is.
  auto it = call.args.find(name);
  if (it == call.args.end() || it->is_null()) throw CommandError(std::string("missing argument ") + name);
  return *it;
}

std::string stringArg(const Call& call, const char* name) {
  const json& value = arg(call, name);
  // No conversion is attempted: the number 5 is refused, not read as "5".
  if (!value.is_string()) throw CommandError(std::string("argument ") + name + " must be a string");
  return value.get<std::string>();
}

double numberArg(const Call& call, const char* name) {
  const json& value = arg(call, name);
  // Integers and fractions both pass, and get converts either to double.
  if (!value.is_number()) throw CommandError(std::string("argument ") + name + " must be a number");
  return value.get<double>();
}

// Window and web-view commands act on the calling window unless a label names another; the
// console has no other labelled window.
void requireOwnLabel(const Call& call, const std::string& own, const char* what) {
  // A missing or null label means the calling window, so pages may leave it out.
  auto it = call.args.find("label");
  if (it == call.args.end() || it->is_null()) return;
  if (!it->is_string()) throw CommandError("argument label must be a string");
  if (it->get<std::string>() != own) throw CommandError(std::string(what) + " not found: " + it->get<std::string>());
}

// Window commands reach the desktop through here, so a foreign label or a missing host throws
// before the desktop is asked anything.
WindowHost& window(const Call& call) {
  requireOwnLabel(call, call.ctx.windowLabel, "window");
  return call.host();
}

WindowHost& webview(const Call& call) {
  requireOwnLabel(call, call.ctx.webviewLabel, "web view");
  // Tests the host itself instead of calling host(), so that the error names the web view and not
  // the window.
  if (!call.ctx.host) throw CommandError("web view not found: " + call.ctx.webviewLabel);
  return *call.ctx.host;
}

// Whole pixels go to the page as integers.
json number(double v) {
  // The value is truncated and compared with itself: 800.0 gives 800, which is equal, and is sent
  // as 800; 1.25 gives 1, which differs, and is sent as 1.25.
  const auto whole = static_cast<long long>(v);
  return static_cast<double>(whole) == v ? json(whole) : json(v);
}
json positionJson(Point p) { return {{"x", number(p.x)}, {"y", number(p.y)}}; }
json sizeJson(Size s) { return {{"width", number(s.width)}, {"height", number(s.height)}}; }

// A missing monitor becomes JSON null as a whole, while a monitor without a name keeps its other
// fields and has only "name" set to null.
json monitorJson(const std::optional<Monitor>& monitor) {
  if (!monitor) return nullptr;
  return {
      {"name", monitor->name ? json(*monitor->name) : json(nullptr)},
      {"position", positionJson(monitor->geometry.position)},
      {"size", sizeJson(monitor->geometry.size)},
      {"workArea", {{"position", positionJson(monitor->workArea.position)}, {"size", sizeJson(monitor->workArea.size)}}},
      {"scaleFactor", number(monitor->scaleFactor)},
  };
}

// The right and bottom edges are excluded so that adjoining monitors do not both claim a point.
// For a monitor at x = 0 with width 1920, x = 1919 is inside and x = 1920 is not.
bool contains(const Rect& r, double x, double y) {
  return x >= r.position.x && x < r.position.x + r.size.width && y >= r.position.y && y < r.position.y + r.size.height;
}

// ---- app ------------------------------------------------------------------------------------

void appName(const Call& call) { call.ok(config::product().name); }
void appVersion(const Call& call) { call.ok(config::product().version); }
void appIdentifier(const Call& call) { call.ok(config::product().identifier); }
// Needs a host, unlike the name, version and identifier, which come from the configuration and
// work without one.
void appShellVersion(const Call& call) { call.ok(call.host().shellVersion()); }
void appBundleType(const Call& call) {
  auto type = call.host().bundleType();
  call.ok(type ? json(*type) : json(nullptr));
}
// Both desktops put any number of top-level windows on the screen (the web view's popups are some).
void appSupportsMultipleWindows(const Call& call) { call.ok(true); }

// ---- window ---------------------------------------------------------------------------------

void windowList(const Call& call) { call.ok(json::array({call.ctx.windowLabel})); }
void windowTitle(const Call& call) { call.ok(window(call).title()); }
void windowTheme(const Call& call) { call.ok(window(call).isDark() ? "dark" : "light"); }
void windowScaleFactor(const Call& call) { call.ok(number(window(call).scaleFactor())); }
void windowInnerPosition(const Call& call) { call.ok(positionJson(window(call).innerBounds().position)); }
void windowOuterPosition(const Call& call) { call.ok(positionJson(window(call).outerBounds().position)); }
void windowInnerSize(const Call& call) { call.ok(sizeJson(window(call).innerBounds().size)); }
void windowOuterSize(const Call& call) { call.ok(sizeJson(window(call).outerBounds().size)); }
void windowCurrentMonitor(const Call& call) { call.ok(monitorJson(window(call).currentMonitor())); }

void windowPrimaryMonitor(const Call& call) {
  WindowHost& w = window(call);
  std::optional<Monitor> primary = w.primaryMonitor();
  // Displays that name no primary output (Xvfb among them): the first monitor is it.
  if (!primary) {
    auto all = w.monitors();
    // With no monitors at all, primary stays empty and the page gets null.
    if (!all.empty()) primary = all.front();
  }
  call.ok(monitorJson(primary));
}

void windowAvailableMonitors(const Call& call) {
  json monitors = json::array();
  for (const Monitor& m : window(call).monitors()) monitors.push_back(monitorJson(m));
  call.ok(monitors);
}

// The monitor containing the physical point (x, y); null when no monitor contains it.
void windowMonitorFromPoint(const Call& call) {
  const double x = numberArg(call, "x"), y = numberArg(call, "y");
  // Monitors showing the same area can both contain the point; the first in the host's order is
  // answered.
  for (const Monitor& m : window(call).monitors()) {
    if (contains(m.geometry, x, y)) {
      call.ok(monitorJson(m));
      return;
    }
  }
  call.ok(nullptr);
}

void windowCursorPosition(const Call& call) { call.ok(positionJson(window(call).cursorPosition())); }

// The table holds plain function pointers, which cannot carry a state, so the state is a template
// argument and each table row names its own instance.
template <WindowState S>
void windowIs(const Call& call) {
  call.ok(window(call).state(S));
}

void windowToggleMaximize(const Call& call) {
  window(call).toggleMaximize();
  call.ok(nullptr);
}

// ---- webview --------------------------------------------------------------------------------

void webviewList(const Call& call) {
  // The brace levels matter to the JSON library: the outer pair is the array's list, the next one
  // object, and the innermost two its key and value pairs. The answer is a list holding one
  // object.
  call.ok(json::array({{{"label", call.ctx.webviewLabel}, {"windowLabel", call.ctx.windowLabel}}}));
}
void webviewPosition(const Call& call) { call.ok(positionJson(webview(call).webviewBounds().position)); }
void webviewSize(const Call& call) { call.ok(sizeJson(webview(call).webviewBounds().size)); }

// ---- event ----------------------------------------------------------------------------------

// Event names are plain identifiers: letters, digits, "-", "/", ":" and "_".
std::string eventName(const Call& call) {
  std::string name = stringArg(call, "event");
  // The empty test is needed because all_of is true for an empty range. The parameter is unsigned
  // char because std::isalnum is undefined for negative char values other than EOF.
  const bool valid = !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
  if (!valid) throw CommandError("invalid event name: " + name);
  return name;
}

// Sends an event to its listeners in the order they registered. Without a target each listener of
// that event gets it; with one, the label may match either the listener's window or its web view.
void deliver(const Call& call, const std::string& event, const json& payload, const std::optional<std::string>& target) {
  // Copy first: a page's script may emit or unlisten while the loop runs.
  const std::vector<EventBus::Listener> current = call.events.listeners();
  // The loop walks the copy, so a listener added by one of these scripts does not get the event
  // being delivered.
  for (const EventBus::Listener& l : current) {
    if (l.event != event) continue;
    if (target && *target != l.windowLabel && *target != l.webviewLabel) continue;
    const json message = {{"event", event}, {"id", l.id}, {"payload", payload}};
    // For callback 7 the script looks up window['_7'] and calls it only if it is a function, so a
    // callback the page has dropped is skipped quietly. The last dump argument escapes non-ASCII
    // characters, which keeps line separators such as U+2028 out of the script source.
    l.host->evaluateScript("(function(){var f=window['_" + std::to_string(l.callback) +
                           "'];if(typeof f==='function')f(" + message.dump(-1, ' ', true) + ");})();");
  }
}

// A missing payload is delivered as null, so listeners find the field in each message.
json payloadOf(const Call& call) {
  auto it = call.args.find("payload");
  return it == call.args.end() ? json(nullptr) : *it;
}

void eventEmit(const Call& call) {
  deliver(call, eventName(call), payloadOf(call), std::nullopt);
  // The answer is null even when no listener matched; the sender is not told how many were
  // reached.
  call.ok(nullptr);
}

void eventEmitTo(const Call& call) {
  const json& target = arg(call, "target");
  std::string label;
  // The target "main" and the object {"label": "main"} mean the same; other fields of the object
  // are ignored.
  if (target.is_string()) {
    label = target.get<std::string>();
  } else if (target.is_object() && target.contains("label") && target["label"].is_string()) {
    label = target["label"].get<std::string>();
  } else {
    throw CommandError("argument target must be a label or an object with a label");
  }
  deliver(call, eventName(call), payloadOf(call), label);
  call.ok(nullptr);
}

void eventListen(const Call& call) {
  const std::string event = eventName(call);
  const json& handler = arg(call, "handler");
  // deliver writes this number into script text, so only a non-negative integer is taken: 7
  // passes, while -1, 7.0 and "7" are refused.
  if (!handler.is_number_unsigned()) throw CommandError("argument handler must be a callback number");
  // deliver uses the stored host pointer without a test, so a null one must not be registered.
  if (!call.ctx.host) throw CommandError("web view not found: " + call.ctx.webviewLabel);
  // The page gets the listener's id, which it must hand back, with the event name, to unlisten.
  call.ok(call.events.add(event, call.ctx.host, call.ctx.windowLabel, call.ctx.webviewLabel, handler.get<std::uint64_t>()));
}

void eventUnlisten(const Call& call) {
  const std::string event = eventName(call);
  const json& id = arg(call, "eventId");
  if (!id.is_number_unsigned()) throw CommandError("argument eventId must be a listener number");
  // An id that matches no listener of this event and host removes nothing, and the answer is still
  // null.
  call.events.remove(id.get<unsigned>(), event, call.ctx.host);
  call.ok(nullptr);
}

// ---- opener ---------------------------------------------------------------------------------

void openerOpenUrl(const Call& call) {
  const std::string url = stringArg(call, "url");
  // The URL goes to the desktop's default handler for its scheme only; a page does not get to
  // pick the program that runs.
  if (auto with = call.args.find("with"); with != call.args.end() && !with->is_null())
    throw CommandError("opening with a chosen program is not supported");
  // Being admitted to the command is not enough: the URL itself must also pass the scope that came
  // with the admission.
  const auto decision = permissions::decideOpenUrl(call.scope, url);
  if (!decision.allowed) throw CommandError(decision.error);
  // There is no ok call here, because the page is answered when the host calls the completion with
  // or without an error.
  call.host().openUrl(url, call.completion());
}

void openerRevealItemInDir(const Call& call) { call.host().revealItemInDir(stringArg(call, "path"), call.completion()); }

// ---- path -----------------------------------------------------------------------------------
//
// Pure text operations on the system's paths (nothing is read from disk; path_syntax.h gives
// the system's syntax), and the user's well-known folders from the window's platform.

namespace fs = std::filesystem;

// Trailing separators go, except the one of a root.
std::string withoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && isSeparator(path.back()) && !isRoot(path)) path.pop_back();
  // With "/" as the separator, "/a/b//" has become "/a/b", while "/" is left as it is.
  return path;
}

// Resolves "." and ".." by text alone, then drops the trailing separator that lexically_normal
// keeps: "a/../b/" becomes "b/" and then "b".
std::string normalized(const fs::path& path) {
  std::string text = path.lexically_normal().string();
  // An empty path stays empty when normalised, for example after joining an empty list, so the
  // current directory is spelled out.
  if (text.empty()) return ".";
  return withoutTrailingSeparators(text);
}

// Maps the page's folder name to a kind the host knows and asks the host for that folder. The
// application's own names get the product identifier added: "appLog" asks for "state" and returns
// a folder beneath it, while "cache" returns the host's folder unchanged.
std::string baseDirectory(const Call& call, const std::string& name) {
  // The application's own folders are the user's folders of that kind, under the identifier.
  static const std::map<std::string_view, std::string_view> appFolders = {
      {"appData", "data"}, {"appLocalData", "localData"}, {"appConfig", "config"},
      {"appCache", "cache"}, {"appLog", "state"},
  };
  // Names outside both tables are refused before the host is asked, which keeps "unknown" apart
  // from "not set up". "audio" is accepted as a second name for "music".
  static const std::vector<std::string_view> userFolders = {
      "home", "temp", "data", "localData", "config", "cache", "runtime", "desktop", "document",
      "download", "music", "audio", "picture", "public", "template", "video",
  };
  // May be a view into name, which is the caller's string and outlives the folder call below.
  std::string_view kind;
  if (auto app = appFolders.find(name); app != appFolders.end()) {
    kind = app->second;
  } else if (std::find(userFolders.begin(), userFolders.end(), name) != userFolders.end()) {
    kind = name == "audio" ? std::string_view("music") : std::string_view(name);
  } else {
    throw CommandError("unknown base folder: " + name);
  }
  std::optional<std::string> folder = call.host().folder(kind);
  if (!folder) throw CommandError("the " + name + " folder is not set up for this user");
  if (appFolders.count(name)) return (fs::path(*folder) / std::string(config::product().identifier)).string();
  return *folder;
}

void pathResolveDirectory(const Call& call) { call.ok(baseDirectory(call, stringArg(call, "directory"))); }

void pathResolve(const Call& call) {
  // An absolute path argument replaces the base folder, as the path operator defines: on a POSIX
  // system "/srv/x" resolves to "/srv/x" whatever the directory, while "x" lands beneath it.
  call.ok(normalized(fs::path(baseDirectory(call, stringArg(call, "directory"))) / stringArg(call, "path")));
}

void pathNormalize(const Call& call) { call.ok(normalized(stringArg(call, "path"))); }

void pathJoin(const Call& call) {
  const json& parts = arg(call, "paths");
  if (!parts.is_array()) throw CommandError("argument paths must be a list of strings");
  fs::path joined;
  for (const json& part : parts) {
    if (!part.is_string()) throw CommandError("argument paths must be a list of strings");
    // Separators are added where needed, and an absolute part discards the parts before it: on a
    // POSIX system "a", "/b", "c" gives "/b/c".
    joined /= part.get<std::string>();
  }
  call.ok(normalized(joined));
}

void pathBasename(const Call& call) {
  // Trailing separators must go first, because filename() of "a/b/" is empty, not "b".
  const std::string text = withoutTrailingSeparators(stringArg(call, "path"));
  std::string name = isRoot(text) ? std::string() : fs::path(text).filename().string();
  if (auto ext = call.args.find("ext"); ext != call.args.end() && ext->is_string()) {
    const std::string suffix = ext->get<std::string>();
    // The suffix must be shorter than the name, so a name is not cut to nothing: "report.txt"
    // without ".txt" is "report", but ".txt" without ".txt" stays ".txt".
    if (!suffix.empty() && name.size() > suffix.size() && name.ends_with(suffix)) name.resize(name.size() - suffix.size());
  }
  call.ok(name);
}

void pathDirname(const Call& call) {
  const std::string text = withoutTrailingSeparators(stringArg(call, "path"));
  // A root is its own parent.
  if (isRoot(text)) {
    call.ok(text);
    return;
  }
  const std::string parent = fs::path(text).parent_path().string();
  // A bare name such as "file" has an empty parent and answers ".", while "/a/b" answers "/a".
  call.ok(parent.empty() ? "." : withoutTrailingSeparators(parent));
}

// The extension without its dot ("tar.gz" -> "gz"); "" when the name has none.
void pathExtname(const Call& call) {
  // The standard library treats a leading dot as part of the name, so ".profile" has no extension;
  // "name." has the extension "." and therefore also answers "".
  const std::string ext = fs::path(withoutTrailingSeparators(stringArg(call, "path"))).extension().string();
  call.ok(ext.empty() ? "" : ext.substr(1));
}

// Follows the system's own rule: "/a" is absolute on POSIX but not on Windows, where a drive or
// share is needed as well.
void pathIsAbsolute(const Call& call) { call.ok(fs::path(stringArg(call, "path")).is_absolute()); }

// ---- the table ------------------------------------------------------------------------------

// Commands of the permission set that the desktop windows run. An admitted command missing
// here (menus, tray, images, resources, the developer tools, the mobile-only queries) fails
// with "<command> is not supported on this platform".
const std::map<std::string_view, Command>& implemented() {
  // Built on first use and then shared by later calls. A key has to equal the name the permission
  // check accepts, since dispatch uses the same string for both; the views point at literals,
  // which live as long as the program.
  static const std::map<std::string_view, Command> table = {
      {"plugin:app|name", appName},
      {"plugin:app|version", appVersion},
      {"plugin:app|shell_version", appShellVersion},
      {"plugin:app|identifier", appIdentifier},
      {"plugin:app|bundle_type", appBundleType},
      {"plugin:app|supports_multiple_windows", appSupportsMultipleWindows},

      {"plugin:event|emit", eventEmit},
      {"plugin:event|emit_to", eventEmitTo},
      {"plugin:event|listen", eventListen},
      {"plugin:event|unlisten", eventUnlisten},

      {"plugin:opener|open_url", openerOpenUrl},
      {"plugin:opener|reveal_item_in_dir", openerRevealItemInDir},

      {"plugin:path|resolve_directory", pathResolveDirectory},
      {"plugin:path|resolve", pathResolve},
      {"plugin:path|normalize", pathNormalize},
      {"plugin:path|join", pathJoin},
      {"plugin:path|basename", pathBasename},
      {"plugin:path|dirname", pathDirname},
      {"plugin:path|extname", pathExtname},
      {"plugin:path|is_absolute", pathIsAbsolute},

      {"plugin:webview|get_all_webviews", webviewList},
      {"plugin:webview|webview_position", webviewPosition},
      {"plugin:webview|webview_size", webviewSize},

      {"plugin:window|get_all_windows", windowList},
      {"plugin:window|title", windowTitle},
      {"plugin:window|theme", windowTheme},
      {"plugin:window|scale_factor", windowScaleFactor},
      {"plugin:window|inner_position", windowInnerPosition},
      {"plugin:window|outer_position", windowOuterPosition},
      {"plugin:window|inner_size", windowInnerSize},
      {"plugin:window|outer_size", windowOuterSize},
      {"plugin:window|current_monitor", windowCurrentMonitor},
      {"plugin:window|primary_monitor", windowPrimaryMonitor},
      {"plugin:window|available_monitors", windowAvailableMonitors},
      {"plugin:window|monitor_from_point", windowMonitorFromPoint},
      {"plugin:window|cursor_position", windowCursorPosition},
      {"plugin:window|is_visible", windowIs<WindowState::Visible>},
      {"plugin:window|is_focused", windowIs<WindowState::Focused>},
      {"plugin:window|is_fullscreen", windowIs<WindowState::Fullscreen>},
      {"plugin:window|is_maximized", windowIs<WindowState::Maximized>},
      {"plugin:window|is_minimized", windowIs<WindowState::Minimized>},
      {"plugin:window|is_maximizable", windowIs<WindowState::Maximizable>},
      {"plugin:window|is_minimizable", windowIs<WindowState::Minimizable>},
      {"plugin:window|is_closable", windowIs<WindowState::Closable>},
      {"plugin:window|is_decorated", windowIs<WindowState::Decorated>},
      {"plugin:window|is_resizable", windowIs<WindowState::Resizable>},
      {"plugin:window|is_enabled", windowIs<WindowState::Enabled>},
      {"plugin:window|is_always_on_top", windowIs<WindowState::AlwaysOnTop>},
      {"plugin:window|internal_toggle_maximize", windowToggleMaximize},
  };
  return table;
}

}  // namespace

unsigned EventBus::add(std::string event, WindowHost* host, std::string windowLabel, std::string webviewLabel,
                       std::uint64_t callback) {
  // Ids count upwards and are not handed back on removal, so a late unlisten with an old id does
  // not hit a newer listener.
  const unsigned id = nextId_++;
  listeners_.push_back({id, std::move(event), host, std::move(windowLabel), std::move(webviewLabel), callback});
  return id;
}

void EventBus::remove(unsigned id, const std::string& event, const WindowHost* host) {
  // Id, event and host must all match, so one host cannot remove another's listener by its number.
  std::erase_if(listeners_, [&](const Listener& l) { return l.id == id && l.event == event && l.host == host; });
}

// Listeners keep a plain pointer to their host, which deliver follows, so they have to be removed
// before the host is destroyed.
void EventBus::removeAll(const WindowHost* host) {
  std::erase_if(listeners_, [host](const Listener& l) { return l.host == host; });
}

void CommandDispatcher::dispatch(const CallContext& ctx, const std::string& command, const std::string& argsJson,
                                 Reply reply) {
  // Capturing by reference is fine because the other overload calls the function, if at all,
  // before it returns.
  dispatch(ctx, command, [&argsJson] { return argsJson; }, std::move(reply));
}

void CommandDispatcher::dispatch(const CallContext& ctx, const std::string& command,
                                 const std::function<std::string()>& argsJson, Reply reply) {
  // The check comes first, before the arguments are even read.
  const permissions::Caller caller{ctx.windowLabel, ctx.webviewLabel, ctx.localPage, ctx.pageUrl};
  // The scope inside the admission is kept for the command, which may have to judge its arguments
  // against it.
  permissions::Admission admission = permissions::checkCall(permissions_, command, caller);
  if (!admission.admitted) {
    reply(false, admission.error);
    return;
  }

  // With exceptions off, malformed text gives a discarded value, which is refused below with the
  // same message as a non-object.
  json args = json::parse(argsJson(), nullptr, /*allow_exceptions=*/false);
  // The text "null" stands for no arguments and becomes an empty object; empty text does not parse
  // and is refused.
  if (args.is_null()) args = json::object();
  if (args.is_discarded() || !args.is_object()) {
    reply(false, "invalid arguments for " + command + ": expected an object");
    return;
  }

  // Looked up after parsing, so a call that has both bad arguments and an unsupported command is
  // answered with the argument error.
  auto entry = implemented().find(command);
  if (entry == implemented().end()) {
    reply(false, command + " is not supported on this platform");
    return;
  }

  // The reply and the scope move into the Call, so from here on answers go through it and its
  // answer-once rule.
  Call call(ctx, events_, std::move(args), std::move(admission.scope), std::move(reply));
  try {
    entry->second(call);
  } catch (const CommandError& e) {
    // Messages of CommandError are written for the page and go out unchanged; other exceptions get
    // the command's name in front. If the command has already answered, either failure is dropped.
    call.fail(e.what());
  } catch (const std::exception& e) {
    call.fail(command + " failed: " + e.what());
  }
}

}  // namespace ovrin::commands
