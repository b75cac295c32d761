// The demo back end's command line.
#pragma once

#include "faults.h"

#include <optional>
#include <string>
#include <vector>

namespace ovrin::demo {

struct Options {
  int port = 0;                       // 0: a free port chosen by the system
  bool help = false;
  bool hashPassword = false;          // read a password on stdin and print its data-file record
  std::string dataFile;               // empty: ovrin-demo.json beside the executable
  std::string recordFile;             // empty: no request record
  std::vector<std::string> allowOrigins;  // added to the default origins
  FaultSet faults;
  std::optional<int> devices;         // a generated fleet of this many devices
};

struct ParsedOptions {
  std::optional<Options> options;
  std::string error;
};

// Parses the arguments after the program name. defaultPort is the port of the configured
// back-end URL, used when --port is not given.
ParsedOptions parseOptions(const std::vector<std::string>& args, int defaultPort);

std::string usage(int defaultPort, const std::vector<std::string>& defaultOrigins);

}  // namespace ovrin::demo
