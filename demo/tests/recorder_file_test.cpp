// The request record's file on POSIX systems: it holds live bearer tokens, so it is readable by
// its owner only however it was there before, and a symbolic link is never followed.
#include "recorder.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ovrin::demo {
namespace {

namespace fs = std::filesystem;

class RecorderFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ovrin-recorder-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static unsigned mode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static void record(const fs::path& p) {
    Recorder recorder(p.string());
    recorder.record(Request{"GET", "/om/devices", {{"authorization", "Bearer live-token"}}, "", "127.0.0.1"}, 200);
  }

  fs::path dir_;
};

// New, or there before with whatever mode: after the recorder opened it, the owner alone may
// read it, and the lines are appended to what it held.
TEST_F(RecorderFile, OwnerOnlyWhateverTheModeBefore) {
  struct Case {
    const char* name;
    int before;  // -1: no file yet
  } cases[] = {{"new", -1}, {"0644", 0644}, {"0666", 0666}, {"0400", 0400}, {"0600", 0600}, {"setgid 02640", 02640}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file = dir_ / c.name;
    if (c.before >= 0) {
      std::ofstream(file) << "earlier line\n";
      ASSERT_EQ(::chmod(file.c_str(), static_cast<mode_t>(c.before)), 0);
    }
    // A read-only file cannot be opened for writing by its owner unless root: refused then.
    if (c.before == 0400 && ::geteuid() != 0) {
      EXPECT_THROW(record(file), std::runtime_error);
      continue;
    }
    record(file);
    EXPECT_EQ(mode(file), 0600u);
    std::string text = read(file);
    EXPECT_NE(text.find("live-token"), std::string::npos);
    if (c.before >= 0) {
      EXPECT_EQ(text.rfind("earlier line\n", 0), 0u) << text;
    }
  }
}

// A symbolic link, to a file or to nowhere, is refused: the file it names is neither made,
// written nor changed in mode.
TEST_F(RecorderFile, SymbolicLinkIsRefused) {
  fs::path target = dir_ / "elsewhere";
  std::ofstream(target) << "theirs\n";
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  fs::create_symlink(target, dir_ / "to-file");
  fs::create_symlink(dir_ / "missing", dir_ / "to-nowhere");
  for (const char* link : {"to-file", "to-nowhere"}) {
    SCOPED_TRACE(link);
    try {
      record(dir_ / link);
      ADD_FAILURE() << "recorded through a symbolic link";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("symbolic link"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(read(target), "theirs\n");
  EXPECT_EQ(mode(target), 0644u);
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

// What is no regular file is refused, and its mode left as it was.
TEST_F(RecorderFile, NoRegularFileIsRefused) {
  fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // Opened for writing, a FIFO waits for a reader: one is there, so that the open returns.
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_THROW(record(fifo), std::runtime_error);
  ::close(reader);
  EXPECT_EQ(mode(fifo), 0644u);
}

}  // namespace
}  // namespace ovrin::demo
