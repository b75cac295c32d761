// The demo back end's data: the engineer's account, the device fleet and the session history.
// Device and session records are kept as the JSON objects of the data file, so a record that
// lacks a field on purpose (to show the console's fallbacks) is answered exactly so.
#pragma once

#include "password.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace ovrin::demo {

struct Account {
  nlohmann::json record;  // answered whole as the login answer's "account"
  std::string email;
  PasswordHash password;
};

// The figures of the seats answer. Used counts follow the same rule the console's fleet view
// uses when it counts for itself: the maker's own hardware (is_ovrin_own true) takes a free
// binding, everything else a paid seat, and only while remote access is enabled.
struct Seats {
  int freeUsed = 0, freeTotal = 0;
  int paidUsed = 0, paidTotal = 0;
  int online = 0, total = 0;
  nlohmann::json toJson() const;
};
Seats seatsFor(const nlohmann::json& devices, int paidTotal);

// "plc", "owned", "third", or the record's own category text; the console's category rule.
std::string deviceCategory(const nlohmann::json& device);

// True for status "active" or "online" exactly.
bool isOnline(const nlohmann::json& device);

enum class RemoteChange { Changed, NotFound, NotAllowed };

class Fleet {
 public:
  // Reads the data file's JSON; throws std::runtime_error with a readable reason when a field is
  // missing or malformed.
  static Fleet fromJson(const nlohmann::json& data);

  // Replaces the sample devices with a generated fleet of n devices, a repeatable mix of every
  // category and status, for benchmarks.
  void generateDevices(int n);

  const Account& account() const { return account_; }
  const nlohmann::json& devices() const { return devices_; }
  const nlohmann::json& sessions() const { return sessions_; }
  Seats seats() const { return seatsFor(devices_, paidTotal_); }

  // The device with this uid; none when no device has it.
  const nlohmann::json* find(const std::string& uid) const;

  // Enables or stops remote access. Only the maker's own PLCs can be switched, as in the console.
  RemoteChange setRemoteEnabled(const std::string& uid, bool enabled);

 private:
  Account account_;
  nlohmann::json devices_ = nlohmann::json::array();
  nlohmann::json sessions_ = nlohmann::json::array();
  int paidTotal_ = 0;
};

}  // namespace ovrin::demo
