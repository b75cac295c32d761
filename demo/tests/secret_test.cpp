// The token secret's file: where it lives, made private on first start, read back afterwards,
// refused when it could have been read by others or holds something else.
#include "secret.h"

#include "tokens.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

namespace ovrin::demo {
namespace {

namespace fs = std::filesystem;

TEST(Secret, StateFolderFollowsXdgRules) {
  struct Case {
    std::string xdg, home, dir;
  } cases[] = {
      {"/state", "/home/u", "/state/ovrin-demo"},
      {"", "/home/u", "/home/u/.local/state/ovrin-demo"},
      {"relative/state", "/home/u", "/home/u/.local/state/ovrin-demo"},  // not absolute: ignored
      {"", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(stateDirFor(c.xdg, c.home), c.dir) << c.xdg << " | " << c.home;
}

class SecretFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ovrin-secret-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  static mode_t modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
  }

  fs::path root_;
};

TEST_F(SecretFileTest, MadePrivateOnFirstStartAndReadBackAfterwards) {
  fs::path dir = root_ / "missing" / "parents" / "ovrin-demo";
  SecretFile first = loadOrCreateSecret(dir.string());
  ASSERT_TRUE(first.secret) << first.error;
  EXPECT_TRUE(first.created);
  EXPECT_EQ(first.path, (dir / "token-secret").string());
  EXPECT_EQ(first.secret->size(), TokenSigner::kSecretBytes);
  EXPECT_EQ(modeOf(first.path), 0600u);
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(fs::file_size(first.path), 65u) << "64 hex digits and a new line";
  // Nothing else is left in the folder (no temporary file).
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  SecretFile again = loadOrCreateSecret(dir.string());
  ASSERT_TRUE(again.secret) << again.error;
  EXPECT_FALSE(again.created);
  EXPECT_EQ(*again.secret, *first.secret);
}

TEST_F(SecretFileTest, DemosStartingTogetherShareOneSecret) {
  fs::path dir = root_ / "ovrin-demo";
  std::vector<SecretFile> results(8);
  std::vector<std::thread> threads;
  for (auto& r : results) threads.emplace_back([&r, &dir] { r = loadOrCreateSecret(dir.string()); });
  for (auto& t : threads) t.join();
  int created = 0;
  for (const auto& r : results) {
    ASSERT_TRUE(r.secret) << r.error;
    EXPECT_EQ(*r.secret, *results[0].secret);
    created += r.created ? 1 : 0;
  }
  EXPECT_EQ(created, 1);
}

TEST_F(SecretFileTest, RefusesASecretOthersCouldReadOrThatHoldsSomethingElse) {
  const std::string good = std::string(64, 'a') + "\n";
  struct Case {
    const char* what;
    std::string content;
    mode_t mode;
  } cases[] = {
      {"readable by the group", good, 0640},
      {"readable by everyone", good, 0644},
      {"too short", std::string(62, 'a') + "\n", 0600},
      {"not hex", std::string(64, 'z') + "\n", 0600},
      {"empty", "", 0600},
  };
  for (const auto& c : cases) {
    fs::path dir = root_ / c.what;
    fs::create_directories(dir);
    fs::path file = dir / "token-secret";
    std::ofstream(file) << c.content;
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    SecretFile r = loadOrCreateSecret(dir.string());
    EXPECT_FALSE(r.secret) << c.what;
    EXPECT_NE(r.error.find(file.string()), std::string::npos) << c.what << ": " << r.error;
    EXPECT_EQ(modeOf(file), c.mode) << c.what << ": the file is left as it was";
  }

  // A symbolic link in place of the file is not followed.
  fs::path dir = root_ / "link";
  fs::create_directories(dir);
  fs::path target = root_ / "elsewhere";
  std::ofstream(target) << good;
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  fs::create_symlink(target, dir / "token-secret");
  EXPECT_FALSE(loadOrCreateSecret(dir.string()).secret);

  // The same content with the right mode is accepted.
  fs::path ok = root_ / "ok";
  fs::create_directories(ok);
  std::ofstream(ok / "token-secret") << good;
  ASSERT_EQ(::chmod((ok / "token-secret").c_str(), 0600), 0);
  SecretFile r = loadOrCreateSecret(ok.string());
  ASSERT_TRUE(r.secret) << r.error;
  EXPECT_EQ(*r.secret, std::string(32, '\xaa'));
}

// Something other than a regular file at the secret's place. A FIFO must not stall start-up
// waiting for a writer; should it, the test opens the FIFO for writing itself so that the
// stalled call returns and the test ends.
TEST_F(SecretFileTest, RefusesAFifoWithoutWaiting) {
  fs::path dir = root_ / "fifo";
  fs::create_directories(dir);
  ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  fs::path fifo = dir / "token-secret";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto call = std::async(std::launch::async, [&dir] { return loadOrCreateSecret(dir.string()); });
  if (call.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "loadOrCreateSecret waits on a FIFO";
    int unblock = ::open(fifo.c_str(), O_WRONLY);
    if (unblock >= 0) ::close(unblock);
  }
  SecretFile r = call.get();
  EXPECT_FALSE(r.secret);
  EXPECT_NE(r.error.find("not a regular file"), std::string::npos) << r.error;
}

// The folder is checked before anything in it is read or made: this user's own, and not
// writable by anyone else.
TEST_F(SecretFileTest, StateFolderMustBeOwnAndPrivate) {
  struct Case {
    const char* what;
    mode_t mode;
    bool otherOwner;
    bool accepted;
  } cases[] = {
      {"private", 0700, false, true},
      {"readable by others", 0755, false, true},
      {"writable by the group", 0770, false, false},
      {"writable by everyone", 0777, false, false},
      {"sticky and writable by everyone", 01777, false, false},
      {"another user's", 0700, true, false},
  };
  for (const auto& c : cases) {
    fs::path dir = root_ / c.what;
    fs::create_directories(dir);
    ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
    if (c.otherOwner) {
      // Only root may give a folder away; elsewhere this case cannot be set up.
      if (::geteuid() != 0) continue;
      ASSERT_EQ(::chown(dir.c_str(), 4242, 4242), 0);
    }
    SecretFile r = loadOrCreateSecret(dir.string());
    EXPECT_EQ(r.secret.has_value(), c.accepted) << c.what << ": " << r.error;
    if (!c.accepted) {
      EXPECT_NE(r.error.find(dir.string()), std::string::npos) << c.what << ": " << r.error;
      EXPECT_FALSE(fs::exists(dir / "token-secret")) << c.what << ": nothing is made in a refused folder";
    }
  }
}

TEST_F(SecretFileTest, NoFolderNoSecret) {
  EXPECT_FALSE(loadOrCreateSecret("").secret);
  std::ofstream(root_ / "a-file") << "x";
  SecretFile r = loadOrCreateSecret((root_ / "a-file").string());
  EXPECT_FALSE(r.secret);
  EXPECT_FALSE(r.error.empty());
}

}  // namespace
}  // namespace ovrin::demo
