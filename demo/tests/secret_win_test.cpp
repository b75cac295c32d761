// The token secret's file on Windows: made private to the user on first start, read back
// afterwards, shared by two demos starting together, refused when others could read it, when
// it holds something else or when it is not a file.
#include "secret.h"

#include "tokens.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace ovrin::demo {
namespace {

namespace fs = std::filesystem;

// Paths are wide on Windows, while loadOrCreateSecret takes and returns narrow strings.
std::string narrow(const fs::path& p) { return p.string(); }

// The SIDs the file's access list lets read it, as SDDL strings.
std::vector<std::string> readersOf(const fs::path& file) {
  // The list points into the descriptor's memory, so it is not freed by itself and the descriptor
  // must outlive the loop.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::vector<std::string> out;
  if (GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor) != ERROR_SUCCESS) {
    // Matches no SID, so the caller's checks fail and show this text.
    return {"(unreadable)"};
  }
  // A missing list gives everyone full access, while an empty one gives access to nobody.
  if (!dacl) out.push_back("(no access list: everyone)");
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    GetAce(dacl, i, &ace);
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // The type is checked before the mask, as other kinds of entry, such as denials, do not grant
    // access. The right to read can be stored as a file right or as a generic one, so both forms
    // are tested.
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || !(allowed->Mask & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL))) {
      continue;
    }
    char* sid = nullptr;
    // SidStart is the first part of a SID stored inside the entry itself, so its address is the
    // SID's address. The string is allocated by the call and released with LocalFree.
    ConvertSidToStringSidA(&allowed->SidStart, &sid);
    out.push_back(sid ? sid : "?");
    LocalFree(sid);
  }
  LocalFree(descriptor);
  return out;
}

std::string currentUserSid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  // Receives a TOKEN_USER and, behind it, the SID it points to. At most that is 16 + 68 = 84 bytes
  // on 64-bit Windows. The SID lies in this buffer, so the token can be closed before the
  // conversion.
  BYTE buffer[256];
  DWORD size = sizeof buffer;
  GetTokenInformation(token, TokenUser, buffer, size, &size);
  CloseHandle(token);
  char* sid = nullptr;
  ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid);
  std::string out = sid ? sid : "";
  LocalFree(sid);
  return out;
}

// Writes content to file with the access list given in SDDL.
void writeWithAccess(const fs::path& file, const std::string& content, const wchar_t* sddl) {
  // A failed ASSERT leaves only this function; the calling test is marked as failed but runs on.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr));
  // The access list is given at creation, so the file never exists with inherited rights.
  // Overwriting an existing file would keep its old list, so callers write into a new folder.
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  LocalFree(descriptor);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  // The file was opened without sharing, so it must be closed before loadOrCreateSecret can open
  // it.
  CloseHandle(h);
}

class SecretFileWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running side by side apart. Ids are reused, so leftovers
    // of an earlier run are removed first.
    root_ = fs::temp_directory_path() / ("ovrin-secret-test-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(SecretFileWinTest, MadePrivateOnFirstStartAndReadBackAfterwards) {
  EXPECT_NE(defaultStateDir().find("ovrin-demo"), std::string::npos) << defaultStateDir();
  fs::path dir = root_ / "missing" / "parents" / "ovrin-demo";
  SecretFile first = loadOrCreateSecret(narrow(dir));
  ASSERT_TRUE(first.secret) << first.error;
  EXPECT_TRUE(first.created);
  EXPECT_EQ(first.path, narrow(dir / "token-secret"));
  EXPECT_EQ(first.secret->size(), TokenSigner::kSecretBytes);
  // 32 bytes as hex plus one newline byte. Written in text mode the newline would take two bytes
  // and the size would be 66.
  EXPECT_EQ(fs::file_size(first.path), 65u) << "64 hex digits and a new line";
  // Readers: the user, and at most the system account and the administrators, who may read
  // every file anyway (Wine always lists the system account).
  for (const fs::path& p : {fs::path(first.path), dir}) {
    std::vector<std::string> readers = readersOf(p);
    EXPECT_NE(std::find(readers.begin(), readers.end(), currentUserSid()), readers.end()) << p;
    // S-1-5-18 is the system account and S-1-5-32-544 the administrators group. These SIDs are the
    // same on every machine, while account names change with the system's language.
    for (const auto& sid : readers) EXPECT_TRUE(sid == currentUserSid() || sid == "S-1-5-18" || sid == "S-1-5-32-544") << p << ": " << sid;
  }
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) files += entry.is_regular_file();
  EXPECT_EQ(files, 1u) << "no temporary file left";

  SecretFile again = loadOrCreateSecret(narrow(dir));
  ASSERT_TRUE(again.secret) << again.error;
  EXPECT_FALSE(again.created);
  EXPECT_EQ(*again.secret, *first.secret);
}

TEST_F(SecretFileWinTest, DemosStartingTogetherShareOneSecret) {
  fs::path dir = root_ / "race";
  std::vector<SecretFile> results(4);
  std::vector<std::thread> threads;
  // Each thread writes its own element, and the vector has its full size from the start, so the
  // references stay valid.
  for (auto& r : results) threads.emplace_back([&r, &dir] { r = loadOrCreateSecret(narrow(dir)); });
  for (auto& t : threads) t.join();
  int created = 0;
  for (const auto& r : results) {
    ASSERT_TRUE(r.secret) << r.error;
    EXPECT_EQ(*r.secret, *results[0].secret);
    created += r.created;
  }
  // One thread makes the file; the losers of the race must return that secret and not an error or
  // one of their own.
  EXPECT_EQ(created, 1);
}

TEST_F(SecretFileWinTest, RefusesASecretOthersCouldReadOrThatHoldsSomethingElse) {
  const std::string good = std::string(64, 'a') + "\n";
  const std::string user = currentUserSid();
  // P blocks entries inherited from the parent folder, which could otherwise let others read. The
  // one entry gives the user full access (FA). The first case appends read access (FR) for
  // everyone (WD). A SID is plain ASCII, so it can be widened character by character.
  const std::wstring userOnly = L"D:P(A;;FA;;;" + std::wstring(user.begin(), user.end()) + L")";
  struct Case {
    const char* what;
    std::string content;
    std::wstring sddl;
  } cases[] = {
      {"readable by everyone", good, userOnly + L"(A;;FR;;;WD)"},
      {"too short", std::string(62, 'a') + "\n", userOnly},
      {"not hex", std::string(64, 'z') + "\n", userOnly},
      {"empty", "", userOnly},
  };
  // One thing is wrong per case: the first has good content and an open list, the others a private
  // list and bad content.
  for (const auto& c : cases) {
    fs::path dir = root_ / c.what;
    fs::create_directories(dir);
    fs::path file = dir / "token-secret";
    writeWithAccess(file, c.content, c.sddl.c_str());
    SecretFile r = loadOrCreateSecret(narrow(dir));
    EXPECT_FALSE(r.secret) << c.what;
    EXPECT_NE(r.error.find(narrow(file)), std::string::npos) << c.what << ": " << r.error;
    EXPECT_EQ(fs::file_size(file), c.content.size()) << c.what << ": the file is left as it was";
  }

  // A folder in place of the file.
  fs::create_directories(root_ / "folder" / "token-secret");
  SecretFile folder = loadOrCreateSecret(narrow(root_ / "folder"));
  EXPECT_FALSE(folder.secret);
  EXPECT_NE(folder.error.find("not a regular file"), std::string::npos) << folder.error;

  // The same content, private to the user, is accepted.
  fs::create_directories(root_ / "ok");
  writeWithAccess(root_ / "ok" / "token-secret", good, userOnly.c_str());
  SecretFile r = loadOrCreateSecret(narrow(root_ / "ok"));
  ASSERT_TRUE(r.secret) << r.error;
  // Each pair "aa" decodes to the byte 0xAA, so 64 digits give 32 bytes.
  EXPECT_EQ(*r.secret, std::string(32, '\xaa'));
}

TEST_F(SecretFileWinTest, NoFolderNoSecret) {
  EXPECT_FALSE(loadOrCreateSecret("").secret);
  // An ordinary file stands where the folder should be, so nothing can be created below it.
  std::ofstream(root_ / "a-file") << "x";
  SecretFile r = loadOrCreateSecret(narrow(root_ / "a-file"));
  EXPECT_FALSE(r.secret);
  EXPECT_FALSE(r.error.empty());
}

}  // namespace
}  // namespace ovrin::demo
