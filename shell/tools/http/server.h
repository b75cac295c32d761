// The HTTP/1.1 server behind ovrin-serve and the demo back end, on Boost.Beast and Asio.
//
// Whoever connects, what one connection can cost stays bounded:
//   - the request line and the header block are read into a buffer of a fixed size, so a line
//     without an end or an endless header block costs that buffer and then 414 or 431;
//   - at most `headerCount` header fields (431);
//   - a request body is never decoded (no Content-Encoding is undone here) and never read past
//     `body` bytes, whatever its framing: a larger Content-Length, or a chunked body that grows
//     past it, gets 413 and the connection is closed;
//   - a request must arrive whole within `requestTime` of its first byte (408, then closed), an
//     idle kept-alive connection is closed after `idleTime`, and an answer the client does not
//     take within `writeTime` is dropped with its connection;
//   - a request whose framing is ambiguous (a Transfer-Encoding that does not end in chunked, a
//     folded header line, no Host on HTTP/1.1 or more than one Host, a Host that is not a host
//     and port) gets 400 and the connection is closed; an HTTP/1.0 request with a
//     Transfer-Encoding is answered, then its connection closed; trailer fields of a chunked body
//     count toward `headerCount` and are then dropped (a handler never sees them);
//   - a client that sends `Expect: 100-continue` gets 100 Continue before its body is read;
//   - at most `connections` connections at once, and at most `connectionsPerPeer` from one peer
//     address; a new one past either sheds the connection (of that peer, or of anyone) that has
//     held its slot longest without progress: an idle one, a slow sender, or one whose answer
//     has not moved for a while (a client that does not read). Progress is a request arriving
//     whole or answer bytes taken by the client; trickling request bytes is not. Past the
//     overall bound the slots are shared fairly among addresses: the newcomer never pushes out
//     a peer that holds fewer connections than its own will;
//   - answers in flight hold at most `answerBytes` in all, the system's send queues included:
//     past it, the stalled connection holding most goes first;
//   - handlers on the pool: at most `handlerJobsPerPeer` of one peer address queued or running
//     at once, the rest wait their turn without a pool slot; work whose client has gone (reset
//     its connection, or was shed) is dropped unrun; a client that only ended its sending (a
//     half-close) is answered.
// I/O is asynchronous: a slow client holds a few kilobytes and a timer, never a thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovrin::http {

struct Limits {
  std::size_t requestLine = 8 * 1024;
  std::size_t headerBlock = 16 * 1024;  // request line included
  std::size_t headerCount = 100;
  std::size_t body = 64 * 1024;
  std::chrono::milliseconds requestTime{10'000};
  std::chrono::milliseconds idleTime{5'000};
  std::chrono::milliseconds writeTime{30'000};
  std::size_t connections = 512;
  // A quarter of the slots: no one address holds them all, and a busy client that keeps many
  // connections answered at once (nginx in front, where every request comes from loopback;
  // a load tool) is not cut off.
  std::size_t connectionsPerPeer = 128;
  std::size_t handlerJobsPerPeer = 8;
  // Answers in flight, in bytes: what their connections hold in this process of their own (a
  // body not shared with other answers) and what the system still queues for them to send.
  // Past it, the connection whose client stopped reading that holds most (and of equals, the
  // one stalled longest) is closed, until the rest fit. Each connection asks the system for a
  // send buffer of `answerBytes / connections`.
  std::size_t answerBytes = 8 * 1024 * 1024;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string target;  // as received (raw path and query); an absolute-form target's path and query
  Headers headers;     // names as received, values exactly as sent (nothing decoded)
  std::string body;
  std::string remoteAddress;

  // All fields of this name (compared without regard to ASCII case) joined with ", ", as HTTP
  // joins repeated list fields; absent when there is none.
  std::optional<std::string> field(std::string_view name) const;
};

struct Response {
  int status = 200;
  Headers headers;   // Content-Length and Connection are the server's
  std::string body;  // for HEAD: the GET body, of which only the length is sent
  // Set instead of `body` for bytes that stay valid while the server runs (a file the handler
  // keeps for every request): sent without a copy, and not counted as this answer's own.
  std::optional<std::string_view> shared = std::nullopt;

  std::string_view bytes() const { return shared ? *shared : std::string_view(body); }
};

using Handler = std::function<Response(const Request&)>;
using Logger = std::function<void(const Request&, const Response&, std::chrono::steady_clock::duration)>;

struct Options {
  Limits limits;
  Handler handler;
  Logger logger;             // optional: called after each answer is sent
  unsigned threads = 0;      // I/O threads; 0: one per core, at most 8
  // Handlers that may wait (the demo's injected delays) run on a pool of this many threads, so
  // the I/O threads never wait; 0 runs the handler on the I/O thread, which suits handlers that
  // only compute.
  unsigned handlerThreads = 0;
  // Requests for which `costly` returns true (the demo's sign-ins, which spend CPU on purpose)
  // run on a pool of their own of `costlyThreads` threads, so they never hold up the others.
  // There each peer address has one queued or running at a time and at most `costlyQueue`
  // waiting behind it; one past that is answered 503 with Retry-After at once. Needs
  // handlerThreads > 0.
  std::function<bool(const Request&)> costly;
  unsigned costlyThreads = 1;
  std::size_t costlyQueue = 16;
  std::chrono::milliseconds stopDeadline{4'500};
};

class Server {
 public:
  explicit Server(Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds a numeric IPv4 or IPv6 address (port 0 picks a free one). Empty on success, else
  // the reason, ready to print.
  std::string bind(const std::string& address, int port);
  int port() const;

  // Serves until stop(); then finishes the requests in flight, closes idle connections and
  // returns once no handler runs any more (what handlers use may be destroyed after it). Returns false when the stop deadline cut requests off (their connections were
  // closed unanswered) or the accept loop failed.
  bool run();

  // Callable from any thread, also before run(): run() then returns as soon as it starts.
  void stop();

  // For a service manager's watchdog, called from one thread at intervals while run() runs:
  // true when every I/O thread has run the little task the previous call gave it (the first
  // call: true), so none of them is stuck; then hands each the next one.
  bool turning();

#ifndef _WIN32
  // Serves a connection that is already open (one end of a socket pair, say) as if it had just
  // been accepted; the server owns the descriptor from here on, and closes it if stopping.
  // Callable from any thread; served once run() runs.
  void adopt(int descriptor);
#endif

  struct State;  // the implementation's, shared with its connections

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ovrin::http
