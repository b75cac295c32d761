// ovrin-serve as a real process on loopback HTTP.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Process {
  pid_t pid = -1;
  int out = -1;  // the child's stdout
  int err = -1;  // the child's stderr
};

Process start(std::vector<std::string> args) {
  args.insert(args.begin(), OVRIN_SERVE_EXE);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  Process p;
  EXPECT_EQ(posix_spawn(&p.pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  p.out = out[0];
  p.err = err[0];
  return p;
}

std::string readLine(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

std::string readAll(int fd) {
  std::string all;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<size_t>(n));
  return all;
}

// Waits up to 10 s for the process to end; a server that does not stop is killed and
// reported as -1, so a fault shows as a failed test instead of a hung suite.
int waitExit(const Process& p) {
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 1000 && (done = waitpid(p.pid, &status, WNOHANG)) == 0; ++i) usleep(10'000);
  if (done == 0) {
    kill(p.pid, SIGKILL);
    waitpid(p.pid, &status, 0);
    close(p.out);
    close(p.err);
    return -1;
  }
  close(p.out);
  close(p.err);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class Serve : public ::testing::Test {
 protected:
  void SetUp() override {
    process_ = start({"--port", "0"});
    std::string line = readLine(process_.out);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(ovrin-serve: serving on http://127\.0\.0\.1:(\d+)/)"))) << line;
    port_ = std::stoi(m[1]);
    ASSERT_GT(port_, 0);
    origin_ = "http://127.0.0.1:" + std::to_string(port_);
  }
  void TearDown() override {
    if (process_.pid > 0) {
      kill(process_.pid, SIGTERM);
      EXPECT_EQ(waitExit(process_), 0) << "SIGTERM stops it cleanly";
    }
  }
  httplib::Client client() { return httplib::Client("127.0.0.1", port_); }

  Process process_;
  int port_ = 0;
  std::string origin_;
};

TEST_F(Serve, AnswersLikeTheHandler) {
  auto c = client();
  struct Case {
    std::string path;
    std::string type;
    bool policy;
  } cases[] = {
      {"/", "text/html", true},
      {"/devices/?x=1", "text/html", true},
      {"/no/such/page.png", "text/html", true},
      {"/sw.js", "text/javascript", false},
      {"/manifest.webmanifest", "text/html", false},
  };
  for (const Case& k : cases) {
    auto r = c.Get(k.path);
    ASSERT_TRUE(r) << k.path;
    EXPECT_EQ(r->status, 200) << k.path;
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), origin_) << k.path;
    EXPECT_EQ(r->get_header_value("Content-Type"), k.type) << k.path;
    EXPECT_EQ(r->has_header("Content-Security-Policy"), k.policy) << k.path;
    EXPECT_FALSE(r->has_header("Content-Encoding")) << k.path;
    EXPECT_FALSE(r->body.empty()) << k.path;
  }
}

TEST_F(Serve, EveryMethodGetsTheSameWholeFile) {
  auto c = client();
  auto get = c.Get("/sw.js");
  ASSERT_TRUE(get);
  auto post = c.Post("/sw.js", "x=1", "application/x-www-form-urlencoded");
  auto put = c.Put("/sw.js", "x", "text/plain");
  auto patch = c.Patch("/sw.js", "x", "text/plain");
  auto del = c.Delete("/sw.js");
  auto options = c.Options("/sw.js");
  for (auto* r : {&post, &put, &patch, &del, &options}) {
    ASSERT_TRUE(*r);
    EXPECT_EQ((*r)->status, 200);
    EXPECT_EQ((*r)->body, get->body);
    EXPECT_EQ((*r)->get_header_value("Content-Type"), "text/javascript");
  }
  auto postDocument = c.Post("/", "", "text/plain");
  ASSERT_TRUE(postDocument);
  EXPECT_EQ(postDocument->status, 200);
  EXPECT_TRUE(postDocument->has_header("Content-Security-Policy"));

  // No byte ranges and no re-encoding: the whole file as stored, whatever the request asks.
  auto ranged = c.Get("/sw.js", {{"Range", "bytes=0-3"}, {"Accept-Encoding", "br, gzip, deflate"}});
  ASSERT_TRUE(ranged);
  EXPECT_EQ(ranged->status, 200);
  EXPECT_EQ(ranged->body, get->body);
  EXPECT_FALSE(ranged->has_header("Content-Range"));
  EXPECT_FALSE(ranged->has_header("Content-Encoding"));
}

TEST(ServeOptions, BadOptionsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string stderrHas;
    std::string stdoutHas;
  } cases[] = {
      {{"--help"}, 0, "", "usage: ovrin-serve"},
      {{"--port"}, 2, "--port needs a value", ""},
      {{"--port", "abc"}, 2, "not \"abc\"", ""},
      {{"--port", "65536"}, 2, "from 0 to 65535", ""},
      {{"--port", "-1"}, 2, "from 0 to 65535", ""},
      {{"--port=12x"}, 2, "from 0 to 65535", ""},
      {{"--verbose"}, 2, "unknown option \"--verbose\"", ""},
      {{"extra"}, 2, "unknown option", ""},
  };
  for (const Case& c : cases) {
    Process p = start(c.args);
    std::string out = readAll(p.out), err = readAll(p.err);
    EXPECT_EQ(waitExit(p), c.status) << c.args[0];
    EXPECT_NE(err.find(c.stderrHas), std::string::npos) << c.args[0] << ": " << err;
    EXPECT_NE(out.find(c.stdoutHas), std::string::npos) << c.args[0] << ": " << out;
    if (c.status != 0) {
      EXPECT_EQ(out, "") << "nothing on stdout for a bad option";
    }
  }
}

TEST(ServeOptions, StopsCleanlyOnSigint) {
  Process p = start({"--port=0"});
  std::string line = readLine(p.out);
  ASSERT_TRUE(line.starts_with("ovrin-serve: serving on http://127.0.0.1:")) << line;
  kill(p.pid, SIGINT);
  EXPECT_EQ(waitExit(p), 0);
}

TEST(ServeOptions, PortInUseIsAnError) {
  Process first = start({"--port", "0"});
  std::string line = readLine(first.out);
  std::string port = line.substr(line.rfind(':') + 1);
  port.pop_back();  // the trailing "/"
  Process second = start({"--port", port});
  std::string err = readAll(second.err);
  EXPECT_EQ(waitExit(second), 1);
  EXPECT_NE(err.find("cannot listen on 127.0.0.1:" + port), std::string::npos) << err;
  kill(first.pid, SIGTERM);
  EXPECT_EQ(waitExit(first), 0);
}

}  // namespace
