#include "http/server.h"
#include "http/ascii.h"
#include "http/target.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/span_body.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>

#ifndef _WIN32
#include <unistd.h>
#endif
#ifdef __linux__
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif

namespace ovrin::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

namespace {

// The Date field, made once per second per thread.
std::string_view httpDate() {
  thread_local std::time_t last = 0;
  thread_local char text[40] = "";
  std::time_t now = std::time(nullptr);
  if (now != last) {
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    last = now;
  }
  return text;
}

bool bodyForbidden(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

// What a connection is doing, for choosing whom to shed when the connection limit is reached.
enum class Phase : int { Waiting, Answering };

// Why the connection's timer fired.
enum class Expiry { None, Idle, Request, Write, Linger };

// How long an error answer and the lingering read after it may take before the connection is
// simply closed. The linger is bounded by time alone: a client still sending at full speed
// must get the time to read the answer before the close resets the connection (a reset makes
// the peer's system drop what it has not yet read).
constexpr std::chrono::milliseconds kErrorWriteTime{2'000};
constexpr std::chrono::milliseconds kLingerTime{1'000};
constexpr std::chrono::milliseconds kTick{250};
constexpr std::chrono::milliseconds kStopGrace{250};  // after the stop deadline, for cut-off connections to end
// A connection whose answer has not moved for this long may be shed for a newcomer; one that
// moved more recently is a client reading along, whose answer is not cut short.
constexpr std::chrono::milliseconds kStallGrace{500};
// The send buffer asked of the system, whatever the budget: at least enough for a few
// segments, at most what a whole page or script needs.
constexpr size_t kMinSendBuffer = 16 * 1024;
constexpr size_t kMaxSendBuffer = 256 * 1024;
constexpr int kReceiveBuffer = 16 * 1024;
constexpr unsigned kMaxThreads = 8;

}  // namespace

std::optional<std::string> Request::field(std::string_view name) const {
  std::optional<std::string> joined;
  for (const auto& [n, v] : headers) {
    if (!equalsNoCase(n, name)) continue;
    if (joined) *joined += ", ";
    else joined.emplace();
    *joined += v;
  }
  return joined;
}

class Connection;

struct Server::State : std::enable_shared_from_this<Server::State> {
  explicit State(Options o) : options(std::move(o)) {
    // One I/O thread per core, at most kMaxThreads: more would not serve loopback faster, and
    // a service manager's task limit (TasksMax) must not be reached on a large machine.
    unsigned threads = options.threads ? options.threads
                                       : std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
    for (unsigned i = 0; i < threads; ++i) {
      contexts.push_back(std::make_unique<asio::io_context>(1));
      guards.emplace_back(asio::make_work_guard(*contexts.back()));
    }
    acceptor.emplace(*contexts[0]);
    retry.emplace(*contexts[0]);
    deadline.emplace(*contexts[0]);
    if (options.handlerThreads) {
      handlerLane.emplace(options.handlerThreads, std::max<size_t>(1, options.limits.handlerJobsPerPeer), SIZE_MAX);
      if (options.costly) costlyLane.emplace(std::max(1u, options.costlyThreads), 1, options.costlyQueue);
    }
    turned = std::make_unique<std::atomic<std::uint64_t>[]>(contexts.size());
    for (size_t i = 0; i < contexts.size(); ++i) turned[i] = 0;
  }

  void accept();
  void admit(tcp::socket socket);
  void relieve();
  void beginStop();
  void forget(Connection* connection);

  // A pool of handler threads shared fairly among peer addresses: at most `perPeer` jobs of one
  // peer are queued or running on the pool; its others wait in a line of its own (at most
  // `waitingPerPeer` of them) and go to the pool as its earlier ones end. So one peer's flood
  // of requests delays another peer's by `perPeer` jobs per thread at most.
  struct Lane {
    Lane(unsigned threads, size_t perPeer, size_t waitingPerPeer)
        : pool(threads), perPeer(perPeer), waitingPerPeer(waitingPerPeer) {}
    struct PeerJobs {
      size_t onPool = 0;  // queued there or running
      std::deque<std::function<void()>> waiting;
    };
    asio::thread_pool pool;
    const size_t perPeer;
    const size_t waitingPerPeer;
    std::mutex mutex;  // guards peers
    std::unordered_map<std::string, PeerJobs> peers;
  };

  // Runs `job` on the lane's pool or lines it up behind the peer's jobs there; false (and
  // nothing done) when the peer's line is full.
  bool schedule(Lane& lane, const std::string& peer, std::function<void()> job);
  void post(Lane& lane, const std::string& peer, std::function<void()> job);

  Options options;
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> retry;     // accept back-off after an error
  std::optional<asio::steady_timer> deadline;  // the stop deadline
  std::optional<Lane> handlerLane;
  std::optional<Lane> costlyLane;
  size_t nextContext = 0;

  // The watchdog's rounds: each I/O thread stores the round it last ran.
  std::atomic<std::uint64_t> round{0};
  std::unique_ptr<std::atomic<std::uint64_t>[]> turned;

  std::mutex mutex;  // guards connections and stopping
  std::unordered_map<Connection*, std::weak_ptr<Connection>> connections;
  bool stopping = false;
  bool tornDown = false;  // the server is being destroyed: connections that end post nothing
  std::atomic<bool> cutOff{false};
  std::atomic<bool> acceptFailed{false};

  // What answers in flight hold, in bytes (see Limits::answerBytes): the sum of every
  // connection's last figure. One thread at a time looks for connections to close past it.
  std::atomic<size_t> held{0};
  std::atomic<bool> relieving{false};
  // Each connection's send buffer: its share of the budget. Linux doubles what is asked (for
  // its own bookkeeping) and counts the queue against that.
  int sendBuffer() const {
    size_t share = options.limits.answerBytes / std::max<size_t>(1, options.limits.connections);
    return static_cast<int>(std::clamp(share, kMinSendBuffer, kMaxSendBuffer));
  }
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<Server::State> state, tcp::socket socket)
      : state_(std::move(state)),
        socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        buffer_(state_->options.limits.headerBlock) {
    error_code ec;
    auto remote = socket_.remote_endpoint(ec);
    if (!ec) remoteAddress_ = remote.address().to_string();
    socket_.set_option(tcp::no_delay(true), ec);
    // What the system queues for a client that does not read stays within this connection's
    // share of the budget for answers in flight, not megabytes of kernel memory per
    // connection that every stalled newcomer would fill anew (and that a service manager's
    // memory limit counts against the service).
    socket_.set_option(asio::socket_base::send_buffer_size(state_->sendBuffer()), ec);
    // Likewise what it queues of requests this server has not read yet (pipelined behind an
    // answer that is not taken): the system's default lets every connection hold 128 KiB or
    // more there. Requests are read 4 KiB at a time and answered one by one, so a little is
    // enough.
    socket_.set_option(asio::socket_base::receive_buffer_size(kReceiveBuffer), ec);
    // Asynchronous operations are unaffected; the one synchronous call, the peek that tells a
    // client gone from one that sent more, must never wait.
    socket_.non_blocking(true, ec);
    markWaiting(Clock::now());
  }
  ~Connection() {
    if (size_t held = held_.exchange(0)) state_->held -= held;
    state_->forget(this);
  }

  // Starts serving on the connection's own executor.
  void begin() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      self->tick();
      self->waitForRequest();
    });
  }

  // From any thread: closes the connection on its own executor.
  void shed() {
    shed_ = true;
    gone_ = true;
    // Its bytes are as good as gone: taken out of the server's figure now, so that the next
    // look for connections past the budget does not count them again before the close runs.
    if (size_t held = held_.exchange(0)) state_->held -= held;
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->closeNow(true); });
  }
  void stop() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      self->closeAfterAnswer_ = true;
      if (self->phase_.load() == Phase::Waiting && !self->requestStarted_) self->closeNow();
    });
  }

  // Read by the acceptor to choose whom to shed.
  Phase phase() const { return phase_.load(); }
  // When the connection last made progress (Clock::rep; 0 for one that is only lingering).
  Clock::rep progressAt() const { return since_.load(); }
  bool isShed() const { return shed_.load(); }
  // Closed, or about to be: it no longer holds a slot, whoever still owns the object.
  bool isGone() const { return gone_.load(); }
  // Set once on construction, so any thread may read it.
  const std::string& peer() const { return remoteAddress_; }
  // What its answers held at its last count, in bytes.
  size_t held() const { return held_.load(); }

 private:
  const Limits& limits() const { return state_->options.limits; }

  void markWaiting(Clock::time_point since) {
    since_ = since.time_since_epoch().count();
    phase_ = Phase::Waiting;
  }
  void markProgress() { since_ = Clock::now().time_since_epoch().count(); }

  // One timer per connection ticks while it lives and enforces whichever deadline is set; a
  // request only stores its deadline, which costs no system call (re-arming a timer per request
  // would). The bounds are met to within a tick.
  void tick() {
    timer_.expires_after(kTick);
    timer_.async_wait([self = shared_from_this()](error_code ec) {
      if (ec || !self->socket_.is_open()) return;
      if (self->deadlineKind_ != Expiry::None && Clock::now() >= self->deadline_) {
        self->expired_ = self->deadlineKind_;
        self->deadlineKind_ = Expiry::None;
        error_code ignored;
        self->socket_.cancel(ignored);
      }
      if (self->writing_ || self->held_.load() > 0) self->count();
      self->tick();
    });
  }

  // Counts what this connection's answers hold now: the system's send queue and, while an
  // answer of its own (not shared) is being written, its body. A client that reads along takes
  // its answer within a tick, and is never counted; past the budget, the server closes stalled
  // connections until the rest fit.
  void count() {
    if (gone_) return;  // shed or closing: no longer counted
    size_t now = queued();
    if (writing_ && !response_.shared) now += response_.body.size();
    size_t before = held_.exchange(now);
    if (now >= before) {
      size_t total = state_->held += now - before;
      if (total > limits().answerBytes) state_->relieve();
    } else {
      state_->held -= before - now;
    }
  }

  // The bytes the system still holds for the client: written, not yet acknowledged.
  size_t queued() const {
    if (!socket_.is_open()) return 0;
#ifdef __linux__
    int bytes = 0;
    if (::ioctl(const_cast<tcp::socket&>(socket_).native_handle(), SIOCOUTQ, &bytes) == 0 && bytes > 0) {
      return static_cast<size_t>(bytes);
    }
    return 0;
#else
    // No such figure elsewhere: a write still waiting a tick later means the buffer is full.
    return writing_ ? static_cast<size_t>(state_->sendBuffer()) : 0;
#endif
  }

  void arm(std::chrono::milliseconds after, Expiry why) {
    expired_ = Expiry::None;
    deadline_ = Clock::now() + after;
    deadlineKind_ = why;
  }

  void disarm() { deadlineKind_ = Expiry::None; }

  void waitForRequest() {
    if (closeAfterAnswer_) return closeNow();
    markWaiting(Clock::now());
    requestStarted_ = false;
    answered_ = false;
    if (buffer_.size() > 0) return beginRequest();  // the next request is already here
    arm(limits().idleTime, Expiry::Idle);
    size_t room = std::min<size_t>(4096, buffer_.max_size());
    socket_.async_read_some(buffer_.prepare(room), [self = shared_from_this()](error_code ec, size_t n) {
      self->buffer_.commit(n);
      if (ec || n == 0) return self->closeNow();
      self->beginRequest();
    });
  }

  void beginRequest() {
    requestStarted_ = true;
    arm(limits().requestTime, Expiry::Request);
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(limits().headerBlock));
    parser_->body_limit(limits().body);
    readHead();
  }

  // Reads until the header block is whole (or the buffer is full), so that its raw lines can be
  // checked for folding before the parser, which would join folded lines silently, sees them.
  void readHead() {
    std::string_view data(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    size_t end = data.find("\r\n\r\n");
    if (end == std::string_view::npos && buffer_.size() < buffer_.max_size()) {
      size_t room = std::min<size_t>(4096, buffer_.max_size() - buffer_.size());
      socket_.async_read_some(buffer_.prepare(room), [self = shared_from_this()](error_code ec, size_t n) {
        self->buffer_.commit(n);
        if (ec) return self->fail(self->statusFor(ec));
        self->readHead();
      });
      return;
    }
    // The buffer is full and the block has not ended: it is over its bound. Refused here, since
    // the parser cannot tell: it drops each whole line it has read from the buffer, and counts
    // its own bound over what is left, so a block of many lines would go on being read.
    if (end == std::string_view::npos) return fail(overLongHeadStatus(data));
    // A line of the block that begins with a space or a tab continues the one before it
    // (obsolete line folding): refused, since a folded field may read differently here and in
    // whatever stands in front of this server.
    std::string_view head = data.substr(0, end + 2);
    if (head.find("\n ") != std::string_view::npos || head.find("\n\t") != std::string_view::npos) return fail(400);
    bhttp::async_read_header(socket_, buffer_, *parser_,
                             [self = shared_from_this()](error_code ec, size_t) { self->onHeader(ec); });
  }

  // 414 when the request line is not whole within the block's bound or is itself too long,
  // 431 when the fields after it did not fit.
  int overLongHeadStatus(std::string_view head) const {
    size_t lineEnd = head.find("\r\n");
    if (lineEnd == std::string_view::npos) return 414;
    std::string_view line = head.substr(0, lineEnd);
    size_t methodEnd = line.find(' ');
    if (methodEnd == std::string_view::npos) return 414;
    size_t targetEnd = line.find(' ', methodEnd + 1);
    size_t target = (targetEnd == std::string_view::npos ? line.size() : targetEnd) - methodEnd - 1;
    return requestLineTooLong(methodEnd, target) ? 414 : 431;
  }

  // The bound on the request line, over its method and target (and the 10 bytes of its two
  // spaces, "HTTP/1.1" being 8). An empty target means the line did not come whole.
  bool requestLineTooLong(size_t method, size_t target) const {
    return target == 0 || method + target + 10 > limits().requestLine;
  }

  size_t fieldCount() const {
    const auto& header = parser_->get();
    size_t fields = 0;
    for (auto it = header.begin(); it != header.end(); ++it) ++fields;
    return fields;
  }

  // The status for a read that failed, or 0 when the connection is just closed: the client
  // went away, or was shed.
  int statusFor(error_code ec) const {
    if (expired_ == Expiry::Request) return 408;
    if (ec == asio::error::operation_aborted || ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
        ec == asio::error::eof || ec == asio::error::connection_reset || !socket_.is_open()) {
      return 0;
    }
    if (ec == bhttp::error::body_limit) return 413;
    if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
      // 414 when the request line did not fit (the parser takes it as soon as it is whole, so
      // a target means it came in), 431 when the fields after it did not.
      const auto& header = parser_->get();
      return requestLineTooLong(header.method_string().size(), header.target().size()) ? 414 : 431;
    }
    return 400;
  }

  void onHeader(error_code ec) {
    if (ec) return fail(statusFor(ec));
    const auto& header = parser_->get();
    if (header.version() != 10 && header.version() != 11) return fail(505);
    if (fieldCount() > limits().headerCount) return fail(431);
    if (requestLineTooLong(header.method_string().size(), header.target().size())) return fail(414);
    // Framing that leaves the end of the request in doubt: a Transfer-Encoding whose last coding
    // is not chunked (the parser would take the body as absent and run its bytes as the next
    // request), and a Host missing on HTTP/1.1 or given twice.
    if (header.count(bhttp::field::transfer_encoding) > 0 && !parser_->chunked()) return fail(400);
    size_t hosts = header.count(bhttp::field::host);
    if (hosts > 1 || (hosts == 0 && header.version() == 11)) return fail(400);
    if (hosts == 1 && !validHost(header[bhttp::field::host])) return fail(400);
    // An absolute-form target is served as its path; one with a bad authority is refused.
    std::optional<std::string> target = originForm(header.target());
    if (!target) return fail(400);
    target_ = std::move(*target);
    // What the header section says is taken now: trailer fields, which the parser adds to the
    // same fields after the body, are counted toward the bound but never read as header fields.
    headerFields_ = fieldCount();
    // HTTP/1.0 has no chunked coding: a Transfer-Encoding there leaves the end of the request in
    // doubt, so the connection is closed after this answer.
    keepAlive_ = header.keep_alive() && !(header.version() == 10 && header.count(bhttp::field::transfer_encoding) > 0);
    // A declared length past the bound is refused before a byte of the body is read.
    if (auto length = parser_->content_length(); length && *length > limits().body) return fail(413);
    if (parser_->is_done()) return answer();
    // A client that waits for 100 Continue before it sends the body gets it now; an HTTP/1.0
    // client knows no such answer, and its expectation is ignored.
    auto expect = header.find(bhttp::field::expect);
    if (header.version() == 11 && expect != header.end() && equalsNoCase(expect->value(), "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                        [self = shared_from_this()](error_code ec, size_t) {
                          if (ec) return self->closeNow();
                          self->readBody();
                        });
      return;
    }
    readBody();
  }

  void readBody() {
    bhttp::async_read(socket_, buffer_, *parser_, [self = shared_from_this()](error_code ec, size_t) {
      if (ec) return self->fail(self->statusFor(ec));
      // The trailer fields of a chunked body count with the header fields toward the bound.
      if (self->fieldCount() > self->limits().headerCount) return self->fail(431);
      self->answer();
    });
  }

  void answer() {
    disarm();
    phase_ = Phase::Answering;
    started_ = Clock::now();
    markProgress();
    auto message = parser_->release();
    parser_.reset();
    request_.method = std::string(message.method_string());
    request_.target = std::move(target_);
    request_.headers.clear();
    // The header section only: the trailer fields after it are dropped.
    size_t taken = 0;
    for (auto it = message.begin(); it != message.end() && taken < headerFields_; ++it, ++taken) {
      request_.headers.emplace_back(std::string(it->name_string()), std::string(it->value()));
    }
    request_.body = std::move(message.body());
    request_.remoteAddress = remoteAddress_;
    version_ = message.version();
    head_ = message.method() == bhttp::verb::head;

    if (!state_->handlerLane) {
      response_ = callHandler();
      return send(keepAlive_, state_->options.limits.writeTime);
    }
    // A handler that may wait runs off the I/O threads; the work guard keeps this connection's
    // I/O thread running until the answer is back. Work whose client is gone by the time its
    // turn comes is dropped unrun.
    auto job = [self = shared_from_this(), work = asio::make_work_guard(socket_.get_executor())] {
      if (self->gone_) return;
      Response r = self->callHandler();
      asio::post(self->socket_.get_executor(), [self, r = std::move(r)]() mutable { self->answerReady(std::move(r)); });
    };
    const auto& costly = state_->options.costly;
    auto& lane = state_->costlyLane && costly && costly(request_) ? *state_->costlyLane : *state_->handlerLane;
    if (!state_->schedule(lane, remoteAddress_, std::move(job))) {
      response_ = Response{503, {{"Content-Type", "text/plain; charset=utf-8"}, {"Retry-After", "1"}}, "busy\n"};
      return send(keepAlive_, state_->options.limits.writeTime);
    }
    watchForLeaving();
  }

  // While its answer is computed, a client that resets the connection is noticed, so that its
  // work is dropped. Bytes that arrive instead are a pipelined request, read after this answer;
  // the end of the client's sending (a half-close, which looks the same as a close until an
  // answer is written) still gets its answer, and the connection ends after it.
  void watchForLeaving() {
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
      if (ec || self->answered_ || !self->socket_.is_open()) return;
      char c;
      error_code peeked;
      self->socket_.receive(asio::buffer(&c, 1), tcp::socket::message_peek, peeked);
      if (peeked == asio::error::would_block || peeked == asio::error::try_again) return self->watchForLeaving();
      if (peeked && peeked != asio::error::eof) self->closeNow();
    });
  }

  void answerReady(Response r) {
    answered_ = true;
    if (!socket_.is_open()) return;
    error_code ignored;
    socket_.cancel(ignored);  // the watch for leaving
    response_ = std::move(r);
    send(keepAlive_, state_->options.limits.writeTime);
  }

  Response callHandler() {
    try {
      return state_->options.handler(request_);
    } catch (const std::exception&) {
      // The text of the failure stays here: it is nothing for the client to read.
      return Response{500, {{"Content-Type", "text/plain; charset=utf-8"}}, "internal server error\n"};
    }
  }

  // An answer of the server's own, then the connection closed.
  void fail(int status) {
    if (status == 0) return closeNow();
    phase_ = Phase::Answering;
    started_ = Clock::now();
    if (parser_ && parser_->is_header_done()) {
      request_.method = std::string(parser_->get().method_string());
      request_.target = std::string(parser_->get().target());
      version_ = parser_->get().version() == 10 ? 10 : 11;
    } else {
      request_.method.clear();
      request_.target.clear();
      version_ = 11;
    }
    request_.headers.clear();
    request_.body.clear();
    request_.remoteAddress = remoteAddress_;
    parser_.reset();
    head_ = false;
    std::string text(bhttp::obsolete_reason(static_cast<bhttp::status>(status)));
    response_ = Response{status, {{"Content-Type", "text/plain; charset=utf-8"}}, text + "\n"};
    send(false, kErrorWriteTime);
  }

  void send(bool keepAlive, std::chrono::milliseconds writeTime) {
    if (closeAfterAnswer_) keepAlive = false;
    keepAlive_ = keepAlive;
    out_ = {};
    out_.version(version_);
    out_.result(static_cast<unsigned>(response_.status));
    for (const auto& [name, value] : response_.headers) out_.insert(name, value);
    out_.set(bhttp::field::date, httpDate());
    out_.body() = {};
    if (!bodyForbidden(response_.status)) {
      std::string_view bytes = response_.bytes();
      out_.content_length(bytes.size());
      if (!head_) out_.body() = beast::span<const char>(bytes.data(), bytes.size());
    }
    out_.keep_alive(keepAlive);
    arm(writeTime, Expiry::Write);
    serializer_.emplace(out_);
    writeSome();
  }

  // The answer is written piece by piece so that each piece the client takes counts as
  // progress: a client that reads slowly keeps its slot, one that stopped reading does not.
  void writeSome() {
    writing_ = true;
    bhttp::async_write_some(socket_, *serializer_, [self = shared_from_this()](error_code ec, size_t n) {
      self->writing_ = false;
      if (n > 0) {
        self->markProgress();
        self->lastMoved_ = Clock::now();
      }
      if (ec || self->serializer_->is_done()) return self->onSent(ec);
      self->writeSome();
    });
  }

  void onSent(error_code ec) {
    disarm();
    serializer_.reset();
    if (state_->options.logger) state_->options.logger(request_, response_, Clock::now() - started_);
    if (ec) return closeNow(true);  // the client did not take its answer in time, or is gone
    if (!keepAlive_) return linger();
    waitForRequest();
  }

  // After a last answer: no more sending, and what the client still sends is read and dropped
  // for a short while, so that closing does not reset the connection before the client has
  // read the answer.
  void linger() {
    markWaiting(Clock::time_point{});  // the first to be shed
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    arm(kLingerTime, Expiry::Linger);
    lingerRead();
  }

  void lingerRead() {
    buffer_.clear();
    socket_.async_read_some(buffer_.prepare(std::min<size_t>(4096, buffer_.max_size())),
                            [self = shared_from_this()](error_code ec, size_t n) {
                              if (ec || n == 0) return self->closeNow();
                              self->lingerRead();
                            });
  }

  // `discard`: what the system still queues for the client is dropped with the connection
  // (it is reset), rather than kept for it after the close: a client that does not read
  // would otherwise hold that memory until the system gives up on it, minutes later.
  void closeNow(bool discard = false) {
    gone_ = true;
    if (size_t held = held_.exchange(0)) state_->held -= held;
    disarm();
    timer_.cancel();
    error_code ignored;
    // Only when something is queued and has not moved for the grace: an idle connection is
    // closed as usual (which a client reopening kept-alive connections tells apart from a
    // failure), and so is one whose last answer went out a moment ago and is being read: a
    // reset would drop what its client has not read yet.
    if (discard && socket_.is_open() && (writing_ || queued() > 0) && Clock::now() - lastMoved_ >= kStallGrace) {
      socket_.set_option(asio::socket_base::linger(true, 0), ignored);
    }
    socket_.close(ignored);
  }

  std::shared_ptr<Server::State> state_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  // The answer's body is a view of response_'s bytes (or of bytes shared by every answer).
  bhttp::response<bhttp::span_body<const char>> out_;
  std::optional<bhttp::response_serializer<bhttp::span_body<const char>>> serializer_;
  Request request_;
  Response response_;
  std::string remoteAddress_;
  Clock::time_point started_;
  unsigned version_ = 11;
  std::string target_;       // the target handed to the handler, taken with the header
  size_t headerFields_ = 0;  // fields of the header section; any after them are trailer fields
  bool keepAlive_ = false;
  bool head_ = false;
  bool requestStarted_ = false;
  bool closeAfterAnswer_ = false;
  bool answered_ = false;  // the handler's answer is back
  bool writing_ = false;   // a write is waiting for the system to take bytes
  Clock::time_point lastMoved_;  // when the system last took answer bytes
  Expiry expired_ = Expiry::None;       // the deadline that cut the last operation short
  Expiry deadlineKind_ = Expiry::None;  // the deadline in force, if any
  Clock::time_point deadline_;
  std::atomic<Phase> phase_{Phase::Waiting};
  std::atomic<Clock::rep> since_{0};
  std::atomic<bool> shed_{false};
  std::atomic<bool> gone_{false};  // closed, or about to be: queued work for it is dropped
  std::atomic<size_t> held_{0};    // counted into the server's figure; changed by exchange only
};

void Server::State::forget(Connection* connection) {
  std::lock_guard lock(mutex);
  connections.erase(connection);
  if (stopping && connections.empty() && !tornDown) {
    asio::post(*contexts[0], [self = shared_from_this()] { self->deadline->cancel(); });
  }
}

void Server::State::accept() {
  auto& context = *contexts[nextContext];
  nextContext = (nextContext + 1) % contexts.size();
  acceptor->async_accept(context, [self = shared_from_this()](error_code ec, tcp::socket socket) {
    {
      std::lock_guard lock(self->mutex);
      if (self->stopping) return;
    }
    if (ec) {
      if (ec == asio::error::operation_aborted) return;
      // Out of descriptors or memory: pausing lets connections end before trying again, where
      // retrying at once would spin.
      self->retry->expires_after(std::chrono::milliseconds(50));
      self->retry->async_wait([self](error_code ec) {
        if (!ec) self->accept();
      });
      return;
    }
    self->admit(std::move(socket));
    self->accept();
  });
}

void Server::State::admit(tcp::socket socket) {
  // Nothing that owns a connection may be released while the lock is held: a connection's last
  // owner runs its destructor, which takes the lock itself (on this thread: a deadlock). So the
  // lock only copies out the live connections, and the choice is made after it.
  std::vector<std::shared_ptr<Connection>> all;
  {
    std::lock_guard lock(mutex);
    if (stopping) return;
    all.reserve(connections.size());
    for (auto& [raw, weak] : connections) {
      if (auto c = weak.lock()) all.push_back(std::move(c));
    }
  }
  error_code ec;
  auto remote = socket.remote_endpoint(ec);
  std::string peer = ec ? std::string() : remote.address().to_string();

  // Whom to shed when a bound is reached: the connection that has gone longest without
  // progress, among those that may be shed at all (not an answer the client is reading along).
  const Clock::rep now = Clock::now().time_since_epoch().count();
  const Clock::rep stall = std::chrono::duration_cast<Clock::duration>(kStallGrace).count();
  size_t live = 0, fromPeer = 0;
  Connection *oldest = nullptr, *oldestOfPeer = nullptr;
  for (const auto& c : all) {
    if (c->isShed() || c->isGone()) continue;
    ++live;
    // A connection whose peer address is unknown (one end of a socket pair) shares no peer's
    // bound: only the overall one applies to it.
    bool samePeer = !peer.empty() && c->peer() == peer;
    fromPeer += samePeer;
    Clock::rep at = c->progressAt();
    if (c->phase() == Phase::Answering && now - at < stall) continue;
    if (!oldest || at < oldest->progressAt()) oldest = c.get();
    if (samePeer && (!oldestOfPeer || at < oldestOfPeer->progressAt())) oldestOfPeer = c.get();
  }
  Connection* victim = nullptr;
  bool full = false;
  if (fromPeer >= options.limits.connectionsPerPeer) {
    full = true;
    victim = oldestOfPeer;
  } else if (live >= options.limits.connections) {
    full = true;
    victim = oldest;
  }
  if (full && fromPeer < options.limits.connectionsPerPeer) {
    // The overall bound, shared fairly among peer addresses: the newcomer may take the slot of
    // its own peer's connections, or of a peer that holds more than its own peer will, never
    // of a peer that holds fewer (a flood from a few addresses does not push out another's
    // one connection). Among those, the one longest without progress goes, as above; when all
    // of them are in the grace (a flood of fresh connections looks like that), the longest
    // of a peer that holds at least two more than the newcomer's. With one peer alone (nginx
    // in front) the choice is as before.
    struct PeerHold {
      size_t count = 0;
      Connection* sheddable = nullptr;  // past the grace, longest without progress
      Connection* any = nullptr;        // longest without progress
    };
    std::unordered_map<std::string_view, PeerHold> peers;
    for (const auto& c : all) {
      if (c->isShed() || c->isGone()) continue;
      PeerHold& hold = peers[c->peer()];
      ++hold.count;
      Clock::rep at = c->progressAt();
      if (!hold.any || at < hold.any->progressAt()) hold.any = c.get();
      bool inGrace = c->phase() == Phase::Answering && now - at < stall;
      if (!inGrace && (!hold.sheddable || at < hold.sheddable->progressAt())) hold.sheddable = c.get();
    }
    victim = nullptr;
    Connection* busiest = nullptr;
    size_t most = fromPeer + 1;
    for (const auto& [address, hold] : peers) {
      bool own = !peer.empty() && address == peer;
      if (!own && hold.count <= fromPeer) continue;
      if (hold.sheddable && (!victim || hold.sheddable->progressAt() < victim->progressAt())) victim = hold.sheddable;
      if (!own && hold.count > most) {
        most = hold.count;
        busiest = hold.any;
      }
    }
    if (!victim) victim = busiest;
  }
  if (full) {
    // Every connection in the way is answering a client that reads: the newcomer is the one
    // turned away.
    if (!victim) {
      socket.close(ec);
      return;
    }
    victim->shed();
  }
  auto connection = std::make_shared<Connection>(shared_from_this(), std::move(socket));
  {
    std::lock_guard lock(mutex);
    connections.emplace(connection.get(), connection);
  }
  connection->begin();
}

void Server::State::relieve() {
  if (relieving.exchange(true)) return;  // another thread is at it
  std::vector<std::shared_ptr<Connection>> all;  // released after the lock, as in admit()
  {
    std::lock_guard lock(mutex);
    all.reserve(connections.size());
    for (auto& [raw, weak] : connections) {
      if (auto c = weak.lock()) all.push_back(std::move(c));
    }
  }
  // Only connections whose client has stopped taking bytes: one that reads along empties its
  // queue by itself. Of those, the one holding most goes first, of equals the one stalled
  // longest.
  const Clock::rep now = Clock::now().time_since_epoch().count();
  const Clock::rep stall = std::chrono::duration_cast<Clock::duration>(kStallGrace).count();
  struct Stalled {
    size_t bytes;
    Clock::rep since;
    Connection* connection;
  };
  std::vector<Stalled> stalled;  // figures read once: the sort needs them to hold still
  for (const auto& c : all) {
    size_t bytes = c->held();
    Clock::rep since = c->progressAt();
    if (c->isShed() || c->isGone() || bytes == 0 || now - since < stall) continue;
    stalled.push_back({bytes, since, c.get()});
  }
  std::sort(stalled.begin(), stalled.end(), [](const Stalled& a, const Stalled& b) {
    return a.bytes != b.bytes ? a.bytes > b.bytes : a.since < b.since;
  });
  size_t total = held.load();
  for (const auto& [bytes, since, c] : stalled) {
    if (total <= options.limits.answerBytes) break;
    total -= std::min(total, bytes);
    c->shed();
  }
  relieving = false;
}

bool Server::State::schedule(Lane& lane, const std::string& peer, std::function<void()> job) {
  {
    std::lock_guard lock(lane.mutex);
    Lane::PeerJobs& jobs = lane.peers[peer];
    if (jobs.onPool >= lane.perPeer) {
      if (jobs.waiting.size() >= lane.waitingPerPeer) return false;  // job goes after the lock
      jobs.waiting.push_back(std::move(job));
      return true;
    }
    ++jobs.onPool;
  }
  post(lane, peer, std::move(job));
  return true;
}

void Server::State::post(Lane& lane, const std::string& peer, std::function<void()> job) {
  asio::post(lane.pool, [self = shared_from_this(), &lane, peer, job = std::move(job)]() mutable {
    job();
    job = nullptr;  // what it holds (its connection) goes now, not under the lock below
    std::function<void()> next;
    {
      std::lock_guard lock(lane.mutex);
      auto it = lane.peers.find(peer);
      if (!it->second.waiting.empty()) {
        next = std::move(it->second.waiting.front());
        it->second.waiting.pop_front();
      } else if (--it->second.onPool == 0) {
        lane.peers.erase(it);
      }
    }
    if (next) self->post(lane, peer, std::move(next));
  });
}

void Server::State::beginStop() {
  std::vector<std::shared_ptr<Connection>> all;  // released after the lock, as in admit()
  {
    std::lock_guard lock(mutex);
    if (stopping) return;
    stopping = true;
    for (auto& [raw, weak] : connections) {
      if (auto c = weak.lock()) all.push_back(std::move(c));
    }
  }
  for (auto& c : all) c->stop();
  error_code ignored;
  acceptor->close(ignored);
  retry->cancel();
  guards.clear();
  // Requests in flight are finished; past the deadline whatever is left is cut off: each
  // connection left is closed on its own thread, so its pending operations end and it goes
  // away with them (no connection outlives the server, so nothing is left half-owned at exit).
  // Only what still holds an I/O thread after a short grace, a handler busy on the pool, is cut
  // off by stopping the I/O threads.
  deadline->expires_after(options.stopDeadline);
  deadline->async_wait([self = shared_from_this()](error_code ec) {
    std::vector<std::shared_ptr<Connection>> left;  // released after the lock, as in admit()
    {
      std::lock_guard lock(self->mutex);
      if (ec || self->connections.empty()) return;
      self->cutOff = true;
      for (auto& [raw, weak] : self->connections) {
        if (auto c = weak.lock()) left.push_back(std::move(c));
      }
    }
    for (auto& c : left) c->shed();
    self->deadline->expires_after(kStopGrace);
    self->deadline->async_wait([self](error_code ec) {
      std::lock_guard lock(self->mutex);
      if (ec || self->connections.empty()) return;
      for (auto& context : self->contexts) context->stop();
    });
  });
  std::lock_guard lock(mutex);
  if (connections.empty()) deadline->cancel();
}

Server::Server(Options options) : state_(std::make_shared<State>(std::move(options))) {}

Server::~Server() {
  // A connection the stop deadline cut off still has operations pending in its I/O context,
  // and an answer computed after the contexts stopped sits in a context's queue: each of them
  // owns its connection, and every connection owns this state. Destroying the contexts
  // destroys those handlers unrun, which ends the connections and breaks the cycle. The
  // handler threads go first (a job still queued is destroyed with them, and its work guard
  // while its context exists), and every I/O object before the context it belongs to.
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    s.tornDown = true;
  }
  for (auto& context : s.contexts) context->stop();
  s.handlerLane.reset();
  s.costlyLane.reset();
  s.guards.clear();
  s.acceptor.reset();
  s.retry.reset();
  s.deadline.reset();
  s.contexts.clear();
}

std::string Server::bind(const std::string& address, int port) {
  error_code ec;
  auto ip = asio::ip::make_address(address, ec);
  if (ec) return "not a numeric IP address: " + address;
  tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
  auto& acceptor = *state_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return ec.message();
#ifdef _WIN32
  // On Windows SO_REUSEADDR would let a second server take over a port in use; a port in use
  // must be an error, which SO_EXCLUSIVEADDRUSE makes it.
  BOOL yes = TRUE;
  ::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof yes);
#else
  // SO_REUSEADDR only (never SO_REUSEPORT, which would let a second server share the port):
  // a quick restart after TIME_WAIT works, a port in use is an error.
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
  // The buffer sizes of every connection (see Connection), set here as well: accepted
  // connections take them from the listening socket, so they hold from the handshake on,
  // before the first byte of a request can fill a default-sized receive queue.
  acceptor.set_option(asio::socket_base::send_buffer_size(state_->sendBuffer()), ec);
  acceptor.set_option(asio::socket_base::receive_buffer_size(kReceiveBuffer), ec);
  acceptor.bind(endpoint, ec);
  if (ec) return ec.message();
  acceptor.listen(tcp::acceptor::max_listen_connections, ec);
  if (ec) return ec.message();
  return "";
}

int Server::port() const {
  error_code ec;
  auto endpoint = state_->acceptor->local_endpoint(ec);
  return ec ? -1 : endpoint.port();
}

bool Server::run() {
  asio::post(*state_->contexts[0], [state = state_] {
    std::lock_guard lock(state->mutex);
    if (!state->stopping) state->accept();
  });
  std::vector<std::thread> threads;
  for (size_t i = 1; i < state_->contexts.size(); ++i) {
    threads.emplace_back([context = state_->contexts[i].get()] { context->run(); });
  }
  state_->contexts[0]->run();
  for (auto& t : threads) t.join();
  // Handlers still running (the stop deadline cut their connections off) finish before run()
  // returns, so whatever they use may be destroyed after it; queued ones see their connection
  // gone and end at once.
  if (state_->handlerLane) state_->handlerLane->pool.join();
  if (state_->costlyLane) state_->costlyLane->pool.join();
  return !state_->cutOff && !state_->acceptFailed;
}

bool Server::turning() {
  State& state = *state_;
  std::uint64_t round = state.round.load();
  bool all = true;
  for (size_t i = 0; i < state.contexts.size(); ++i) all = all && state.turned[i].load() == round;
  state.round = round + 1;
  // The tasks refer to the state by address: they run on its own threads, or are destroyed
  // unrun with its contexts.
  for (size_t i = 0; i < state.contexts.size(); ++i) {
    asio::post(*state.contexts[i], [s = &state, i, next = round + 1] { s->turned[i] = next; });
  }
  return all;
}

void Server::stop() {
  asio::post(*state_->contexts[0], [state = state_] { state->beginStop(); });
}

#ifndef _WIN32
void Server::adopt(int descriptor) {
  asio::post(*state_->contexts[0], [state = state_, descriptor] {
    tcp::socket socket(*state->contexts[0]);
    error_code ec;
    socket.assign(tcp::v4(), descriptor, ec);
    if (ec) {
      ::close(descriptor);
      return;
    }
    {
      std::lock_guard lock(state->mutex);
      if (state->stopping) return;  // the socket closes the descriptor
    }
    state->admit(std::move(socket));
  });
}
#endif

}  // namespace ovrin::http
