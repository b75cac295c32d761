// The HTTP server's connection handling (shell/tools/http/server.cpp), fed arbitrary bytes over
// an in-process socket pair and judged by what comes back on the wire.
//
// Input: byte 0 is a count n (mod 16) of write sizes, the next n bytes are those sizes (1 to
// 256), and the rest is what the client sends, written in pieces of those sizes in turn. After
// each piece the client waits until the server has read it, so every split reaches the parser
// as its own read. Then the client closes its sending side and reads until the server closes.
//
// A small strict model of HTTP/1.1 requests reads the same bytes. As far as the bytes are
// requests it understands exactly (plain methods and targets, one plain Host, Content-Length or
// plain chunked framing), it says what must happen:
//   - every complete request reaches the handler once, exactly as sent, and gets exactly one
//     200 answer, in order;
//   - a request over a bound (header block, field count, request line, body) gets the status
//     of that bound, and nothing after it is answered;
//   - a request cut off by the end of the input is not answered; the connection is closed.
// Where the model stops understanding (framing the server may treat either way), it still
// checks what must hold for any input:
//   - the answers are well-formed and parse back to back, with nothing else on the wire;
//   - each 200 answers the handler call of its position, and no handler call goes unanswered;
//   - no request past a bound ever reaches the handler;
//   - an error answer is the last one, and nothing follows an answer that says "close".
#include "http/server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <linux/sockios.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using ovrin::http::Limits;
using ovrin::http::Request;
using ovrin::http::Response;

// Small bounds, so that inputs of a few hundred bytes reach every one of them.
Limits fuzzLimits() {
  Limits l;
  l.requestLine = 128;
  l.headerBlock = 512;
  l.headerCount = 8;
  l.body = 256;
  // The client never stalls; these only end a connection if the server itself hangs.
  l.requestTime = std::chrono::milliseconds(60'000);
  l.idleTime = std::chrono::milliseconds(60'000);
  l.writeTime = std::chrono::milliseconds(60'000);
  return l;
}

[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// ---- what the handler saw ------------------------------------------------------------------

struct Seen {
  std::string method, target, body;
  ovrin::http::Headers headers;
};

std::mutex seenMutex;
std::vector<Seen> seen;  // this input's handler calls, in order

Response handle(const Request& r) {
  std::lock_guard lock(seenMutex);
  seen.push_back({r.method, r.target, r.body, r.headers});
  return Response{200, {{"Content-Type", "text/plain"}}, "#" + std::to_string(seen.size() - 1) + "\n"};
}

// ---- the server, one for the whole run -----------------------------------------------------

ovrin::http::Server& server() {
  static ovrin::http::Server* s = [] {
    ovrin::http::Options o;
    o.limits = fuzzLimits();
    o.handler = handle;
    o.threads = 1;
    auto* created = new ovrin::http::Server(std::move(o));
    if (auto error = created->bind("127.0.0.1", 0); !error.empty()) broken("bind: " + error);
    std::thread([created] { created->run(); }).detach();
    return created;
  }();
  return *s;
}

// ---- the model -----------------------------------------------------------------------------

struct ModelRequest {
  std::string method, target, body;
  std::vector<std::pair<std::string, std::string>> headers;  // values without surrounding blanks
  bool close = false;
};

enum class End {
  Eof,      // the input ran out between requests or inside one: no further answer
  Close,    // the last request asked to close: no further answer
  Status,   // the next answer is `status`, and the last
  Unknown,  // the model cannot say; only the checks that hold for any input apply
};

struct Model {
  std::vector<ModelRequest> requests;
  End end = End::Eof;
  int status = 0;
};

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isTargetChar(char c) {
  // (strchr finds NUL too, as the string's terminator.)
  return std::isalnum(static_cast<unsigned char>(c)) || (c != '\0' && std::strchr("/._~%?=&:@!$'()*+,;-", c) != nullptr);
}
bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }
bool isValueChar(char c) { return (c >= 0x21 && c <= 0x7e) || c == ' ' || c == '\t'; }
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
std::string trimBlanks(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return std::string(v);
}

// Parses the stream `in` as requests, as far as it can say exactly what the server must do.
Model model(std::string_view in, const Limits& limits) {
  Model m;
  size_t p = 0;
  auto unknown = [&] {
    m.end = End::Unknown;
    return m;
  };
  auto status = [&](int s) {
    m.end = End::Status;
    m.status = s;
    return m;
  };
  while (p < in.size()) {
    size_t start = p;
    // The header block must arrive whole within the bound; bytes past it are never parsed.
    size_t eom = in.find("\r\n\r\n", start);
    size_t headerEnd = eom == std::string_view::npos ? std::string_view::npos : eom + 4;
    std::string_view head = in.substr(start, headerEnd == std::string_view::npos ? std::string_view::npos : headerEnd - start);
    // Within the first headerBlock bytes, every byte must be one the model reads strictly;
    // lone CR or LF (line ends the server may accept or refuse) end the prediction.
    std::string_view window = head.substr(0, limits.headerBlock + 4);
    for (size_t i = 0; i < window.size(); ++i) {
      size_t at = start + i;
      if (in[at] == '\r' && at + 1 < in.size() && in[at + 1] != '\n') return unknown();
      if (in[at] == '\n' && (at == start || in[at - 1] != '\r')) return unknown();
    }
    // The request line, possibly cut off by the end of the input.
    size_t lineEnd = head.find("\r\n");
    std::string_view line = head.substr(0, lineEnd);
    size_t sp1 = line.find(' ');
    std::string_view method = line.substr(0, sp1);
    if (method.empty() && sp1 != std::string_view::npos) return unknown();
    if (!std::all_of(method.begin(), method.end(), isUpper)) return unknown();
    std::string_view target, version;
    bool lineWhole = lineEnd != std::string_view::npos;
    if (sp1 != std::string_view::npos) {
      size_t sp2 = line.find(' ', sp1 + 1);
      target = line.substr(sp1 + 1, sp2 == std::string_view::npos ? std::string_view::npos : sp2 - sp1 - 1);
      if (!target.empty() && target[0] != '/') return unknown();
      if (!std::all_of(target.begin(), target.end(), isTargetChar)) return unknown();
      if (sp2 != std::string_view::npos) {
        version = line.substr(sp2 + 1);
        std::string_view whole = lineWhole ? version : version.substr(0, 8);
        if (std::string_view("HTTP/1.1").substr(0, whole.size()) != whole &&
            std::string_view("HTTP/1.0").substr(0, whole.size()) != whole) {
          return unknown();
        }
        if (version.size() > 8) return unknown();
        if (lineWhole && version != "HTTP/1.1" && version != "HTTP/1.0") return unknown();
        if (target.empty()) return unknown();
      } else if (lineWhole) {
        return unknown();
      }
    } else if (lineWhole) {
      return unknown();
    }
    // The fields, as far as they go.
    std::vector<std::pair<std::string, std::string>> fields;
    size_t q = lineWhole ? lineEnd + 2 : head.size();
    while (q < head.size()) {
      size_t e = head.find("\r\n", q);
      if (e == q) break;  // the empty line
      std::string_view f = head.substr(q, e == std::string_view::npos ? std::string_view::npos : e - q);
      size_t colon = f.find(':');
      std::string_view name = f.substr(0, colon);
      if (!std::all_of(name.begin(), name.end(), isNameChar)) return unknown();
      if (colon == std::string_view::npos) {
        if (e != std::string_view::npos) return unknown();
        break;
      }
      if (name.empty()) return unknown();
      std::string_view value = f.substr(colon + 1);
      if (!std::all_of(value.begin(), value.end(), isValueChar)) return unknown();
      if (e == std::string_view::npos) {
        break;
      }
      fields.emplace_back(std::string(name), trimBlanks(value));
      q = e + 2;
    }

    if (headerEnd == std::string_view::npos || headerEnd - start > limits.headerBlock) {
      size_t have = in.size() - start;
      if (headerEnd != std::string_view::npos && headerEnd - start <= limits.headerBlock + 4) return unknown();
      if (headerEnd == std::string_view::npos && have < limits.headerBlock) {
        // Cut off by the end of the input, short of the bound: closed without an answer.
        m.end = End::Eof;
        return m;
      }
      // The header block does not fit: 414 while the request line is not whole or is itself
      // too long, else 431.
      bool lineFits = lineWhole && lineEnd < limits.headerBlock &&
                      method.size() + target.size() + 10 <= limits.requestLine;
      return status(lineFits ? 431 : 414);
    }
    if (headerEnd - start + 4 > limits.headerBlock) return unknown();

    // A whole header block within the bound. Fields whose handling differs between servers
    // (and that a later change may refuse) end the prediction.
    ModelRequest r;
    r.method = std::string(method);
    r.target = std::string(target);
    r.headers = fields;
    int hosts = 0, lengths = 0, encodings = 0, connections = 0;
    std::optional<size_t> length;
    bool chunked = false;
    bool http11 = version == "HTTP/1.1";
    bool keepAlive = http11;
    for (const auto& [name, value] : fields) {
      std::string n = lower(name);
      if (n == "host") {
        ++hosts;
        // Only a plain name or address, with or without a port, is sure to be taken: the server
        // refuses what is no host (a list, a path, user information), which the model leaves open.
        size_t colon = value.find(':');
        std::string_view hostName = std::string_view(value).substr(0, colon);
        std::string_view port = colon == std::string::npos ? std::string_view() : std::string_view(value).substr(colon + 1);
        auto plain = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-'; };
        if (!std::all_of(hostName.begin(), hostName.end(), plain) ||
            !std::all_of(port.begin(), port.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
          return unknown();
        }
      }
      if (n == "content-length") {
        ++lengths;
        if (value.empty() || value.size() > 9 || !std::all_of(value.begin(), value.end(), ::isdigit) ||
            (value.size() > 1 && value[0] == '0')) {
          return unknown();
        }
        length = std::stoul(value);
      }
      if (n == "transfer-encoding") {
        ++encodings;
        if (lower(value) != "chunked") return unknown();
        chunked = true;
      }
      if (n == "connection") {
        ++connections;
        std::string v = lower(value);
        if (v == "close") keepAlive = false;
        else if (v == "keep-alive") keepAlive = true;
        else return unknown();
      }
      if (n == "upgrade" || n == "proxy-connection" || n == "keep-alive" || n == "te" || n == "trailer") return unknown();
    }
    if (hosts != 1 || lengths > 1 || encodings > 1 || connections > 1 || (lengths && encodings) || (chunked && !http11)) {
      return unknown();
    }
    // The server's checks, in its order.
    if (fields.size() > limits.headerCount) return status(431);
    if (method.size() + target.size() + 10 > limits.requestLine) return status(414);
    if (length && *length > limits.body) return status(413);
    p = headerEnd;
    if (length) {
      if (in.size() - p < *length) {
        m.end = End::Eof;
        return m;
      }
      r.body = std::string(in.substr(p, *length));
      p += *length;
    } else if (chunked) {
      for (;;) {
        size_t e = in.find("\r\n", p);
        if (e == std::string_view::npos) return unknown();  // a size line cut off
        std::string_view size = in.substr(p, e - p);
        if (size.empty() || size.size() > 6 ||
            !std::all_of(size.begin(), size.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
          return unknown();
        }
        size_t n = std::stoul(std::string(size), nullptr, 16);
        if (r.body.size() + n > limits.body) return status(413);
        p = e + 2;
        if (n == 0) {
          // The last chunk: only the empty trailer is read exactly.
          if (in.size() - p < 2) return unknown();
          if (in.substr(p, 2) != "\r\n") return unknown();
          p += 2;
          break;
        }
        if (in.size() - p < n + 2) {
          m.end = End::Eof;
          return m;
        }
        if (in.substr(p + n, 2) != "\r\n") return unknown();
        r.body += in.substr(p, n);
        p += n + 2;
      }
    }
    r.close = !keepAlive;
    m.requests.push_back(std::move(r));
    if (!keepAlive) {
      m.end = End::Close;
      return m;
    }
  }
  m.end = End::Eof;
  return m;
}

// ---- the wire ------------------------------------------------------------------------------

struct Answer {
  int status = 0;
  bool close = false;
  std::string body;
  size_t length = 0;
};

// Reads the answers back to back out of `wire`; a request of method HEAD gets no body bytes,
// which only the handler call of the same position can tell.
std::vector<Answer> parseAnswers(const std::string& wire, const std::vector<Seen>& calls) {
  std::vector<Answer> answers;
  size_t p = 0;
  while (p < wire.size()) {
    size_t eom = wire.find("\r\n\r\n", p);
    if (eom == std::string::npos) broken("an answer's head is cut off: " + wire.substr(p, 200));
    std::string head = wire.substr(p, eom - p);
    Answer a;
    if (head.size() < 12 || (head.compare(0, 9, "HTTP/1.1 ") != 0 && head.compare(0, 9, "HTTP/1.0 ") != 0) ||
        !std::isdigit(static_cast<unsigned char>(head[9])) || !std::isdigit(static_cast<unsigned char>(head[10])) ||
        !std::isdigit(static_cast<unsigned char>(head[11]))) {
      broken("not a status line: " + head.substr(0, 80));
    }
    a.status = std::stoi(head.substr(9, 3));
    // 100 Continue, sent to a client that asked for it before its body: an interim answer of a
    // head alone, before the request's own.
    if (a.status == 100) {
      if (head.find("\r\n") != std::string::npos) broken("fields in a 100 Continue: " + head.substr(0, 80));
      p = eom + 4;
      continue;
    }
    bool http10 = head.compare(0, 9, "HTTP/1.0 ") == 0;
    bool keepAlive = false, close = false;
    std::optional<size_t> length;
    size_t q = head.find("\r\n");
    while (q != std::string::npos) {
      size_t e = head.find("\r\n", q + 2);
      std::string f = head.substr(q + 2, e == std::string::npos ? std::string::npos : e - q - 2);
      size_t colon = f.find(':');
      if (colon == std::string::npos) broken("a header line without a colon: " + f);
      std::string name = lower(f.substr(0, colon)), value = lower(trimBlanks(f.substr(colon + 1)));
      if (name == "content-length") {
        if (length) broken("two Content-Length fields in one answer");
        length = std::stoul(value);
      }
      if (name == "connection" && value == "close") close = true;
      if (name == "connection" && value == "keep-alive") keepAlive = true;
      q = e;
    }
    // An HTTP/1.0 answer closes unless it says keep-alive; an HTTP/1.1 one when it says close.
    a.close = http10 ? !keepAlive : close;
    if (!length) broken("an answer without Content-Length");
    a.length = *length;
    p = eom + 4;
    bool head_request = a.status == 200 && answers.size() < calls.size() && calls[answers.size()].method == "HEAD";
    if (!head_request) {
      if (wire.size() - p < *length) broken("an answer's body is cut off");
      a.body = wire.substr(p, *length);
      p += *length;
    }
    answers.push_back(std::move(a));
  }
  return answers;
}

// Sends `data` in pieces of `sizes` (in turn), reading whatever comes back meanwhile; then
// half-closes and reads until the server closes. Returns everything the server sent.
std::string converse(int fd, std::string_view data, const std::vector<size_t>& sizes) {
  std::string wire;
  char buffer[65536];
  bool peerClosed = false;
  auto drain = [&](int timeoutMs) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, timeoutMs) <= 0) return;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) wire.append(buffer, static_cast<size_t>(n));
    else if (n == 0 || (errno != EAGAIN && errno != EINTR)) peerClosed = true;
  };
  size_t sent = 0;
  bool writable = true;
  for (size_t i = 0; sent < data.size() && writable; ++i) {
    size_t piece = sizes.empty() ? data.size() - sent : std::min(sizes[i % sizes.size()], data.size() - sent);
    size_t done = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (done < piece) {
      ssize_t n = ::send(fd, data.data() + sent + done, piece - done, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EPIPE) {
        writable = false;  // the server has closed: what is left is never read
        break;
      }
      if (std::chrono::steady_clock::now() > until) broken("the server stopped reading for 30 s");
      drain(1);
    }
    sent += done;
    // Until the server has read the piece (briefly: it may rightly have stopped reading).
    for (int spins = 0; spins < 200 && !peerClosed; ++spins) {
      int queued = 0;
      if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued == 0) break;
      drain(0);
      if (spins > 20) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  ::shutdown(fd, SHUT_WR);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!peerClosed) {
    if (std::chrono::steady_clock::now() > until) broken("the connection was not closed within 60 s of the input's end");
    drain(100);
  }
  return wire;
}

std::string show(const std::string& s) {
  std::string out;
  for (char c : s.substr(0, 120)) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c >= 0x20 && c < 0x7f) out += c;
    else out += "?";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Limits limits = fuzzLimits();
  size_t count = data[0] % 16;
  if (size < 1 + count) return 0;
  std::vector<size_t> sizes;
  for (size_t i = 0; i < count; ++i) sizes.push_back(data[1 + i] + 1u);
  std::string_view in(reinterpret_cast<const char*>(data) + 1 + count, size - 1 - count);

  auto& s = server();
  {
    std::lock_guard lock(seenMutex);
    seen.clear();
  }
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) broken("socketpair failed");
  s.adopt(pair[0]);
  std::string wire = converse(pair[1], in, sizes);
  ::close(pair[1]);

  std::vector<Seen> calls;
  {
    std::lock_guard lock(seenMutex);
    calls = seen;
  }
  auto answers = parseAnswers(wire, calls);
  Model m = model(in, limits);

  // For any input: 200s answer the handler calls in order, one each; an error is last; nothing
  // follows a close; nothing past a bound reached the handler.
  size_t ok = 0;
  for (size_t i = 0; i < answers.size(); ++i) {
    const auto& a = answers[i];
    if (a.close && i + 1 != answers.size()) broken("an answer after one that said close");
    if (a.status == 200) {
      if (i >= calls.size()) broken("a 200 answer without a handler call");
      if (ok != i) broken("a 200 answer after an error answer");
      std::string expected = "#" + std::to_string(i) + "\n";
      if (calls[i].method == "HEAD" ? a.length != expected.size() : a.body != expected) {
        broken("answer " + std::to_string(i) + " is not the handler's answer to call " + std::to_string(i) + ": " + show(a.body));
      }
      ++ok;
    } else {
      static const int allowed[] = {400, 413, 414, 431, 505};
      if (std::find(std::begin(allowed), std::end(allowed), a.status) == std::end(allowed)) {
        broken("unexpected status " + std::to_string(a.status));
      }
      if (i + 1 != answers.size() || !a.close) broken("an error answer that is not the last, closing one");
    }
  }
  if (calls.size() != ok) {
    broken(std::to_string(calls.size()) + " handler calls, " + std::to_string(ok) + " answered");
  }
  for (const auto& c : calls) {
    size_t fieldCount = c.headers.size();
    if (c.body.size() > limits.body) broken("a body of " + std::to_string(c.body.size()) + " bytes reached the handler");
    if (fieldCount > limits.headerCount) broken(std::to_string(fieldCount) + " fields reached the handler");
    if (c.method.size() + c.target.size() + 10 > limits.requestLine) broken("an over-long request line reached the handler");
  }

  // Where the model understands the bytes: exactly what it says.
  size_t k = std::min(m.requests.size(), calls.size());
  for (size_t i = 0; i < k; ++i) {
    const auto& want = m.requests[i];
    const auto& got = calls[i];
    // Fields of one name keep their order; fields of different names may be regrouped (the
    // server's field container keeps fields of one name together), which HTTP allows.
    auto byName = [](std::vector<std::pair<std::string, std::string>> h) {
      std::stable_sort(h.begin(), h.end(), [](const auto& a, const auto& b) { return lower(a.first) < lower(b.first); });
      return h;
    };
    std::vector<std::pair<std::string, std::string>> gotHeaders;
    for (const auto& [n, v] : got.headers) gotHeaders.emplace_back(n, trimBlanks(v));
    gotHeaders = byName(gotHeaders);
    auto wantHeaders = byName(want.headers);
    if (got.method != want.method || got.target != want.target || got.body != want.body || gotHeaders != wantHeaders) {
      auto fields = [](const std::vector<std::pair<std::string, std::string>>& h) {
        std::string text;
        for (const auto& [n, v] : h) text += n + ": " + v + "; ";
        return text;
      };
      broken("request " + std::to_string(i) + " reached the handler as " + show(got.method + " " + got.target + " [" +
             got.body + "] " + fields(gotHeaders)) + ", sent as " +
             show(want.method + " " + want.target + " [" + want.body + "] " + fields(wantHeaders)));
    }
    if (want.close && !answers[i].close) broken("the answer to a request that asked to close does not close");
  }
  if (m.end == End::Unknown) {
    if (answers.size() < m.requests.size()) {
      broken(std::to_string(m.requests.size()) + " whole requests, " + std::to_string(answers.size()) + " answers");
    }
    for (size_t i = 0; i < m.requests.size(); ++i) {
      if (answers[i].status != 200) broken("request " + std::to_string(i) + " got " + std::to_string(answers[i].status));
    }
    return 0;
  }
  size_t expectedAnswers = m.requests.size() + (m.end == End::Status ? 1 : 0);
  if (answers.size() != expectedAnswers || calls.size() != m.requests.size()) {
    broken(std::to_string(m.requests.size()) + " whole requests" +
           (m.end == End::Status ? " and then status " + std::to_string(m.status) : std::string()) + ": " +
           std::to_string(calls.size()) + " handler calls, " + std::to_string(answers.size()) + " answers, the last " +
           (answers.empty() ? std::string("none") : std::to_string(answers.back().status)));
  }
  if (m.end == End::Status && answers.back().status != m.status) {
    broken("status " + std::to_string(answers.back().status) + " where the bound names " + std::to_string(m.status));
  }
  return 0;
}
