// ovrin-demo: the demo back end on 127.0.0.1. See backend.h for the endpoints and
// options.cpp (--help) for the command line.
#include "backend.h"
#include "executable_dir.h"
#include "options.h"
#include "recorder.h"
#include "secret.h"
#include "tokens.h"
#include "url.h"

#include "http/loopback_server.h"
#include "ovrin/settings.h"

#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

namespace {

using namespace ovrin::demo;

Request toRequest(const httplib::Request& req) {
  Request r;
  r.method = req.method;
  r.target = req.target;
  r.body = req.body;
  r.remoteAddr = req.remote_addr;
  for (const auto& [name, value] : req.headers) {
    std::string lower = name;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    r.headers.emplace(lower, value);  // the first of repeated headers counts
  }
  return r;
}

int run(int argc, char** argv) {
  // Both APIs live in this one process, on the port of the configured back-end URL.
  auto configuredPort = portOfUrl(ovrin::settings::kAuthBaseUrl);
  if (!configuredPort) {
    std::cerr << "ovrin-demo: the configured auth URL has no usable port: " << ovrin::settings::kAuthBaseUrl << "\n";
    return 2;
  }
  if (portOfUrl(ovrin::settings::kVipBaseUrl) != configuredPort) {
    std::cerr << "ovrin-demo: note: the VIP management node URL " << ovrin::settings::kVipBaseUrl
              << " is not on this port; the console will not reach it here\n";
  }
  std::vector<std::string> origins = defaultOrigins(ovrin::settings::kServePort);

  ParsedOptions parsed = parseOptions(std::vector<std::string>(argv + 1, argv + argc), *configuredPort);
  if (!parsed.options) {
    std::cerr << "ovrin-demo: " << parsed.error << "\n";
    return 2;
  }
  Options options = *parsed.options;
  if (options.help) {
    std::cout << usage(*configuredPort, origins);
    return 0;
  }
  if (options.hashPassword) {
    std::string password;
    std::getline(std::cin, password);
    std::cout << passwordToJson(hashPasswordWithNewSalt(password)).dump() << "\n";
    return 0;
  }

  std::string dataFile = options.dataFile.empty() ? besideExecutable("ovrin-demo.json") : options.dataFile;
  std::ifstream in(dataFile);
  if (!in) {
    std::cerr << "ovrin-demo: cannot read the data file " << dataFile << "\n";
    return 1;
  }
  nlohmann::json data = nlohmann::json::parse(in, nullptr, false);
  if (data.is_discarded()) {
    std::cerr << "ovrin-demo: " << dataFile << " is not JSON\n";
    return 1;
  }
  // Tokens are signed with a secret kept in the user's state folder, so that a console which
  // signed in before this demo was restarted is still signed in after it.
  SecretFile secret = loadOrCreateSecret(defaultStateDir());
  if (!secret.secret) {
    std::cerr << "ovrin-demo: " << secret.error << "\n";
    return 1;
  }
  if (secret.created) std::cerr << "ovrin-demo: made a new token secret in " << secret.path << "\n";

  Fleet fleet = Fleet::fromJson(data);
  if (options.devices) fleet.generateDevices(*options.devices);

  std::unique_ptr<Recorder> recorder;
  if (!options.recordFile.empty()) recorder = std::make_unique<Recorder>(options.recordFile);

  // SIGINT and SIGTERM end the server from a thread of their own, so the listening loop
  // returns normally and the process exits 0.
  auto stopSignals = ovrin::tools::takeStopSignals();

  httplib::Server server;
  server.set_payload_max_length(64 * 1024);
  ovrin::tools::configureLoopbackServer(server);
  int port = options.port == 0 ? server.bind_to_any_port("127.0.0.1") : options.port;
  if (options.port != 0 && !server.bind_to_port("127.0.0.1", options.port)) port = -1;
  if (port <= 0) {
    std::cerr << "ovrin-demo: cannot listen on 127.0.0.1:" << options.port << " (in use?)\n";
    return 1;
  }
  std::string self = "http://127.0.0.1:" + std::to_string(port);

  for (const auto& o : options.allowOrigins) origins.push_back(o);
  Backend backend(std::move(fleet), CorsPolicy(origins), options.faults, self, TokenSigner(*secret.secret));

  auto handler = [&backend](const httplib::Request& req, httplib::Response& res) {
    Response answer = backend.handle(toRequest(req));
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    if (!answer.contentType.empty()) res.set_content(answer.body, answer.contentType);
  };
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Delete(".*", handler);
  server.Patch(".*", handler);
  server.Options(".*", handler);
  if (recorder) {
    server.set_logger([&recorder](const httplib::Request& req, const httplib::Response& res) {
      recorder->record(toRequest(req), res.status);
    });
  }

  std::printf("ovrin-demo: listening on %s/\n", self.c_str());
  std::fflush(stdout);
  return ovrin::tools::serveUntilStopped(server, stopSignals) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "ovrin-demo: " << e.what() << "\n";
    return 1;
  }
}
