/*
 * Builds the demo's data from parsed JSON, counts seats over it and switches remote access on
 * single devices. Fleet::fromJson throws on malformed top-level data, while device fields are read
 * leniently through flag and text: a missing or wrongly typed field counts as false or empty. Seat
 * figures are counted anew from the records at each call, so a change by setRemoteEnabled shows in
 * the next count without further bookkeeping.
 */
#include "fleet.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace ovrin::demo {

namespace {
bool flag(const nlohmann::json& device, const char* key) {
  auto it = device.find(key);
  return it != device.end() && it->is_boolean() && it->get<bool>();
}

std::string text(const nlohmann::json& device, const char* key) {
  auto it = device.find(key);
  return it != device.end() && it->is_string() ? it->get<std::string>() : std::string();
}
}  // namespace

nlohmann::json Seats::toJson() const {
  return {{"free", {{"used", freeUsed}, {"total", freeTotal}}},
          {"paid", {{"used", paidUsed}, {"total", paidTotal}}},
          {"devices", {{"online", online}, {"total", total}}}};
}

Seats seatsFor(const nlohmann::json& devices, int paidTotal) {
  Seats s;
  // The paid total is taken as given and does not limit paidUsed. With two own devices, one of
  // them remote enabled, and one enabled foreign device, the result is free 1 of 2 and paid 1
  // used.
  s.paidTotal = paidTotal;
  for (const auto& d : devices) {
    bool own = flag(d, "is_ovrin_own");
    bool remote = flag(d, "remote_enabled");
    if (own) {
      ++s.freeTotal;
      if (remote) ++s.freeUsed;
    } else if (remote) {
      ++s.paidUsed;
    }
    if (isOnline(d)) ++s.online;
    ++s.total;
  }
  return s;
}

std::string deviceCategory(const nlohmann::json& device) {
  // The record's own category goes before ownership and product, so an own PLC marked "edge" is
  // not "plc" and setRemoteEnabled refuses it.
  std::string category = text(device, "category");
  if (!category.empty()) return category;
  if (!flag(device, "is_ovrin_own")) return "third";
  std::string product = text(device, "product");
  // The unsigned char parameter matters: tolower is undefined for the negative values that UTF-8
  // bytes have where char is signed.
  std::transform(product.begin(), product.end(), product.begin(), [](unsigned char c) { return std::tolower(c); });
  return product.find("plc") != std::string::npos ? "plc" : "owned";
}

bool isOnline(const nlohmann::json& device) {
  std::string status = text(device, "status");
  return status == "active" || status == "online";
}

Fleet Fleet::fromJson(const nlohmann::json& data) {
  if (!data.is_object()) throw std::runtime_error("the data file must hold a JSON object");
  Fleet fleet;
  // A missing account becomes null here, which the object check below refuses with the same
  // message as a malformed one.
  const auto& account = data.value("account", nlohmann::json());
  if (!account.is_object() || !account.contains("email") || !account["email"].is_string()) {
    throw std::runtime_error("\"account\" must be an object with an \"email\"");
  }
  fleet.account_.record = account;
  fleet.account_.email = account["email"].get<std::string>();
  auto password = passwordFromJson(data.value("password", nlohmann::json()));
  if (!password) throw std::runtime_error("\"password\" must be a pbkdf2-sha256 record (scheme, iterations, salt, hash)");
  fleet.account_.password = *password;
  fleet.devices_ = data.value("devices", nlohmann::json::array());
  fleet.sessions_ = data.value("sessions", nlohmann::json::array());
  if (!fleet.devices_.is_array() || !fleet.sessions_.is_array()) {
    throw std::runtime_error("\"devices\" and \"sessions\" must be arrays");
  }
  // Only device records are checked one by one, since this code looks up keys in them; sessions
  // are handed on unread.
  for (const auto& d : fleet.devices_) {
    if (!d.is_object()) throw std::runtime_error("every device must be an object");
  }
  auto paid = data.value("paid_seats", nlohmann::json(0));
  if (!paid.is_number_integer() || paid.get<int>() < 0) throw std::runtime_error("\"paid_seats\" must be a count");
  fleet.paidTotal_ = paid.get<int>();
  return fleet;
}

void Fleet::generateDevices(int n) {
  static const char* statuses[] = {"online", "active", "offline", "warn", "revoked", "online", "offline", ""};
  static const char* products[] = {"Ovrin PLC-200", "Gateway-4G", "S7-1200", "HMI-7", "CPU-PLC-10"};
  static const char* lines[] = {"一号线", "二号线", "注塑车间", "包装车间", "Line-A", "Line-B"};
  devices_ = nlohmann::json::array();
  for (int i = 0; i < n; ++i) {
    char uid[32];
    std::snprintf(uid, sizeof uid, "gen-%05d", i + 1);
    // Every field follows from i by a modulus, so equal n gives equal fleets. Here i = 0 and 1 are
    // own devices and i = 2 is foreign.
    bool own = i % 3 != 2;
    nlohmann::json d = {
        {"uid", uid},
        {"name", std::string(own ? "设备 " : "外部设备 ") + std::to_string(i + 1)},
        {"machine_id", "MID-" + std::to_string(100000 + i)},
        {"node", "节点-" + std::to_string(i % 12 + 1)},
        {"zone", i % 2 ? "cn-east" : "cn-north"},
        {"is_ovrin_own", own},
        {"product", products[i % 5]},
        {"remote_enabled", i % 4 != 3},
        {"last_online_at", "2026-12-15 08:" + std::string(i % 60 < 10 ? "0" : "") + std::to_string(i % 60) + ":00"},
        {"tags", nlohmann::json::array({lines[i % 6], lines[(i / 6) % 6]})},
    };
    // The empty entry means no status field at all, as for i = 7, rather than an empty text.
    if (statuses[i % 8][0] != '\0') d["status"] = statuses[i % 8];
    if (i % 5 != 4) d["virtual_ip"] = "10.88." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 2);
    if (i % 97 == 96) d["category"] = "edge";
    devices_.push_back(std::move(d));
  }
}

// The pointer leads into devices_, so it must not be used after generateDevices has replaced the
// array. With duplicate uids the first record wins, as in setRemoteEnabled.
const nlohmann::json* Fleet::find(const std::string& uid) const {
  for (const auto& d : devices_) {
    auto it = d.find("uid");
    if (it != d.end() && it->is_string() && it->get<std::string>() == uid) return &d;
  }
  return nullptr;
}

RemoteChange Fleet::setRemoteEnabled(const std::string& uid, bool enabled) {
  for (auto& d : devices_) {
    auto it = d.find("uid");
    if (it == d.end() || !it->is_string() || it->get<std::string>() != uid) continue;
    // Checked for switching off as well as on, and before the write, so a refused record stays as
    // it was.
    if (deviceCategory(d) != "plc") return RemoteChange::NotAllowed;
    d["remote_enabled"] = enabled;
    return RemoteChange::Changed;
  }
  return RemoteChange::NotFound;
}

}  // namespace ovrin::demo
