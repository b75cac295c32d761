// ovrin-serve: the console's pages over HTTP, for browsers, the installable web app and the
// end-to-end tests, and what an administrator runs to host the console for a team behind a
// reverse proxy. Every answer is the desktop window's local-scheme answer (same resolution,
// decoded bytes, headers and completed policy, with this server's origin as the local
// origin); serve/transport.h says what the HTTP transport adds on top.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "catalogue/catalogue.h"
#include "config/config.h"
#include "http/loopback_server.h"
#include "http/server.h"
#include "ovrin/settings.h"
#include "serve/transport.h"

namespace {

constexpr const char kUsage[] =
    "usage: ovrin-serve [--port N] [--bind ADDR] [--log]\n"
    "Serves the console's pages on http://ADDR:N/.\n"
    "  --port N     port to listen on (default %d; 0 picks a free port)\n"
    "  --bind ADDR  IPv4 or IPv6 address to listen on (default 127.0.0.1)\n"
    "  --log        one access-log line per request on standard output:\n"
    "               time, method, target, status, body bytes, duration\n"
    "Stops on SIGINT or SIGTERM, after finishing the requests in flight (exit status 1 when\n"
    "some could not be finished within 4.5 s).\n"
    "Meant for loopback behind a reverse proxy that terminates TLS (nginx).\n";

int usageError(const char* format, std::string_view value = "") {
  std::fprintf(stderr, "ovrin-serve: ");
  std::fprintf(stderr, format, static_cast<int>(value.size()), value.data());
  std::fprintf(stderr, "\n");
  std::fprintf(stderr, kUsage, ovrin::settings::kServePort);
  return 2;
}

// The port as given, or -1 unless it is a whole number from 0 to 65535.
int parsePort(std::string_view text) {
  int port = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) return -1;
  return port;
}

// The address as it goes into a URL ("[::1]" for IPv6), or absent unless it is a numeric
// IPv4 or IPv6 address. Host names are refused: what they resolve to is not for a server's
// listening address to depend on.
std::optional<std::string> urlHost(const std::string& address) {
  unsigned char buffer[sizeof(in6_addr)];
  if (inet_pton(AF_INET, address.c_str(), buffer) == 1) return address;
  if (inet_pton(AF_INET6, address.c_str(), buffer) == 1) return "[" + address + "]";
  return std::nullopt;
}

// Whether a numeric address is a loopback one (127.0.0.0/8, ::1, or ::ffff:127.x.y.z).
bool isLoopback(const std::string& address) {
  unsigned char v4[4];
  if (inet_pton(AF_INET, address.c_str(), v4) == 1) return v4[0] == 127;
  unsigned char v6[16];
  if (inet_pton(AF_INET6, address.c_str(), v6) != 1) return false;
  static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(v6, loopback, 16) == 0 || (std::memcmp(v6, mapped, 12) == 0 && v6[12] == 127);
}

// The access log: one line per request, written with one stdio call so lines of different
// workers never interleave. The target comes from the client, so every byte outside printable
// ASCII (and the escape character itself) is written as \xNN: a request cannot forge lines or
// send terminal controls through the log.
std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x21 || c > 0x7e || c == '\\') {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void logRequest(const ovrin::http::Request& request, const ovrin::http::Response& response,
                std::chrono::steady_clock::duration took) {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  int millis = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  char time[32];
  std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%S", &utc);
  double ms = std::chrono::duration<double, std::milli>(took).count();
  size_t bytes = request.method == "HEAD" ? 0 : response.bytes().size();
  // A request refused before its request line was read logs "-" for method and target.
  std::string method = request.method.empty() ? "-" : escaped(request.method);
  std::string target = request.target.empty() ? "-" : escaped(request.target);
  std::printf("%s.%03dZ %s %s %d %zu %.3fms\n", time, millis, method.c_str(), target.c_str(), response.status, bytes,
              ms);
}

}  // namespace

int main(int argc, char** argv) {
  int port = ovrin::settings::kServePort;
  std::string bind = "127.0.0.1";
  bool log = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf(kUsage, ovrin::settings::kServePort);
      return 0;
    }
    if (arg == "--log") {
      log = true;
      continue;
    }
    std::string_view name = arg.substr(0, arg.find('='));
    if (name != "--port" && name != "--bind") return usageError("unknown option \"%.*s\"", arg);
    std::string_view value;
    if (name.size() < arg.size()) {
      value = arg.substr(name.size() + 1);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return usageError(name == "--port" ? "--port needs a value%.*s" : "--bind needs a value%.*s");
    }
    if (name == "--port") {
      port = parsePort(value);
      if (port < 0) return usageError("--port wants a number from 0 to 65535, not \"%.*s\"", value);
    } else {
      bind = std::string(value);
      if (!urlHost(bind)) return usageError("--bind wants an IPv4 or IPv6 address, not \"%.*s\"", value);
    }
  }

  // Stopping happens in ordinary code: a waiting thread takes SIGINT and SIGTERM.
  auto stopSignals = ovrin::tools::takeStopSignals();

  // Whoever connects gets the server's bounds (http/server.h): request line, header block and
  // header count, 64 KiB of request body at most (never decoded; only GET and HEAD are served,
  // so none needs to be large), the time a request may take, the number of connections.
  const ovrin::serve::Transport* transport = nullptr;
  ovrin::http::Options options;
  options.handler = [&transport](const ovrin::http::Request& request) {
    std::optional<std::string> acceptEncoding = request.field("Accept-Encoding");
    std::optional<std::string> ifNoneMatch = request.field("If-None-Match");
    ovrin::serve::Answer answer = transport->answer({request.method, request.target, acceptEncoding, ifNoneMatch});
    return ovrin::http::Response{answer.status, std::move(answer.headers), std::move(answer.body), answer.shared};
  };
  if (log) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    options.logger = logRequest;
  }
  ovrin::http::Server server(std::move(options));
  if (std::string error = server.bind(bind, port); !error.empty()) {
    if (port == 0) std::fprintf(stderr, "ovrin-serve: cannot listen on %s: %s\n", urlHost(bind)->c_str(), error.c_str());
    else std::fprintf(stderr, "ovrin-serve: cannot listen on %s:%d: %s\n", urlHost(bind)->c_str(), port, error.c_str());
    return 1;
  }
  port = server.port();
  if (!isLoopback(bind)) {
    std::fprintf(stderr,
                 "ovrin-serve: warning: %s is not a loopback address; ovrin-serve speaks plain HTTP and is meant "
                 "to sit behind a reverse proxy that terminates TLS (nginx)\n",
                 urlHost(bind)->c_str());
  }

  std::string origin = "http://" + *urlHost(bind) + ":" + std::to_string(port);
  const ovrin::serve::Transport served(ovrin::catalogue::embedded(), ovrin::config::contentSecurityPolicy(), origin);
  transport = &served;

  std::printf("ovrin-serve: serving on %s/\n", origin.c_str());
  std::fflush(stdout);
  return ovrin::tools::serveUntilStopped(server, stopSignals) ? 0 : 1;
}
