/*
 * Loads fleets from JSON and checks the seat figures, the device categories and the refusal of
 * malformed data. Most tests build their input with accountData, and Fleet::fromJson either
 * returns a fleet or throws. The seat test then changes devices through setRemoteEnabled and reads
 * seats() again after each change. The last two tests read the file named by OVRIN_DEMO_DATA_FILE,
 * so editing that file can make them fail.
 */
#include "fleet.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace ovrin::demo {
namespace {

// A copy of a JSON object with some fields replaced.
nlohmann::json patched(nlohmann::json base, const nlohmann::json& patch) {
  // merge_patch merges objects key by key, replaces lists whole and removes a key whose patch
  // value is null. A list patched with an object becomes that object, which is how the "devices
  // not a list" case gets its input.
  base.merge_patch(patch);
  return base;
}

using nlohmann::json;

// The smallest data the tests here load with success; the cases below spoil one part of it at a
// time.
json accountData(json devices, int paid = 2) {
  return {{"account", {{"email", "a@b.example"}}},
          {"password", passwordToJson(hashPassword("pw", "salt", 1000))},
          {"paid_seats", paid},
          {"devices", std::move(devices)}};
}

// At the start p1 and g1 hold the free seats, t1 and t2 the paid ones. The free total of 3 counts
// the own devices p1, p2 and g1, enabled or not, while the paid total comes straight from
// paid_seats.
TEST(Seats, FiguresFollowTheConsoleRuleAndMoveWithRemoteAccess) {
  Fleet fleet = Fleet::fromJson(accountData(json::array({
      {{"uid", "p1"}, {"is_ovrin_own", true}, {"product", "PLC-1"}, {"remote_enabled", true}, {"status", "online"}},
      {{"uid", "p2"}, {"is_ovrin_own", true}, {"product", "plc"}, {"remote_enabled", false}, {"status", "active"}},
      {{"uid", "g1"}, {"is_ovrin_own", true}, {"product", "Gateway"}, {"remote_enabled", true}, {"status", "warn"}},
      {{"uid", "t1"}, {"is_ovrin_own", false}, {"remote_enabled", true}, {"status", "Online"}},
      {{"uid", "t2"}, {"remote_enabled", true}},  // is_ovrin_own missing: a paid seat
      {{"uid", "t3"}, {"remote_enabled", "yes"}, {"status", "online"}},  // only a literal true enables
  })));

  // The steps run in order on one fleet, so each row's figures build on the rows above it. Free
  // seats go from 2 to 1 when p1 is switched off, back to 2 with p2, and to 3 when p1 returns.
  // Refused steps must leave the figures alone.
  struct Step {
    const char* uid;
    bool enabled;
    RemoteChange change;
    int freeUsed, paidUsed;
  } steps[] = {
      {"p1", false, RemoteChange::Changed, 1, 2},
      {"p2", true, RemoteChange::Changed, 2, 2},
      {"p2", true, RemoteChange::Changed, 2, 2},        // enabling twice changes nothing more
      {"g1", false, RemoteChange::NotAllowed, 2, 2},    // own but not a PLC
      {"t1", false, RemoteChange::NotAllowed, 2, 2},    // third-party
      {"nope", false, RemoteChange::NotFound, 2, 2},
      {"p1", true, RemoteChange::Changed, 3, 2},
  };
  Seats start = fleet.seats();
  EXPECT_EQ(start.freeUsed, 2);
  EXPECT_EQ(start.freeTotal, 3);
  EXPECT_EQ(start.paidUsed, 2);
  EXPECT_EQ(start.paidTotal, 2);
  EXPECT_EQ(start.online, 3);  // "Online" with a capital does not count
  EXPECT_EQ(start.total, 6);
  for (const auto& s : steps) {
    EXPECT_EQ(fleet.setRemoteEnabled(s.uid, s.enabled), s.change) << s.uid;
    Seats now = fleet.seats();
    EXPECT_EQ(now.freeUsed, s.freeUsed) << "after " << s.uid << " -> " << s.enabled;
    EXPECT_EQ(now.paidUsed, s.paidUsed) << "after " << s.uid << " -> " << s.enabled;
    EXPECT_EQ(now.freeTotal, 3);
    EXPECT_EQ(now.paidTotal, 2);
  }
  // The change has to be stored in the device's own JSON as a real boolean, since text such as
  // "yes" does not enable.
  EXPECT_EQ(fleet.find("p1")->at("remote_enabled"), true);
}

// A non-empty category field wins, even with an unknown word such as "robot". Otherwise the device
// must be marked as own, and then "plc" anywhere in the product, in either case, makes it "plc"
// and the lack of it "owned". The rest are "third", whatever the product says.
TEST(Seats, CategoryRule) {
  struct Case {
    json device;
    const char* category;
  } cases[] = {
      {{{"is_ovrin_own", true}, {"product", "CPU-plc-200"}}, "plc"},
      {{{"is_ovrin_own", true}, {"product", "Gateway-4G"}}, "owned"},
      {{{"is_ovrin_own", true}}, "owned"},
      {{{"is_ovrin_own", false}, {"product", "S7 PLC"}}, "third"},
      {{{"product", "PLC"}}, "third"},
      {{{"category", "third"}, {"is_ovrin_own", true}, {"product", "PLC"}}, "third"},
      {{{"category", ""}, {"is_ovrin_own", true}, {"product", "PLC"}}, "plc"},
      {{{"category", "robot"}}, "robot"},
  };
  for (const auto& c : cases) EXPECT_EQ(deviceCategory(c.device), c.category) << c.device.dump();
}

TEST(DataFile, MalformedFieldsAreReportedNotGuessed) {
  struct Case {
    const char* what;
    json data;
  } cases[] = {
      {"not an object", json::array()},
      {"no account", {{"password", passwordToJson(hashPassword("pw", "salt", 1000))}}},
      {"clear password", {{"account", {{"email", "a@b"}}}, {"password", "pw"}}},
      {"devices not a list", patched(accountData(json::array()), {{"devices", {{"uid", "x"}}}})},
      {"device not an object", accountData(json::array({"x"}))},
      {"negative paid seats", accountData(json::array(), -1)},
  };
  // The JSON library's own exceptions do not derive from std::runtime_error, so a type error that
  // escapes from a careless read fails this check.
  for (const auto& c : cases) EXPECT_THROW(Fleet::fromJson(c.data), std::runtime_error) << c.what;
}

// The shipped sample fleet must keep showing every case the console has a way of drawing.
TEST(DataFile, SampleFleetShowsEveryCase) {
  std::ifstream in(OVRIN_DEMO_DATA_FILE);
  Fleet fleet = Fleet::fromJson(json::parse(in));
  EXPECT_TRUE(verifyPassword(fleet.account().password, "ovrin-demo"));
  EXPECT_EQ(fleet.account().email, "demo@ovrin.example");

  std::set<std::string> categories, statuses;
  bool withIp = false, withoutIp = false, withUid = false, withoutUid = false, chineseTag = false, manyTags = false;
  for (const auto& d : fleet.devices()) {
    categories.insert(deviceCategory(d));
    // The device is const here, and operator[] on a const object needs the key to exist, hence the
    // contains() check first.
    statuses.insert(d.contains("status") ? d["status"].get<std::string>() : "(none)");
    (d.contains("virtual_ip") ? withIp : withoutIp) = true;
    (d.contains("uid") ? withUid : withoutUid) = true;
    if (d.contains("tags")) {
      manyTags |= d["tags"].size() > 4;
      // In UTF-8 a first byte of 0x80 or more means a character outside ASCII. Without the cast a
      // signed char would be negative and never reach 0x80.
      for (const auto& t : d["tags"]) chineseTag |= static_cast<unsigned char>(t.get<std::string>()[0]) >= 0x80;
    }
  }
  for (const char* c : {"plc", "owned", "third"}) EXPECT_TRUE(categories.count(c)) << c;
  // Three categories are named above, so a fourth has to be one the console does not know.
  EXPECT_GT(categories.size(), 3u) << "an unknown category";
  for (const char* s : {"active", "online", "offline", "revoked", "warn", "(none)"}) EXPECT_TRUE(statuses.count(s)) << s;
  EXPECT_GT(statuses.size(), 6u) << "a status outside the badge table";
  EXPECT_TRUE(withIp && withoutIp && withUid && withoutUid && chineseTag && manyTags);

  bool live = false, finished = false, recorded = false, unrecorded = false;
  for (const auto& s : fleet.sessions()) {
    // A session with no ended_at, or an empty one, counts as live.
    bool ended = s.contains("ended_at") && !s["ended_at"].get<std::string>().empty();
    (ended ? finished : live) = true;
    (s.value("has_recording", false) ? recorded : unrecorded) = true;
  }
  EXPECT_TRUE(live && finished && recorded && unrecorded);
}

TEST(DataFile, GeneratedFleetHasTheRequestedSizeAndUniqueUids) {
  std::ifstream in(OVRIN_DEMO_DATA_FILE);
  Fleet fleet = Fleet::fromJson(json::parse(in));
  fleet.generateDevices(1000);
  // The request sets the final size: sample devices are not counted on top of it. Each device must
  // also have a uid here, though some in the sample file have none.
  ASSERT_EQ(fleet.devices().size(), 1000u);
  std::set<std::string> uids, categories;
  for (const auto& d : fleet.devices()) {
    uids.insert(d["uid"].get<std::string>());
    categories.insert(deviceCategory(d));
  }
  EXPECT_EQ(uids.size(), 1000u);
  EXPECT_EQ(categories.size(), 4u);
  EXPECT_EQ(fleet.seats().total, 1000);
}

}  // namespace
}  // namespace ovrin::demo
