/*
 * Turns the argument list into an Options value or one error text, and builds the help text.
 * parseOptions walks the arguments once from left to right: each branch takes its values by
 * looking ahead and then moves the index past them. The first unusable argument ends the parse,
 * and no partial options are returned. Fault options go through the functions of the fault set,
 * which do their own checking.
 */
#include "options.h"

#include "url.h"

#include <charconv>

namespace ovrin::demo {

namespace {
// Accepts a whole decimal number within low..high and nothing else.
std::optional<int> number(const std::string& text, int low, int high) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so "80x" gives 80 with end at the x;
  // comparing end with the end of the text refuses it. A leading space or plus sign is refused as
  // well.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}
}  // namespace

ParsedOptions parseOptions(const std::vector<std::string>& args, int defaultPort) {
  Options o;
  // Set before the loop so that --port can override it. When a single-valued option is repeated
  // the last one wins, while origins and fault rules add up.
  o.port = defaultPort;
  auto error = [](std::string text) { return ParsedOptions{std::nullopt, std::move(text)}; };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Looks ahead without moving i, and gives null past the last argument. The text is not
    // examined, so in "--record --help" the second word is taken as the file name.
    auto value = [&](size_t ahead = 1) -> const std::string* {
      return i + ahead < args.size() ? &args[i + ahead] : nullptr;
    };
    if (a == "--help" || a == "-h") {
      // Sets a flag and goes on, so a bad argument after --help still makes the whole parse fail.
      o.help = true;
    } else if (a == "--hash-password") {
      o.hashPassword = true;
    } else if (a == "--port" || a == "--devices" || a == "--delay-ms") {
      const std::string* v = value();
      if (!v) return error(a + " needs a number");
      // Upper bound for each of the three options; the one for --delay-ms equals the limit
      // faultsFromJson puts on "delay_ms".
      int high = a == "--port" ? 65535 : a == "--devices" ? 1000000 : 120000;
      auto n = number(*v, 0, high);
      if (!n) return error(a + " needs a number 0.." + std::to_string(high) + ", got \"" + *v + "\"");
      if (a == "--port") o.port = *n;
      if (a == "--devices") o.devices = *n;
      if (a == "--delay-ms") o.faults.delayMs = *n;
      ++i;
    } else if (a == "--data" || a == "--record") {
      const std::string* v = value();
      if (!v || v->empty()) return error(a + " needs a file name");
      (a == "--data" ? o.dataFile : o.recordFile) = *v;
      ++i;
    } else if (a == "--allow-origin") {
      const std::string* v = value();
      std::string origin = v ? *v : "";
      while (!origin.empty() && origin.back() == '/') origin.pop_back();
      if (!isOrigin(origin)) return error("--allow-origin needs an origin such as http://127.0.0.1:8080, got \"" + (v ? *v : "") + "\"");
      o.allowOrigins.push_back(origin);
      ++i;
    } else if (a == "--fail") {
      const std::string* v = value();
      if (!v) return error("--fail needs an endpoint name");
      if (auto err = addFailingEndpoint(o.faults, *v)) return error("--fail: " + *err);
      ++i;
    } else if (a == "--status") {
      const std::string* code = value(1);
      const std::string* path = value(2);
      if (!code || !path) return error("--status needs a code and a path, e.g. --status 503 /om/devices");
      // A coarse check that the text is a number; addStatusRule then applies the real range. So
      // "abc" is reported as not numeric, and "200" as outside 300..599.
      auto n = number(*code, 0, 999);
      if (!n) return error("--status needs a numeric code, got \"" + *code + "\"");
      if (auto err = addStatusRule(o.faults, *n, *path)) return error("--status: " + *err);
      // Two values were used, so both are skipped; otherwise the path would be read as an unknown
      // argument.
      i += 2;
    } else {
      return error("unknown argument \"" + a + "\" (see --help)");
    }
  }
  return {o, ""};
}

// The endpoint names in this text are written out by hand, so a change to endpointPatterns has to
// be repeated here.
std::string usage(int defaultPort, const std::vector<std::string>& defaultOrigins) {
  std::string origins;
  // The space goes in front of each origin, so the list can follow "allowed:" directly.
  for (const auto& o : defaultOrigins) origins += " " + o;
  // Neighbouring literals merge at compile time; a + needs a std::string on one side, which
  // std::to_string and origins supply.
  return "Usage: ovrin-demo [options]\n"
         "The demo back end of Ovrin 运维控制台: the auth server and the VIP management node on\n"
         "127.0.0.1, with a sample fleet. Sign in as demo@ovrin.example / ovrin-demo.\n"
         "A sign-in is good for 12 hours, also across restarts: tokens are signed with a secret kept\n"
         "in $XDG_STATE_HOME/ovrin-demo/token-secret (default ~/.local/state/...), made on first start;\n"
         "remove that file to sign every console out.\n"
         "\n"
         "  --port N             listen on port N (default " + std::to_string(defaultPort) + ", the configured back-end port;\n"
         "                       0 picks a free port). The first output line names the address.\n"
         "  --allow-origin O     also let pages of origin O call the back end (repeatable). Always\n"
         "                       allowed:" + origins + "\n"
         "  --record FILE        append every request as a JSON line (method, target, origin,\n"
         "                       authorization, body with the password blanked, status) to FILE.\n"
         "                       The file holds live tokens: it is made readable by you only, also\n"
         "                       when it was there before; a symbolic link is refused.\n"
         "  --data FILE          read account, fleet and sessions from FILE (default: ovrin-demo.json\n"
         "                       beside the executable)\n"
         "  --devices N          replace the sample devices with a generated fleet of N devices\n"
         "  --fail NAME          endpoint NAME answers 500 (devices, seats, sessions, login, session, remote)\n"
         "  --status CODE PATH   requests to PATH answer CODE with no body ('*' = one path segment);\n"
         "                       a 3xx but 304 points at /sso/login, a gateway's sign-in page\n"
         "  --delay-ms N         every API answer waits N ms\n"
         "  --hash-password      read a password from stdin, print its record for the data file\n"
         "  --help               show this text\n"
         "\n"
         "Faults can be changed while running, from this machine only (requests with an Origin\n"
         "header are refused), e.g. to lift every failure:\n"
         "  curl -X POST -d '{}' http://127.0.0.1:PORT/__demo/faults\n"
         "  body: {\"fail\": [NAME...], \"status\": [{\"code\": 503, \"path\": \"/om/devices\"}], \"delay_ms\": N}\n"
         "  (the body replaces the whole fault set; GET shows the current one)\n";
}

}  // namespace ovrin::demo
