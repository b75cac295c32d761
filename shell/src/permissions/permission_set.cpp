/*
 * Builds the table of which page may call which bridge command, and answers questions against it.
 * `buildPermissionSet` turns the command list into grants keyed by full command name and adds URL
 * scopes. `checkCall` matches a caller against those grants and collects the scope entries that
 * apply, and `decideOpenUrl` then tests an address against that collected scope. Labels, page URLs
 * and addresses are all compared by the same `globMatch`. A command without an entry in the
 * allowed map is refused.
 */
#include "permissions/permission_set.h"

#include <algorithm>

#include "ovrin/settings.h"

namespace ovrin::permissions {

namespace {

// The window every grant is bound to; the console has exactly one.
constexpr std::string_view kMainWindow = "main";

// Must stay spelled exactly as in the table below: a different key would give the scoped grant a
// command of its own and leave the real one without it.
constexpr std::string_view kOpenUrl = "plugin:opener|open_url";

// The command scope of the second open-URL grant.
constexpr int kOpenUrlScope = 1;

}  // namespace

// The list is built on the first call and kept until the process ends, so the returned reference
// and its views of string literals stay valid.
const std::vector<AdmittedCommand>& admittedCommands() {
  // The modules' default sets plus the opener's. Reading commands only, apart from the
  // maximize toggle and the menu and tray commands: nothing here sets a window's title, size,
  // position or state, creates or navigates a window or web view, or opens a file path.
  static const std::vector<AdmittedCommand> commands = {
      {"app", "plugin:app|name"},
      {"app", "plugin:app|version"},
      {"app", "plugin:app|shell_version"},
      {"app", "plugin:app|identifier"},
      {"app", "plugin:app|bundle_type"},
      {"app", "plugin:app|supports_multiple_windows"},
      {"app", "plugin:app|register_listener"},
      {"app", "plugin:app|remove_listener"},

      {"event", "plugin:event|emit"},
      {"event", "plugin:event|emit_to"},
      {"event", "plugin:event|listen"},
      {"event", "plugin:event|unlisten"},

      {"image", "plugin:image|new"},
      {"image", "plugin:image|from_bytes"},
      {"image", "plugin:image|from_path"},
      {"image", "plugin:image|rgba"},
      {"image", "plugin:image|size"},

      {"menu", "plugin:menu|new"},
      {"menu", "plugin:menu|create_default"},
      {"menu", "plugin:menu|get"},
      {"menu", "plugin:menu|append"},
      {"menu", "plugin:menu|prepend"},
      {"menu", "plugin:menu|insert"},
      {"menu", "plugin:menu|remove"},
      {"menu", "plugin:menu|remove_at"},
      {"menu", "plugin:menu|items"},
      {"menu", "plugin:menu|popup"},
      {"menu", "plugin:menu|text"},
      {"menu", "plugin:menu|set_text"},
      {"menu", "plugin:menu|is_enabled"},
      {"menu", "plugin:menu|set_enabled"},
      {"menu", "plugin:menu|is_checked"},
      {"menu", "plugin:menu|set_checked"},
      {"menu", "plugin:menu|set_icon"},
      {"menu", "plugin:menu|set_accelerator"},
      {"menu", "plugin:menu|set_as_app_menu"},
      {"menu", "plugin:menu|set_as_window_menu"},
      {"menu", "plugin:menu|set_as_windows_menu_for_nsapp"},
      {"menu", "plugin:menu|set_as_help_menu_for_nsapp"},

      {"opener", "plugin:opener|open_url"},
      {"opener", "plugin:opener|reveal_item_in_dir"},

      {"path", "plugin:path|resolve_directory"},
      {"path", "plugin:path|resolve"},
      {"path", "plugin:path|normalize"},
      {"path", "plugin:path|join"},
      {"path", "plugin:path|basename"},
      {"path", "plugin:path|dirname"},
      {"path", "plugin:path|extname"},
      {"path", "plugin:path|is_absolute"},

      {"resources", "plugin:resources|close"},

      {"tray", "plugin:tray|new"},
      {"tray", "plugin:tray|get_by_id"},
      {"tray", "plugin:tray|remove_by_id"},
      {"tray", "plugin:tray|set_icon"},
      {"tray", "plugin:tray|set_icon_as_template"},
      {"tray", "plugin:tray|set_icon_with_as_template"},
      {"tray", "plugin:tray|set_menu"},
      {"tray", "plugin:tray|set_show_menu_on_left_click"},
      {"tray", "plugin:tray|set_temp_dir_path"},
      {"tray", "plugin:tray|set_title"},
      {"tray", "plugin:tray|set_tooltip"},
      {"tray", "plugin:tray|set_visible"},

      {"webview", "plugin:webview|get_all_webviews"},
      {"webview", "plugin:webview|webview_position"},
      {"webview", "plugin:webview|webview_size"},
      {"webview", "plugin:webview|internal_toggle_devtools"},

      {"window", "plugin:window|get_all_windows"},
      {"window", "plugin:window|title"},
      {"window", "plugin:window|theme"},
      {"window", "plugin:window|scale_factor"},
      {"window", "plugin:window|inner_position"},
      {"window", "plugin:window|outer_position"},
      {"window", "plugin:window|inner_size"},
      {"window", "plugin:window|outer_size"},
      {"window", "plugin:window|current_monitor"},
      {"window", "plugin:window|primary_monitor"},
      {"window", "plugin:window|available_monitors"},
      {"window", "plugin:window|monitor_from_point"},
      {"window", "plugin:window|cursor_position"},
      {"window", "plugin:window|is_visible"},
      {"window", "plugin:window|is_focused"},
      {"window", "plugin:window|is_fullscreen"},
      {"window", "plugin:window|is_maximized"},
      {"window", "plugin:window|is_minimized"},
      {"window", "plugin:window|is_maximizable"},
      {"window", "plugin:window|is_minimizable"},
      {"window", "plugin:window|is_closable"},
      {"window", "plugin:window|is_decorated"},
      {"window", "plugin:window|is_resizable"},
      {"window", "plugin:window|is_enabled"},
      {"window", "plugin:window|is_always_on_top"},
      {"window", "plugin:window|internal_toggle_maximize"},
      {"window", "plugin:window|activity_name"},
      {"window", "plugin:window|scene_identifier"},
  };
  return commands;
}

PermissionSet buildPermissionSet() {
  // One capability: the main window, local pages only, no web-view patterns, no remote origin.
  const Grant plain{ExecutionContext::Local, {}, {std::string(kMainWindow)}, {}, std::nullopt};

  PermissionSet set;
  // Each command gets its own copy of the plain grant. A command listed twice would merely hold
  // two equal grants, which changes no decision.
  for (const auto& command : admittedCommands()) set.allowed[std::string(command.name)].push_back(plain);

  // The open-URL command also has a grant of its own with a URL scope.
  Grant scoped = plain;
  // The plain grant for this command stays in place beside the scoped one. Both match the same
  // caller, and only this one brings in the entries filed under its number.
  scoped.scope = kOpenUrlScope;
  set.allowed[std::string(kOpenUrl)].push_back(scoped);

  // Filed under the number the grant carries; `checkCall` joins the two by that number alone.
  set.commandScopes[kOpenUrlScope] = UrlScope{
      {std::string("https://*.") + settings::kMakerDomain, "https://*"},
      {},
  };
  set.globalScopes["opener"] = UrlScope{{"mailto:*", "tel:*", "http://*", "https://*"}, {}};
  return set;
}

// Returns a view into `command`, valid only as long as the caller's text. "plugin:|title" has its
// bar at position 0 and "plugin:window" has none, so both count as malformed.
std::string_view moduleOf(std::string_view command) {
  constexpr std::string_view prefix = "plugin:";
  if (!command.starts_with(prefix)) return {};
  command.remove_prefix(prefix.size());
  const auto bar = command.find('|');
  if (bar == std::string_view::npos || bar == 0) return {};
  return command.substr(0, bar);
}

// For example, "*ab" against "aab": the star first takes nothing, "a" matches, then "b" meets the
// second "a". The star now takes one character, matching resumes at position 1, and "ab" fits the
// rest.
bool globMatch(std::string_view pattern, std::string_view text) {
  // Greedy matching with one backtrack point (the last "*" seen): on a mismatch the last star
  // swallows one more character. Linear in practice, O(pattern x text) at worst, no recursion.
  std::size_t p = 0, t = 0;
  std::size_t starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    // The star is tested before the literal comparison so that it stays a wildcard even where the
    // text itself holds a "*".
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up here, so the match holds only if nothing but stars was left in the
  // pattern: "ab*" matches "ab", "abc" does not.
  return p == pattern.size();
}

namespace {

// An empty pattern list matches nothing, so a grant naming neither windows nor web views never
// applies.
bool anyMatches(const std::vector<std::string>& patterns, std::string_view text) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return globMatch(p, text); });
}

// The kind of page must fit first: a local page never satisfies a remote grant, nor a remote page
// a local one. After that either label is enough, so a grant for window "main" covers a web view
// of any label inside it.
bool grantMatches(const Grant& grant, const Caller& caller) {
  if (grant.context == ExecutionContext::Local) {
    if (!caller.localPage) return false;
  } else {
    if (caller.localPage || !anyMatches(grant.remoteUrls, caller.pageUrl)) return false;
  }
  return anyMatches(grant.windows, caller.windowLabel) || anyMatches(grant.webviews, caller.webviewLabel);
}

void appendScope(UrlScope& into, const UrlScope& from) {
  into.allow.insert(into.allow.end(), from.allow.begin(), from.allow.end());
  into.deny.insert(into.deny.end(), from.deny.begin(), from.deny.end());
}

std::string aclError(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace

// One matching denied grant ends the check, whatever the allowed map says. Otherwise every allowed
// grant is visited rather than just the first match, because each may contribute scope entries.
Admission checkCall(const PermissionSet& set, std::string_view command, const Caller& caller) {
  Admission result;
  if (auto denied = set.denied.find(command); denied != set.denied.end()) {
    for (const auto& grant : denied->second) {
      if (grantMatches(grant, caller)) {
        result.error = aclError(command);
        return result;
      }
    }
  }

  auto allowed = set.allowed.find(command);
  if (allowed == set.allowed.end()) {
    result.error = aclError(command);
    return result;
  }
  bool any = false;
  for (const auto& grant : allowed->second) {
    if (!grantMatches(grant, caller)) continue;
    any = true;
    if (grant.scope) {
      // A scope number without an entry in `commandScopes` adds nothing, and the grant still
      // admits the call.
      if (auto s = set.commandScopes.find(*grant.scope); s != set.commandScopes.end()) appendScope(result.scope, s->second);
    }
  }
  if (!any) {
    result.error = aclError(command);
    return result;
  }
  // Added only after a grant has matched: a global scope widens or narrows what an admitted
  // command may do but never admits one by itself.
  if (auto global = set.globalScopes.find(moduleOf(command)); global != set.globalScopes.end()) {
    appendScope(result.scope, global->second);
  }
  result.admitted = true;
  return result;
}

UrlDecision decideOpenUrl(const UrlScope& scope, std::string_view url) {
  if (anyMatches(scope.allow, url) && !anyMatches(scope.deny, url)) return {true, {}};
  return {false, "Not allowed to open url " + std::string(url)};
}

}  // namespace ovrin::permissions
