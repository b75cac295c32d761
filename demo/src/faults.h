// Faults the demo back end can be told to show, so the suites can see the console's
// fallbacks and error cards against the real server:
//   fail NAME         the named endpoint answers 500 with a failure envelope
//   status CODE PATH  requests whose path matches PATH answer CODE with an empty body; a
//                     redirect (3xx but 304) points at a gateway's sign-in page, /sso/login
//   delay_ms N        every API answer waits N ms first
// They are set on the command line and replaced at run time through POST /__demo/faults.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace ovrin::demo {

struct StatusRule {
  int code = 0;
  std::string pattern;  // a path; '*' stands for one path segment
  bool withEnvelope = false;  // true for the "fail NAME" rules
};

// What a faulty request is answered instead of its normal answer.
struct InjectedFailure {
  int code = 0;
  bool withEnvelope = false;
};

struct FaultSet {
  std::vector<std::string> failing;  // endpoint names, as given
  std::vector<StatusRule> rules;     // every rule, the named ones included
  int delayMs = 0;

  // The failure for a request path (raw, as received), first matching rule wins.
  std::optional<InjectedFailure> failureFor(const std::string& rawPath) const;

  nlohmann::json toJson() const;
};

// The path pattern of an endpoint name: seats, devices, sessions, login, session, remote.
std::optional<std::string> endpointPattern(const std::string& name);

// True when the path matches the pattern; '*' matches one non-empty segment.
bool pathMatches(const std::string& pattern, const std::string& path);

// Adds "fail NAME" / "status CODE PATH"; an error text when the input is unusable.
std::optional<std::string> addFailingEndpoint(FaultSet& faults, const std::string& name);
std::optional<std::string> addStatusRule(FaultSet& faults, int code, const std::string& pattern);

// The control endpoint's body: {"fail": [NAME...], "status": [{"code": N, "path": P}...],
// "delay_ms": N}, every field optional; the result replaces the whole fault set, so {} lifts
// every failure. An error text when the body does not have that shape.
struct FaultParse {
  std::optional<FaultSet> faults;
  std::string error;
};
FaultParse faultsFromJson(const nlohmann::json& body);

}  // namespace ovrin::demo
