// The shared HTTP server in-process, for what a client of ovrin-serve or the demo cannot
// provoke: a handler that fails, the request exactly as the handler sees it, handlers held on
// the pool, and the watchdog's view of stuck I/O threads.
#include "http/server.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>
#include <httplib.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace ovrin::http {
namespace {

class Running {
 public:
  explicit Running(Handler handler, Options options = {}) {
    options.handler = std::move(handler);
    if (!options.threads) options.threads = 1;
    server_ = std::make_unique<Server>(std::move(options));
    EXPECT_EQ(server_->bind("127.0.0.1", 0), "");
    thread_ = std::thread([this] { clean_ = server_->run(); });
  }
  ~Running() { stop(); }
  // Stops the server and waits for run() to return.
  void stop() {
    if (!thread_.joinable()) return;
    server_->stop();
    thread_.join();
    EXPECT_TRUE(clean_) << "every request was answered before the stop";
  }
  httplib::Client client() const { return httplib::Client("127.0.0.1", server_->port()); }
  Server& server() { return *server_; }
  int port() const { return server_->port(); }

 private:
  std::unique_ptr<Server> server_;
  std::thread thread_;
  bool clean_ = false;
};

TEST(HttpServer, AFailingHandlerGets500WithoutItsText) {
  Running s([](const Request&) -> Response { throw std::runtime_error("secret detail of the failure"); });
  auto r = s.client().Get("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body.find("secret detail"), std::string::npos) << r->body;
  for (const auto& [name, value] : r->headers) {
    EXPECT_EQ(value.find("secret detail"), std::string::npos) << name;
    EXPECT_EQ(name.find("EXCEPTION"), std::string::npos) << name;
  }
}

TEST(HttpServer, HandlerSeesFieldsAsSent) {
  Request seen;
  Running s([&seen](const Request& request) {
    seen = request;
    return Response{204, {}, {}};
  });
  auto r = s.client().Get("/a%2Fb?q=%22x%22", {{"If-None-Match", "%22tag%22"}, {"X-Twice", "one"}, {"x-twice", "two"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204);
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/a%2Fb?q=%22x%22");
  EXPECT_EQ(seen.field("if-none-match"), "%22tag%22") << "header values are never percent-decoded";
  EXPECT_EQ(seen.field("X-TWICE"), "one, two");
  EXPECT_EQ(seen.field("X-Absent"), std::nullopt);
}

// A gate that handlers wait at until the test opens it.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    --waiting_;
  }
  // Waits up to 5 s for `n` handlers to be at the gate; true when they are.
  bool reached(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return waiting_ >= n; });
  }
  int waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A raw client connection from a chosen loopback address.
tcp::socket connectFrom(asio::io_context& io, const char* from, int port) {
  tcp::socket socket(io);
  socket.open(tcp::v4());
  socket.bind(tcp::endpoint(asio::ip::make_address(from), 0));
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  return socket;
}

std::string get(const std::string& path, const char* connection = "keep-alive") {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: " + connection + "\r\n\r\n";
}

// The statuses of the answers read from `socket` until it closes (or 5 s pass).
std::vector<int> statusesUntilClosed(tcp::socket& socket) {
  std::string all;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  char buffer[4096];
  boost::system::error_code ec;
  while (!ec && std::chrono::steady_clock::now() < until) {
    size_t n = socket.read_some(asio::buffer(buffer), ec);
    all.append(buffer, n);
  }
  std::vector<int> statuses;
  for (size_t at = 0; (at = all.find("HTTP/1.1 ", at)) != std::string::npos; at += 9) {
    statuses.push_back(std::stoi(all.substr(at + 9, 3)));
  }
  return statuses;
}

// Handlers on the pool: one peer cannot take every pool thread, and work whose client has left
// before its turn is dropped unrun, while a pipelined request behind a queued one is answered.
TEST(HttpServer, PoolWorkIsSharedAmongPeersAndDroppedWhenTheClientLeft) {
  Gate gate;
  std::atomic<int> calls{0};
  Options options;
  options.handlerThreads = 3;
  options.limits.handlerJobsPerPeer = 2;
  Running s(
      [&](const Request& r) {
        ++calls;
        if (r.target == "/held") gate.wait();
        return Response{200, {}, "ok"};
      },
      options);
  asio::io_context io;
  // One peer asks for six answers that block: two of its handlers run, the rest wait.
  std::vector<tcp::socket> held;
  for (int i = 0; i < 6; ++i) {
    held.push_back(connectFrom(io, "127.0.0.2", s.port()));
    asio::write(held.back(), asio::buffer(get("/held", "close")));
  }
  ASSERT_TRUE(gate.reached(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(gate.waiting(), 2) << "one peer's handlers, queued or running, are bounded";

  // Another peer is answered meanwhile, two pipelined requests on one connection included.
  tcp::socket other = connectFrom(io, "127.0.0.3", s.port());
  asio::write(other, asio::buffer(get("/a") + get("/b", "close")));
  EXPECT_EQ(statusesUntilClosed(other), (std::vector<int>{200, 200}));

  // Three of the first peer's clients reset their connections before their turn: their work is
  // never done. One only ends its sending (a half-close): it still waits for its answer, and
  // gets it.
  for (int i = 2; i < 5; ++i) {
    held[i].set_option(asio::socket_base::linger(true, 0));
    held[i].close();
  }
  held[5].shutdown(tcp::socket::shutdown_send);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int before = calls.load();
  gate.open();
  for (int i : {0, 1, 5}) EXPECT_EQ(statusesUntilClosed(held[i]), (std::vector<int>{200})) << i;
  s.stop();
  EXPECT_EQ(calls.load(), before + 1) << "no handler ran for a client that had left, one did for the half-closed one";
}

// Whether the server has reset the client's connection (seen without reading from it).
bool resetByServer(tcp::socket& socket) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(socket.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return true;
  return info.tcpi_state != TCP_ESTABLISHED;
}

// Answers in flight share a byte budget that counts the system's send queues: past it, clients
// that stopped reading are reset, those holding most first, until the rest fit; a client that
// reads along gets its whole answer all the while.
TEST(HttpServer, StalledReadersPastTheAnswerBudgetAreReset) {
  static const std::string big(2 * 1024 * 1024, 'x');
  Options options;
  options.limits.connections = 64;
  options.limits.answerBytes = 256 * 1024;  // a send buffer of 16 KiB each, at the floor
  Running s([](const Request&) { return Response{200, {}, {}, big}; }, options);
  asio::io_context io;
  std::vector<tcp::socket> stalled;
  for (int i = 0; i < 24; ++i) {
    stalled.push_back(connectFrom(io, "127.0.0.2", s.port()));
    stalled.back().set_option(asio::socket_base::receive_buffer_size(4096));
    asio::write(stalled.back(), asio::buffer(get("/") + get("/")));
  }
  // A client that reads along, meanwhile.
  auto reader = std::async(std::launch::async, [port = s.port()] {
    asio::io_context io;
    tcp::socket socket = connectFrom(io, "127.0.0.3", port);
    asio::write(socket, asio::buffer(get("/", "close")));
    std::string all;
    char buffer[65536];
    boost::system::error_code ec;
    while (!ec) all.append(buffer, socket.read_some(asio::buffer(buffer), ec));
    return all;
  });
  // About 40 kB queue for each stalled one, over 900 kB in all: most of them must go.
  auto resets = [&] {
    int n = 0;
    for (auto& socket : stalled) n += resetByServer(socket);
    return n;
  };
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (resets() < 12 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_GE(resets(), 12);
  EXPECT_LT(resets(), 24) << "those that fit the budget keep their connection";
  std::string answer = reader.get();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 40);
  EXPECT_TRUE(answer.ends_with(big.substr(0, 1024))) << "the reading client got its whole answer";
  EXPECT_GT(answer.size(), big.size());
}

// run() returns only once no handler runs, also when the stop deadline cut a request off, so
// that what the handlers use may be destroyed right after it.
TEST(HttpServer, RunReturnsAfterTheLastHandler) {
  Gate gate;
  std::atomic<int> inside{0};
  Options options;
  options.handlerThreads = 2;
  options.stopDeadline = std::chrono::milliseconds(100);
  options.handler = [&](const Request&) {
    ++inside;
    gate.wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    --inside;
    return Response{200, {}, "late"};
  };
  Server server(std::move(options));
  ASSERT_EQ(server.bind("127.0.0.1", 0), "");
  int insideWhenReturned = -1;
  std::thread runner([&] {
    server.run();
    insideWhenReturned = inside.load();
  });
  auto answer = std::async(std::launch::async, [port = server.port()] {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(5, 0);
    return c.Get("/");
  });
  ASSERT_TRUE(gate.reached(1));
  server.stop();
  gate.open();
  runner.join();
  answer.wait();
  EXPECT_EQ(insideWhenReturned, 0);
}

// The watchdog's probe: true while the I/O thread runs its tasks, false while a handler holds
// it, true again once it is free.
TEST(HttpServer, TurningTellsAStuckIoThread) {
  Gate gate;
  Running s([&](const Request&) {
    gate.wait();
    return Response{204, {}, {}};
  });
  auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); };
  EXPECT_TRUE(s.server().turning());
  settle();
  EXPECT_TRUE(s.server().turning());
  settle();
  auto answer = std::async(std::launch::async, [&] { return s.client().Get("/"); });
  ASSERT_TRUE(gate.reached(1));
  EXPECT_TRUE(s.server().turning()) << "the round handed out before the handler held the thread ran";
  settle();
  EXPECT_FALSE(s.server().turning());
  gate.open();
  ASSERT_TRUE(answer.get());
  settle();
  EXPECT_TRUE(s.server().turning());
}

}  // namespace
}  // namespace ovrin::http
