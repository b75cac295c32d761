// The demo's token secret, kept in the user's state directory so that tokens outlive a restart.
//
// The folder is $XDG_STATE_HOME/ovrin-demo, else ~/.local/state/ovrin-demo; the secret is the
// file "token-secret" in it: 64 hex digits and a new line, readable by its owner only (0600, the
// folder 0700). It is made on first start from the system's random source; deleting it signs out
// every console that used this demo (their next request answers 401).
#pragma once

#include <optional>
#include <string>

namespace ovrin::demo {

// The state folder for the given environment values (empty: unset). XDG_STATE_HOME counts only
// when it is an absolute path, as the XDG base directory rules say. Empty when neither is usable.
std::string stateDirFor(const std::string& xdgStateHome, const std::string& home);

// stateDirFor the process's environment, falling back to the password database for the home.
std::string defaultStateDir();

struct SecretFile {
  std::optional<std::string> secret;  // the raw bytes; none on failure
  std::string path;                   // the file read or made
  bool created = false;               // made by this call
  std::string error;                  // why there is no secret, ready to print
};

// Reads the secret in dir, making dir (0700) and the secret (0600) when missing. Two demos that
// start at once for the first time end up with the same secret: the file appears whole or not at
// all, and the one that loses the race reads the winner's. A secret file that others may read,
// that is not a regular file, or that holds something else is refused, never used or replaced.
SecretFile loadOrCreateSecret(const std::string& dir);

}  // namespace ovrin::demo
