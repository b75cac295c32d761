// ovrin-serve as a real process on loopback HTTP.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/catalogue.h"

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
      // The handler's type for it (its extension is not one it knows); over HTTP with a policy
      // that allows nothing, as no page of this origin goes out without one.
      {"/manifest.webmanifest", "text/html", true},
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

// What HTTP adds over the window's answer, seen on the wire: the stored Brotli stream to a
// client that takes it, HEAD, validators, 405, and whole answers whatever Range asks.
TEST_F(Serve, EncodingsValidatorsAndMethodsOnTheWire) {
  auto c = client();
  c.set_decompress(false);  // see the bytes as sent
  auto plain = c.Get("/sw.js");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(plain->get_header_value("Cache-Control"), "no-cache");

  const httplib::Headers browser = {{"Accept-Encoding", "gzip, deflate, br"}};
  auto encoded = c.Get("/sw.js", browser);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(encoded->status, 200);
  EXPECT_EQ(encoded->get_header_value("Content-Encoding"), "br");
  EXPECT_EQ(encoded->get_header_value("Vary"), "Accept-Encoding");
  EXPECT_EQ(encoded->get_header_value("Content-Length"), std::to_string(encoded->body.size()));
  EXPECT_LT(encoded->body.size(), plain->body.size());
  EXPECT_EQ(ovrin::catalogue::decompress(encoded->body), plain->body);

  // No byte ranges: the whole answer as for a plain GET.
  auto ranged = c.Get("/sw.js", {{"Range", "bytes=0-3"}, {"Accept-Encoding", "br"}});
  ASSERT_TRUE(ranged);
  EXPECT_EQ(ranged->status, 200);
  EXPECT_EQ(ranged->body, encoded->body);
  EXPECT_FALSE(ranged->has_header("Content-Range"));

  // HEAD: GET's headers and length, no body.
  auto head = c.Head("/sw.js", browser);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());
  for (const char* name : {"Content-Type", "Content-Length", "Content-Encoding", "ETag", "Cache-Control", "Vary"}) {
    EXPECT_EQ(head->get_header_value(name), encoded->get_header_value(name)) << name;
  }
  EXPECT_FALSE(head->has_header("Accept-Ranges"));

  // A matching validator: 304 with the validator and caching fields, and no length of its own.
  const std::string etag = encoded->get_header_value("ETag");
  auto notModified = c.Get("/sw.js", {{"Accept-Encoding", "gzip, deflate, br"}, {"If-None-Match", etag}});
  ASSERT_TRUE(notModified);
  EXPECT_EQ(notModified->status, 304);
  EXPECT_TRUE(notModified->body.empty());
  EXPECT_EQ(notModified->get_header_value("ETag"), etag);
  EXPECT_EQ(notModified->get_header_value("Vary"), "Accept-Encoding");
  EXPECT_EQ(notModified->get_header_value("Cache-Control"), "no-cache");
  EXPECT_FALSE(notModified->has_header("Content-Length")) << "a 304's length would be the 200's";

  // Documents: a signed-in view's is never stored and never 304; the sign-in page, the same in
  // every answer, is revalidated like a file.
  auto document = c.Get("/devices/", {{"Accept-Encoding", "br"}, {"If-None-Match", "*"}});
  ASSERT_TRUE(document);
  EXPECT_EQ(document->status, 200);
  EXPECT_TRUE(document->has_header("Content-Security-Policy"));
  EXPECT_EQ(document->get_header_value("Content-Encoding"), "br");
  EXPECT_FALSE(document->has_header("ETag"));
  EXPECT_EQ(document->get_header_value("Cache-Control"), "no-store");
  auto signIn = c.Get("/login/", browser);
  ASSERT_TRUE(signIn);
  EXPECT_EQ(signIn->get_header_value("Cache-Control"), "no-cache");
  auto signInAgain = c.Get("/login/", {{"Accept-Encoding", "gzip, deflate, br"}, {"If-None-Match", signIn->get_header_value("ETag")}});
  ASSERT_TRUE(signInAgain);
  EXPECT_EQ(signInAgain->status, 304);
  EXPECT_TRUE(signInAgain->body.empty());
  EXPECT_FALSE(signInAgain->has_header("Content-Length"));

  // Other methods: 405 naming the two that are served; the body of a POST is read off the
  // connection, which stays good for the next request.
  auto post = c.Post("/sw.js", "x=1", "application/x-www-form-urlencoded");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
  EXPECT_EQ(post->get_header_value("Allow"), "GET, HEAD");
  EXPECT_EQ(post->get_header_value("X-Content-Type-Options"), "nosniff");
  std::vector<httplib::Result> others;
  others.push_back(c.Put("/", "x", "text/plain"));
  others.push_back(c.Delete("/sw.js"));
  others.push_back(c.Options("/"));
  others.push_back(c.Patch("/", "x", "text/plain"));
  for (const httplib::Result& r : others) {
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 405);
    EXPECT_EQ(r->get_header_value("Allow"), "GET, HEAD");
  }
  auto after = c.Get("/sw.js");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, plain->body);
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
    if (!send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) return "";
    return readAnswer();
  }

  // Sends bytes as they are (a request in parts, or with bytes a client library would refuse).
  bool send(std::string_view bytes) {
    return connected_ && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  // Reads one answer to a request sent with send(); returns its status line and headers.
  std::string readAnswer() {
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

// ovrin-serve started with `args`, once it says where it serves: its process and port.
struct Started {
  Process process;
  int port = 0;
  std::string line;
};

Started startServing(std::vector<std::string> args) {
  Started s;
  s.process = start(std::move(args));
  s.line = readLine(s.process.out);
  std::smatch m;
  if (std::regex_match(s.line, m, std::regex(R"(ovrin-serve: serving on http://(\S+):(\d+)/)"))) s.port = std::stoi(m[2]);
  return s;
}

TEST(ServeOptions, BindAddress) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string said;
  } cases[] = {
      {{"--bind", "localhost"}, 2, "--bind wants an IPv4 or IPv6 address, not \"localhost\""},
      {{"--bind=1.2.3"}, 2, "not \"1.2.3\""},
      {{"--bind"}, 2, "--bind needs a value"},
      {{"--bind", ""}, 2, "not \"\""},
  };
  for (const Case& c : cases) {
    Process p = start(c.args);
    std::string out = readAll(p.out), err = readAll(p.err);
    EXPECT_EQ(waitExit(p), c.status) << c.args[0];
    EXPECT_NE(err.find(c.said), std::string::npos) << err;
    EXPECT_EQ(out, "");
  }

  // The address it listens on is the one its origin names.
  Started v4 = startServing({"--bind", "127.0.0.2", "--port", "0"});
  ASSERT_GT(v4.port, 0) << v4.line;
  EXPECT_TRUE(v4.line.starts_with("ovrin-serve: serving on http://127.0.0.2:")) << v4.line;
  httplib::Client other("127.0.0.2", v4.port);
  auto r = other.Get("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), "http://127.0.0.2:" + std::to_string(v4.port));
  httplib::Client wrong("127.0.0.1", v4.port);
  EXPECT_FALSE(wrong.Get("/")) << "not listening on 127.0.0.1";
  kill(v4.process.pid, SIGTERM);
  EXPECT_EQ(waitExit(v4.process), 0);

  int probe = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 loopback6{};
  loopback6.sin6_family = AF_INET6;
  loopback6.sin6_addr = in6addr_loopback;
  bool haveIpv6 = probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&loopback6), sizeof loopback6) == 0;
  if (probe >= 0) close(probe);
  if (!haveIpv6) GTEST_SKIP() << "no IPv6 loopback here";
  Started v6 = startServing({"--bind", "::1", "--port", "0"});
  ASSERT_GT(v6.port, 0) << v6.line;
  EXPECT_TRUE(v6.line.starts_with("ovrin-serve: serving on http://[::1]:")) << v6.line;
  httplib::Client client6("::1", v6.port);
  auto r6 = client6.Get("/sw.js");
  ASSERT_TRUE(r6);
  EXPECT_EQ(r6->status, 200);
  kill(v6.process.pid, SIGTERM);
  EXPECT_EQ(waitExit(v6.process), 0);
}

// --log: one line per request on stdout with time, method, target, status, body bytes and
// duration; bytes a client put in the target cannot reach a terminal or forge a line.
TEST(ServeOptions, AccessLog) {
  Started s = startServing({"--port", "0", "--log"});
  ASSERT_GT(s.port, 0) << s.line;
  httplib::Client c("127.0.0.1", s.port);
  auto get = c.Get("/sw.js?v=1");
  ASSERT_TRUE(get);
  ASSERT_TRUE(c.Head("/"));
  ASSERT_TRUE(c.Post("/", "", "text/plain"));
  // Bytes outside printable ASCII that HTTP admits in a target are logged escaped; control
  // characters are no part of a valid target, and such a request is refused unread.
  RawConnection raw(s.port);
  ASSERT_TRUE(raw.send("GET /a\\b\xc3\xa9\x80 HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_NE(raw.readAnswer().find(" 200 "), std::string::npos);
  RawConnection control(s.port);
  ASSERT_TRUE(control.send("GET /a\x1b[31m\x7f HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_NE(control.readAnswer().find(" 400 "), std::string::npos);
  kill(s.process.pid, SIGTERM);
  std::string log = readAll(s.process.out);
  EXPECT_EQ(waitExit(s.process), 0);

  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(log.substr(start, end - start));
  ASSERT_EQ(lines.size(), 5u) << log;
  const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z )";
  const std::string took = R"( \d+\.\d{3}ms)";
  // Lines of different connections may come in either order.
  const std::string expected[] = {
      stamp + R"(GET /sw\.js\?v=1 200 )" + std::to_string(get->body.size()) + took,
      stamp + "HEAD / 200 0" + took,
      stamp + "POST / 405 0" + took,
      stamp + R"(GET /a\\x5cb\\xc3\\xa9\\x80 200 \d+)" + took,
      stamp + R"(- - 400 \d+)" + took,
  };
  for (const std::string& pattern : expected) {
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return std::regex_match(l, std::regex(pattern)); }))
        << pattern << "\n" << log;
  }
}

// A stop signal lets requests in flight finish, and the process ends at its stop deadline even
// when a client holds a connection idle or leaves its request unfinished; the exit status tells
// whether every request was answered (0) or the deadline cut some off (1).
TEST(LoopbackServers, StopFinishesRequestsInFlightThenEndsAtTheDeadline) {
  {
    Started s = startServing({"--port", "0"});
    ASSERT_GT(s.port, 0) << s.line;
    RawConnection inFlight(s.port);
    ASSERT_TRUE(inFlight.send("GET /sw.js HTTP/1.1\r\nHost: x\r\n"));
    usleep(200'000);
    kill(s.process.pid, SIGTERM);
    usleep(200'000);
    ASSERT_TRUE(inFlight.send("Accept: */*\r\n\r\n"));
    EXPECT_NE(inFlight.readAnswer().find(" 200 "), std::string::npos) << "the request begun before the signal is answered";
    EXPECT_EQ(waitExit(s.process), 0);
  }
  struct Case {
    const char* what;
    const char* sent;  // on a connection that then stays open
    bool trickle;      // and goes on sending one more header byte every 300 ms
    int exit;
  } cases[] = {
      {"idle keep-alive connection", "GET /sw.js HTTP/1.1\r\nHost: x\r\n\r\n", false, 0},
      {"unfinished request", "GET /sw.js HTTP/1.1\r\nHost: x\r\n", false, 1},
      // Never idle long enough for a read timeout: only the deadline ends this one.
      {"request sent a byte at a time", "GET /sw.js HTTP/1.1\r\nX-Slow: ", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Started s = startServing({"--port", "0"});
    ASSERT_GT(s.port, 0) << s.line;
    RawConnection held(s.port);
    ASSERT_TRUE(held.send(c.sent));
    std::atomic<bool> done{false};
    std::thread trickler([&] {
      for (int i = 0; c.trickle && !done && i < 40 && held.send("x"); ++i) usleep(300'000);
    });
    usleep(200'000);
    kill(s.process.pid, SIGTERM);
    // The process ends by itself (waitExit gives it 10 s before a kill, then says -1), and its
    // status is its own account of the deadline: 1 when the deadline cut a request off. How long
    // the exit takes beyond the deadline is this machine's (a sanitizer's leak scan at exit
    // alone takes a good part of a second under load), so it is not timed here.
    EXPECT_EQ(waitExit(s.process), c.exit);
    done = true;
    trickler.join();
  }
}

// Under systemd's Type=notify both servers say READY=1 once they listen, WATCHDOG=1 while
// their I/O threads turn (every third of WATCHDOG_USEC) and STOPPING=1 on SIGTERM, as datagrams
// to $NOTIFY_SOCKET; without that variable they send nothing and run as before.
TEST(LoopbackServers, NotifyTheServiceManager) {
  for (const char* exe : {OVRIN_SERVE_EXE, OVRIN_DEMO_EXE}) {
    SCOPED_TRACE(exe);
    std::string path = "/tmp/ovrin-notify-" + std::to_string(getpid()) + ".sock";
    unlink(path.c_str());
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    setenv("NOTIFY_SOCKET", path.c_str(), 1);
    setenv("WATCHDOG_USEC", "300000", 1);
    Process p = start({"--port", "0"}, exe);
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
    EXPECT_FALSE(readLine(p.out).empty());
    // What arrives within 1.5 s of listening, then after SIGTERM.
    auto receive = [fd](std::chrono::milliseconds within) {
      std::vector<std::string> got;
      auto until = std::chrono::steady_clock::now() + within;
      for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd readable{fd, POLLIN, 0};
        if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[256];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) got.emplace_back(buffer, static_cast<size_t>(n));
      }
      return got;
    };
    std::vector<std::string> running = receive(std::chrono::milliseconds(1500));
    EXPECT_EQ(running.empty() ? "" : running.front(), "READY=1");
    EXPECT_GE(std::count(running.begin(), running.end(), "WATCHDOG=1"), 3) << "about one every 100 ms";
    kill(p.pid, SIGTERM);
    EXPECT_EQ(waitExit(p), 0);
    std::vector<std::string> stopping = receive(std::chrono::milliseconds(200));
    EXPECT_NE(std::find(stopping.begin(), stopping.end(), "STOPPING=1"), stopping.end());
    close(fd);
    unlink(path.c_str());
  }
}

}  // namespace
