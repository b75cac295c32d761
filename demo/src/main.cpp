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
#include "http/server.h"
#include "ovrin/settings.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>

namespace {

using namespace ovrin::demo;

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

  ParsedOptions parsed = parseOptions(commandLineArguments(argc, argv), *configuredPort);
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
  std::ifstream in(systemPath(dataFile));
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

  // The shared server's bounds hold here too (http/server.h): 64 KiB of request body at most,
  // never decoded. The handler runs on a pool of its own, since an injected delay waits.
  // The back end is made once the port is known, and is declared before the server so that it
  // outlives it: the server's run() returns only once no handler runs any more.
  std::optional<Backend> backend;
  ovrin::http::Options serverOptions;
  serverOptions.handlerThreads = 16;
  serverOptions.handler = [&backend](const ovrin::http::Request& req) {
    Response answer = backend->handle(req);
    ovrin::http::Response res{answer.status, std::move(answer.headers), {}};
    if (!answer.contentType.empty()) {
      res.headers.emplace_back("Content-Type", answer.contentType);
      res.body = std::move(answer.body);
    }
    return res;
  };
  // Sign-ins derive a PBKDF2 hash, slow on purpose: they get one thread and a short queue of
  // their own, so that a flood of them leaves the other endpoints answering.
  serverOptions.costly = [](const ovrin::http::Request& req) {
    return req.method == "POST" && splitTarget(req.target).rawPath == "/portal/login";
  };
  serverOptions.costlyThreads = 1;
  serverOptions.costlyQueue = 16;
  if (recorder) {
    serverOptions.logger = [&recorder](const ovrin::http::Request& req, const ovrin::http::Response& res,
                                       std::chrono::steady_clock::duration) {
      recorder->record(req, res.status);
    };
  }
  ovrin::http::Server server(std::move(serverOptions));
  if (std::string error = server.bind("127.0.0.1", options.port); !error.empty()) {
    std::cerr << "ovrin-demo: cannot listen on 127.0.0.1:" << options.port << ": " << error << "\n";
    return 1;
  }
  int port = server.port();
  std::string self = "http://127.0.0.1:" + std::to_string(port);

  for (const auto& o : options.allowOrigins) origins.push_back(o);
  backend.emplace(std::move(fleet), CorsPolicy(origins), options.faults, self, TokenSigner(*secret.secret));
  // Handlers run on several threads; each line goes out whole, in one write.
  backend->onRefusedOrigin([](const std::string& line) {
    std::string out = line + "\n";
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
  });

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
