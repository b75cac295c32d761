// The permission set the pages of the console window are granted: which bridge commands a
// page may call, from which window and which kind of page, and which URLs the opener may open.
//
// Everything here is plain data and pure functions (no GTK, no I/O), so the whole boundary is
// tested with tables. The command dispatcher asks `checkCall` before it runs anything, and the
// open-URL command asks `decideOpenUrl` before it hands a URL to the system.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovrin::permissions {

// Where the calling page came from: the shell's own local scheme, or anywhere else.
enum class ExecutionContext { Local, Remote };

// One permission for one command. A grant matches a call when its execution context fits the
// calling page and the window label matches one of `windows` or the web-view label one of `webviews`.
struct Grant {
  ExecutionContext context = ExecutionContext::Local;
  std::vector<std::string> remoteUrls;  // URL globs a remote page must match (remote grants only)
  std::vector<std::string> windows;     // globs over window labels
  std::vector<std::string> webviews;    // globs over web-view labels
  std::optional<int> scope;             // command scope number handed to the command, if any
};

// Allow and deny entries of a URL scope; each entry is the glob of the entry's "url" member.
struct UrlScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct PermissionSet {
  std::map<std::string, std::vector<Grant>, std::less<>> allowed;  // command -> grants
  std::map<std::string, std::vector<Grant>, std::less<>> denied;   // command -> grants that refuse
  std::map<int, UrlScope> commandScopes;                           // scope number -> entries
  std::map<std::string, UrlScope, std::less<>> globalScopes;       // module -> entries
};

// A command admitted to the console window, with the module it belongs to.
struct AdmittedCommand {
  std::string_view module;
  std::string_view name;  // full bridge name, e.g. "plugin:window|title"
};

// Every command the console window may call, grouped by module.
const std::vector<AdmittedCommand>& admittedCommands();

// The console's permission set. Built from the compiled-in tables and the maker's domain.
PermissionSet buildPermissionSet();

// The module part of a bridge command name: "plugin:window|title" -> "window"; "" if malformed.
std::string_view moduleOf(std::string_view command);

// Who is calling: the labels of the calling window and web view and the kind of page.
struct Caller {
  std::string windowLabel;
  std::string webviewLabel;
  bool localPage = false;
  std::string pageUrl;  // consulted for remote grants only
};

// The outcome of checking a call. When admitted, `scope` holds the entries of the command
// scopes named by the matching grants followed by the module's global scope.
struct Admission {
  bool admitted = false;
  std::string error;  // "Command <name> not allowed by ACL" when refused
  UrlScope scope;
};

// Decides whether `command` may run for `caller`. Denied entries are consulted first.
Admission checkCall(const PermissionSet& set, std::string_view command, const Caller& caller);

// Whole-text, case-sensitive glob match where "*" matches any run of characters, "/" included.
// Every other character matches only itself.
bool globMatch(std::string_view pattern, std::string_view text);

struct UrlDecision {
  bool allowed = false;
  std::string error;  // begins "Not allowed to open url" when refused
};

// A URL may be opened when it matches at least one allow entry and no deny entry of `scope`.
UrlDecision decideOpenUrl(const UrlScope& scope, std::string_view url);

}  // namespace ovrin::permissions
