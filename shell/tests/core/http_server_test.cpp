// The shared HTTP server in-process, for what a client of ovrin-serve or the demo cannot
// provoke: a handler that fails, and the request exactly as the handler sees it.
#include "http/server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <stdexcept>
#include <thread>

namespace ovrin::http {
namespace {

// Runs a server on its own thread for the length of one test; the destructor stops it and checks
// that run() reported a clean end.
class Running {
 public:
  explicit Running(Handler handler) {
    Options options;
    options.handler = std::move(handler);
    options.threads = 1;
    server_ = std::make_unique<Server>(std::move(options));
    // Port 0 lets the system pick a free port, which client() then asks the server for.
    EXPECT_EQ(server_->bind("127.0.0.1", 0), "");
    thread_ = std::thread([this] { clean_ = server_->run(); });
  }
  ~Running() {
    server_->stop();
    // The thread writes clean_, so it may be read only after the join.
    thread_.join();
    EXPECT_TRUE(clean_) << "every request was answered before the stop";
  }
  httplib::Client client() const { return httplib::Client("127.0.0.1", server_->port()); }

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
  // The headers are searched too, because httplib's own exception handling can put the text into
  // an EXCEPTION_WHAT header.
  for (const auto& [name, value] : r->headers) {
    EXPECT_EQ(value.find("secret detail"), std::string::npos) << name;
    EXPECT_EQ(name.find("EXCEPTION"), std::string::npos) << name;
  }
}

TEST(HttpServer, HandlerSeesFieldsAsSent) {
  // Declared before the server, so it is destroyed after the server thread has ended.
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
  // Names match in any case, and repeated fields are joined in the order sent.
  EXPECT_EQ(seen.field("X-TWICE"), "one, two");
  EXPECT_EQ(seen.field("X-Absent"), std::nullopt);
}

}  // namespace
}  // namespace ovrin::http
