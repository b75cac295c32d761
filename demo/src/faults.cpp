/*
 * Builds, queries and prints the set of injected faults. Named endpoints and explicit codes both
 * become StatusRule entries in one list, which failureFor scans in order with pathMatches.
 * faultsFromJson adds its rules through addFailingEndpoint and addStatusRule, so a JSON body meets
 * the same checks as other callers of those two. toJson writes a set in the shape faultsFromJson
 * reads.
 */
#include "faults.h"

#include <map>

namespace ovrin::demo {

namespace {
const std::map<std::string, std::string>& endpointPatterns() {
  static const std::map<std::string, std::string> patterns = {
      {"login", "/portal/login"},   {"devices", "/om/devices"},
      {"seats", "/om/seats"},       {"sessions", "/om/sessions"},
      {"session", "/om/devices/*/session"}, {"remote", "/om/devices/*/remote"},
  };
  return patterns;
}
}  // namespace

std::optional<std::string> endpointPattern(const std::string& name) {
  auto it = endpointPatterns().find(name);
  if (it == endpointPatterns().end()) return std::nullopt;
  return it->second;
}

bool pathMatches(const std::string& pattern, const std::string& path) {
  size_t p = 0, s = 0;
  while (p < pattern.size()) {
    if (pattern[p] == '*') {
      size_t end = path.find('/', s);
      if (end == std::string::npos) end = path.size();
      if (end == s) return false;  // '*' needs a non-empty segment
      s = end;
      ++p;
      continue;
    }
    if (s >= path.size() || path[s] != pattern[p]) return false;
    ++p;
    ++s;
  }
  // Path left over means no match: the pattern "/om/devices" does not cover "/om/devices/a1".
  return s == path.size();
}

std::optional<InjectedFailure> FaultSet::failureFor(const std::string& rawPath) const {
  for (const auto& rule : rules) {
    if (pathMatches(rule.pattern, rawPath)) return InjectedFailure{rule.code, rule.withEnvelope};
  }
  return std::nullopt;
}

nlohmann::json FaultSet::toJson() const {
  nlohmann::json status = nlohmann::json::array();
  for (const auto& rule : rules) {
    // Envelope rules are already represented by their names in "fail"; listed here too, they would
    // come back as extra rules when the output is posted again.
    if (!rule.withEnvelope) status.push_back({{"code", rule.code}, {"path", rule.pattern}});
  }
  return {{"fail", failing}, {"status", status}, {"delay_ms", delayMs}};
}

std::optional<std::string> addFailingEndpoint(FaultSet& faults, const std::string& name) {
  auto pattern = endpointPattern(name);
  if (!pattern) return "unknown endpoint \"" + name + "\" (known: devices, login, remote, seats, session, sessions)";
  faults.failing.push_back(name);
  // Both lists must grow together: failureFor reads rules, while toJson takes the names from
  // failing.
  faults.rules.push_back({500, *pattern, true});
  return std::nullopt;
}

std::optional<std::string> addStatusRule(FaultSet& faults, int code, const std::string& pattern) {
  // Failures and redirects; a success is not a fault.
  if (code < 300 || code > 599) return "status code must be 300..599, got " + std::to_string(code);
  if (pattern.empty() || pattern[0] != '/') return "path must start with '/', got \"" + pattern + "\"";
  faults.rules.push_back({code, pattern, false});
  return std::nullopt;
}

// Fills a fresh FaultSet, so an error part way hands back no half-built set and absent fields keep
// their defaults. The "fail" rules go in before the "status" ones whatever their order in the
// body, so where both cover a path the named 500 wins.
FaultParse faultsFromJson(const nlohmann::json& body) {
  if (!body.is_object()) return {std::nullopt, "body must be a JSON object"};
  FaultSet faults;
  if (body.contains("fail")) {
    if (!body["fail"].is_array()) return {std::nullopt, "\"fail\" must be an array of names"};
    for (const auto& name : body["fail"]) {
      if (!name.is_string()) return {std::nullopt, "\"fail\" must be an array of names"};
      if (auto err = addFailingEndpoint(faults, name.get<std::string>())) return {std::nullopt, *err};
    }
  }
  if (body.contains("status")) {
    if (!body["status"].is_array()) return {std::nullopt, "\"status\" must be an array"};
    for (const auto& rule : body["status"]) {
      if (!rule.is_object() || !rule.contains("code") || !rule["code"].is_number_integer() ||
          !rule.contains("path") || !rule["path"].is_string()) {
        return {std::nullopt, "each \"status\" entry needs an integer \"code\" and a \"path\""};
      }
      if (auto err = addStatusRule(faults, rule["code"].get<int>(), rule["path"].get<std::string>())) {
        return {std::nullopt, *err};
      }
    }
  }
  if (body.contains("delay_ms")) {
    const auto& d = body["delay_ms"];
    // Compared as long long, so that a number too big for int is refused before it is narrowed
    // below.
    if (!d.is_number_integer() || d.get<long long>() < 0 || d.get<long long>() > 120000) {
      return {std::nullopt, "\"delay_ms\" must be an integer 0..120000"};
    }
    faults.delayMs = d.get<int>();
  }
  return {faults, ""};
}

}  // namespace ovrin::demo
