// ovrin-serve as a real process on loopback HTTP.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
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

Process start(std::vector<std::string> args, const char* exe = OVRIN_SERVE_EXE) {
  args.insert(args.begin(), exe);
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

// One keep-alive HTTP/1.1 connection over a plain socket, so a test can see whether the
// server kept it open.
class RawConnection {
 public:
  explicit RawConnection(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() { close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // Sends one GET and reads its whole answer; returns the status line and headers ("" when the
  // connection failed or closed first).
  std::string get(const std::string& path) {
    if (!connected_) return "";
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return "";
    std::string data;
    size_t headerEnd;
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos)
      if (!readMore(data)) return "";
    std::string head = data.substr(0, headerEnd);
    std::smatch m;
    size_t length = std::regex_search(head, m, std::regex("Content-Length: (\\d+)", std::regex::icase)) ? std::stoul(m[1]) : 0;
    while (data.size() < headerEnd + 4 + length)
      if (!readMore(data)) return "";
    return head;
  }

  // Whether the server has closed its side (an orderly end of stream is waiting).
  bool closedByServer() const {
    char c;
    return recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }

 private:
  bool readMore(std::string& data) {
    char buffer[16384];
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    data.append(buffer, static_cast<size_t>(n));
    return true;
  }
  int fd_ = -1;
  bool connected_ = false;
};

// A browser keeps its connections open between requests. httplib's defaults closed a
// connection after five requests, and gave each open connection one of only eight workers
// for its whole life, so a ninth connection waited until another one timed out.
TEST_F(Serve, KeepsConnectionsOpenAndServesManyAtOnce) {
  RawConnection one(port_);
  for (int i = 0; i < 12; ++i) {
    std::string head = one.get("/sw.js");
    ASSERT_NE(head.find(" 200 "), std::string::npos) << "request " << i << ": " << head;
    EXPECT_EQ(head.find("Connection: close"), std::string::npos) << "request " << i;
  }
  EXPECT_FALSE(one.closedByServer());

  std::vector<std::unique_ptr<RawConnection>> many;
  for (int i = 0; i < 24; ++i) {
    many.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_NE(many.back()->get("/icon.svg").find(" 200 "), std::string::npos) << "connection " << i;
  }
  // Every answer came while all the earlier connections were still held open: none had to be
  // closed to free a worker for the next.
  for (size_t i = 0; i < many.size(); ++i) EXPECT_FALSE(many[i]->closedByServer()) << "connection " << i;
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

// Both loopback servers end with status 0 on SIGINT or SIGTERM, also when started the way a
// non-interactive shell starts a background job (SIGINT ignored).
TEST(LoopbackServers, StopOnSignals) {
  struct Case {
    const char* exe;
    const char* ready;
    int signal;
  } cases[] = {
      {OVRIN_SERVE_EXE, "ovrin-serve: serving on http://127.0.0.1:", SIGINT},
      {OVRIN_SERVE_EXE, "ovrin-serve: serving on http://127.0.0.1:", SIGTERM},
      {OVRIN_DEMO_EXE, "ovrin-demo: listening on http://127.0.0.1:", SIGINT},
      {OVRIN_DEMO_EXE, "ovrin-demo: listening on http://127.0.0.1:", SIGTERM},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.exe) + " signal " + std::to_string(k.signal));
    // exec keeps the ignored disposition, as a background job of a script would have it.
    Process p = start({"-c", std::string("trap '' INT; exec '") + k.exe + "' --port 0"}, "/bin/sh");
    std::string line = readLine(p.out);
    ASSERT_TRUE(line.starts_with(k.ready)) << line;
    kill(p.pid, k.signal);
    EXPECT_EQ(waitExit(p), 0);
  }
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
