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
#include <httplib.h>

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
    "Stops on SIGINT or SIGTERM, after finishing the requests in flight.\n";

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

// All fields of one name joined as HTTP joins repeated fields, or absent.
std::optional<std::string> field(const httplib::Request& request, const char* name) {
  auto [begin, end] = request.headers.equal_range(name);
  if (begin == end) return std::nullopt;
  std::string joined;
  for (auto it = begin; it != end; ++it) {
    if (!joined.empty()) joined += ", ";
    joined += it->second;
  }
  return joined;
}

void write(ovrin::serve::Answer answer, httplib::Response& response) {
  response.status = answer.status;
  for (auto& [name, value] : answer.headers) response.set_header(name, value);
  response.body = std::move(answer.body);
}

// The access log: one line per request, written with one stdio call so lines of different
// workers never interleave. The target comes from the client, so every byte outside printable
// ASCII (and the escape character itself) is written as \xNN: a request cannot forge lines or
// send terminal controls through the log.
thread_local std::optional<std::chrono::steady_clock::time_point> requestStart;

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

void logRequest(const httplib::Request& request, const httplib::Response& response) {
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
  double ms = 0;
  if (requestStart) {
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - *requestStart).count();
    requestStart.reset();
  }
  size_t bytes = request.method == "HEAD" ? 0 : response.body.size();
  std::printf("%s.%03dZ %s %s %d %zu %.3fms\n", time, millis, escaped(request.method).c_str(),
              escaped(request.target).c_str(), response.status, bytes, ms);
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

  httplib::Server server;
  ovrin::tools::configureLoopbackServer(server);
  // Only GET and HEAD are served; a body sent with another method is read and dropped, and
  // none needs to be large.
  server.set_payload_max_length(64 * 1024);
  if (port == 0) {
    port = server.bind_to_any_port(bind);
    if (port < 0) {
      std::fprintf(stderr, "ovrin-serve: cannot listen on %s: %s\n", urlHost(bind)->c_str(), std::strerror(errno));
      return 1;
    }
  } else if (!server.bind_to_port(bind, port)) {
    std::fprintf(stderr, "ovrin-serve: cannot listen on %s:%d: %s\n", urlHost(bind)->c_str(), port,
                 std::strerror(errno));
    return 1;
  }

  std::string origin = "http://" + *urlHost(bind) + ":" + std::to_string(port);
  const ovrin::serve::Transport transport(ovrin::catalogue::embedded(), ovrin::config::contentSecurityPolicy(), origin);

  auto serve = [&transport](const httplib::Request& request, httplib::Response& response) {
    requestStart = std::chrono::steady_clock::now();
    std::optional<std::string> acceptEncoding = field(request, "Accept-Encoding");
    std::optional<std::string> ifNoneMatch = field(request, "If-None-Match");
    // The request object is the server's own, per request. Without these two, httplib would
    // answer a byte range or encode the body a second time on its own.
    auto& mutableRequest = const_cast<httplib::Request&>(request);
    mutableRequest.ranges.clear();
    mutableRequest.headers.erase("Accept-Encoding");
    write(transport.answer({request.method, request.target, acceptEncoding, ifNoneMatch}), response);
  };
  // GET and HEAD (and the bodiless methods that get 405) are answered before httplib's routing,
  // which would match a regular expression per request. Methods that may carry a body go
  // through the routes below, so that httplib reads the body off the connection first.
  server.set_pre_routing_handler([&serve](const httplib::Request& request, httplib::Response& response) {
    if (request.method == "POST" || request.method == "PUT" || request.method == "PATCH" ||
        request.method == "DELETE" || request.method == "PRI") {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    serve(request, response);
    return httplib::Server::HandlerResponse::Handled;
  });
  server.Post(".*", serve);
  server.Put(".*", serve);
  server.Patch(".*", serve);
  server.Delete(".*", serve);
  server.set_post_routing_handler([](const httplib::Request& request, httplib::Response& response) {
    // httplib offers ranges on HEAD (never on GET) and a zero length on 304; neither is so.
    if (request.method == "HEAD") response.headers.erase("Accept-Ranges");
    if (response.status == 304) response.headers.erase("Content-Length");
  });
  if (log) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    server.set_logger(logRequest);
  }

  std::printf("ovrin-serve: serving on %s/\n", origin.c_str());
  std::fflush(stdout);
  return ovrin::tools::serveUntilStopped(server, stopSignals) ? 0 : 1;
}
