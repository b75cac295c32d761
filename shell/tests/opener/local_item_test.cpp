// Which paths reveal-in-folder takes, one table for Linux and Windows (this suite also runs
// under Wine): only an absolute local path that exists. Every refused row also goes through the
// opener itself, which must answer with the refusal before the file manager or the shell's
// parser sees the path.
#include "opener/local_item.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/opener.h"

namespace {

enum class Kind { Accepted, NotAbsolute, NotLocal, Invalid, Missing };

std::optional<std::string> expectedAnswer(Kind kind, const std::string& path) {
  switch (kind) {
    case Kind::Accepted:
      return std::nullopt;
    case Kind::NotAbsolute:
      return "path is not absolute: " + path;
    case Kind::NotLocal:
      return "not a local path: " + path;
    case Kind::Invalid:
      return "invalid path: " + path;
    case Kind::Missing:
      return "no such file or directory: " + path;
  }
  return std::nullopt;
}

// "{dir}" in a row stands for a fresh folder holding "item 1.log".
class LocalItem : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto base = std::filesystem::path(::testing::TempDir()) /
                      ("ovrin-local-item-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(base);
    dir_ = base.string();
    FILE* item = std::fopen((dir_ + "/item 1.log").c_str(), "w");
    ASSERT_NE(item, nullptr);
    std::fclose(item);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string expand(std::string path) const {
    for (size_t at; (at = path.find("{dir}")) != std::string::npos;) path.replace(at, 5, dir_);
    return path;
  }

  std::string dir_;
};

TEST_F(LocalItem, OnlyAnAbsoluteLocalPathThatExistsIsRevealed) {
  struct Row {
    std::string path;
    Kind onLinux, onWindows;
  };
  using enum Kind;
  std::vector<Row> rows = {
      {"{dir}/item 1.log", Accepted, Accepted},
      {"{dir}", Accepted, Accepted},
      {"{dir}/missing.log", Missing, Missing},
      {"/", Accepted, NotAbsolute},  // on Windows relative to the current drive
      {"C:\\windows", NotAbsolute, Accepted},
      {"C:/windows/system32", NotAbsolute, Accepted},
      {"", NotAbsolute, NotAbsolute},
      {"reports/today.log", NotAbsolute, NotAbsolute},
      {"C:reports\\today.log", NotAbsolute, NotAbsolute},
      {"\\windows", NotAbsolute, NotAbsolute},
      // Another machine's share, in each spelling Windows accepts.
      {"\\\\127.0.0.1\\share\\report.log", NotAbsolute, NotLocal},
      {"//127.0.0.1/share/report.log", Missing, NotLocal},
      {"\\/127.0.0.1\\share", NotAbsolute, NotLocal},
      {"\\\\?\\UNC\\127.0.0.1\\share\\report.log", NotAbsolute, NotLocal},
      // Device and verbatim names.
      {"\\\\?\\C:\\windows", NotAbsolute, NotLocal},
      {"\\\\.\\pipe\\ovrin", NotAbsolute, NotLocal},
      // Shell namespace names and URLs.
      {"shell:Downloads", NotAbsolute, NotAbsolute},
      {"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}", NotAbsolute, NotAbsolute},
      {"C:\\::{20D04FE0-3AEA-1069-A2D8-08002B30309D}", NotAbsolute, Invalid},
      {"file:///C:/windows", NotAbsolute, NotAbsolute},
      // An alternate data stream, and a NUL that would cut the path short at the system call.
      {"{dir}/item 1.log:hidden", Missing, Invalid},
      {std::string("{dir}/item 1.log\0/more", 22), Invalid, Invalid},
  };
  // A drive letter mapped to another machine's share, where the run has one: the Windows suite
  // gives its Wine prefix a network drive holding "item.log" and names its letter here.
  if (const char* drive = std::getenv("OVRIN_TEST_NETWORK_DRIVE"); drive != nullptr && *drive != '\0') {
    rows.push_back({std::string(drive) + "\\item.log", NotAbsolute, NotLocal});
  }
  for (const Row& row : rows) {
    const std::string path = expand(row.path);
#ifdef _WIN32
    const Kind kind = row.onWindows;
#else
    const Kind kind = row.onLinux;
#endif
    const auto expected = expectedAnswer(kind, path);
    EXPECT_EQ(ovrin::opener::localItemRefusal(path), expected) << row.path;
    if (kind == Accepted) continue;  // would open the file manager
    bool called = false;
    std::optional<std::string> answer;
    ovrin::opener::revealItemInDir(path, [&](std::optional<std::string> error) {
      called = true;
      answer = std::move(error);
    });
    EXPECT_TRUE(called) << row.path << ": the opener did not answer at once";
    EXPECT_EQ(answer, expected) << row.path;
  }
}

}  // namespace
