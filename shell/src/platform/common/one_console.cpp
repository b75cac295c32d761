#include "platform/common/one_console.h"

#include <algorithm>
#include <cstddef>

namespace ovrin::platform {
namespace {

// sun_path of a Unix socket address holds 108 bytes on Linux, the terminating zero included.
constexpr std::size_t kSocketPathMax = 107;

bool nameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// A D-Bus well-known name: at most 255 bytes, two or more non-empty elements of
// [A-Za-z0-9_-] separated by dots, none starting with a digit.
bool isBusName(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  std::size_t elements = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = name.find('.', start);
    const std::string_view element = name.substr(start, dot == std::string_view::npos ? name.npos : dot - start);
    if (element.empty() || (element[0] >= '0' && element[0] <= '9')) return false;
    if (!std::all_of(element.begin(), element.end(), nameCharacter)) return false;
    ++elements;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return elements >= 2;
}

// The bus name's elements as an object path; '-' is not allowed there and becomes '_'.
std::string objectPathFor(std::string_view busName) {
  std::string path = "/";
  for (char c : busName) path += c == '.' ? '/' : c == '-' ? '_' : c;
  return path;
}

}  // namespace

std::optional<ConsoleAddress> consoleAddressFor(std::string_view identifier, std::string_view runtimeDir) {
  if (identifier.empty() || identifier == "." || identifier == ".." || identifier.find('/') != identifier.npos ||
      identifier.find('\0') != identifier.npos || runtimeDir.empty())
    return std::nullopt;
  ConsoleAddress address;
  if (isBusName(identifier)) {
    address.busName = identifier;
    address.objectPath = objectPathFor(identifier);
  }
  std::string base(runtimeDir);
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  address.folder = (base == "/" ? "" : base) + "/" + std::string(identifier);
  address.lockPath = address.folder + "/console.lock";
  const std::string socket = address.folder + "/console.socket";
  if (socket.size() <= kSocketPathMax) address.socketPath = socket;
  return address;
}

Role roleFor(LockState lock, BusState bus) {
  if (lock == LockState::HeldElsewhere) return Role::HandOver;
  // The lock is ours or cannot be had: the bus decides where it answers. Without either there
  // is nothing to find another console by, and the console starts as it always has.
  return bus == BusState::OwnedElsewhere ? Role::HandOver : Role::Console;
}

Next nextAfter(Attempt attempt, std::chrono::milliseconds elapsed, std::chrono::milliseconds bound) {
  switch (attempt) {
    case Attempt::Presented:
      return Next::EndHandedOver;
    case Attempt::LockFreed:
      return Next::StartAsConsole;
    case Attempt::NoAnswer:
      return Next::GiveUp;
    case Attempt::NotListening:
      break;
  }
  return elapsed + kHandoverRetry < bound ? Next::TryAgain : Next::GiveUp;
}

std::string handoverFailedMessage(std::chrono::milliseconds bound) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bound).count();
  return "Ovrin 运维控制台 is already running for this user but did not answer within " + std::to_string(seconds) +
         " s; close its window (or end its process) and start it again";
}

}  // namespace ovrin::platform
