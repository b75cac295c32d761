// ovrin-serve: the local request handler behind loopback HTTP, for browsers, the installable
// web app mode and the end-to-end tests. It answers every request exactly as the desktop
// window's local scheme does: same resolution, bytes, headers and completed policy, with its
// own origin (http://127.0.0.1:PORT) as the local origin.
#include <httplib.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "catalogue/catalogue.h"
#include "config/config.h"
#include "ovrin/settings.h"
#include "serving/handler.h"
#include "http/loopback_server.h"

namespace {

constexpr const char kUsage[] =
    "usage: ovrin-serve [--port N]\n"
    "Serves the console's pages on http://127.0.0.1:N/ (default port %d; 0 picks a free port).\n"
    "Stops on SIGINT or SIGTERM.\n";

// The port as given, or -1 unless it is a whole number from 0 to 65535.
int parsePort(std::string_view text) {
  int port = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) return -1;
  return port;
}

void answer(const httplib::Request& request, httplib::Response& response, const std::string& origin) {
  // The whole file for every request: drop what would make httplib answer with a byte range
  // or re-encode the body. The request object is the server's own, non-const, per request.
  auto& mutableRequest = const_cast<httplib::Request&>(request);
  mutableRequest.ranges.clear();
  mutableRequest.headers.erase("Accept-Encoding");

  ovrin::serving::Response served = ovrin::serving::handleRequest(
      ovrin::catalogue::embedded(), ovrin::config::contentSecurityPolicy(), request.target, origin);
  response.status = served.status;
  std::string contentType;
  for (auto& [name, value] : served.headers) {
    if (name == "Content-Type") {
      contentType = value;
    } else {
      response.set_header(name, value);
    }
  }
  response.set_content(std::move(served.body), contentType.c_str());
  if (contentType.empty()) response.headers.erase("Content-Type");
}

}  // namespace

int main(int argc, char** argv) {
  int port = ovrin::settings::kServePort;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf(kUsage, ovrin::settings::kServePort);
      return 0;
    }
    std::string_view value;
    if (arg == "--port") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "ovrin-serve: --port needs a value\n");
        std::fprintf(stderr, kUsage, ovrin::settings::kServePort);
        return 2;
      }
      value = argv[++i];
    } else if (arg.starts_with("--port=")) {
      value = arg.substr(7);
    } else {
      std::fprintf(stderr, "ovrin-serve: unknown option \"%s\"\n", argv[i]);
      std::fprintf(stderr, kUsage, ovrin::settings::kServePort);
      return 2;
    }
    port = parsePort(value);
    if (port < 0) {
      std::fprintf(stderr, "ovrin-serve: --port wants a number from 0 to 65535, not \"%.*s\"\n",
                   static_cast<int>(value.size()), value.data());
      return 2;
    }
  }

  // Stopping happens in ordinary code: a waiting thread takes SIGINT and SIGTERM.
  auto stopSignals = ovrin::tools::takeStopSignals();

  httplib::Server server;
  ovrin::tools::configureLoopbackServer(server);
  const char* host = "127.0.0.1";
  if (port == 0) {
    port = server.bind_to_any_port(host);
    if (port < 0) {
      std::fprintf(stderr, "ovrin-serve: cannot listen on %s: %s\n", host, std::strerror(errno));
      return 1;
    }
  } else if (!server.bind_to_port(host, port)) {
    std::fprintf(stderr, "ovrin-serve: cannot listen on %s:%d: %s\n", host, port, std::strerror(errno));
    return 1;
  }

  std::string origin = "http://127.0.0.1:" + std::to_string(port);
  auto handler = [&origin](const httplib::Request& request, httplib::Response& response) {
    answer(request, response, origin);
  };
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Patch(".*", handler);
  server.Delete(".*", handler);
  server.Options(".*", handler);

  std::printf("ovrin-serve: serving on %s/\n", origin.c_str());
  std::fflush(stdout);
  return ovrin::tools::serveUntilStopped(server, stopSignals) ? 0 : 1;
}
