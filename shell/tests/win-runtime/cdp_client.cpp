// Asio wants winsock2.h before windows.h, which the header brings.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "cdp_client.h"
#include "stub_log.h"

namespace ovrin::testrt {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {
// Only a wake-up: the data travels in Impl::incoming, so both message parameters stay 0.
constexpr UINT kDeliver = WM_APP + 11;
constexpr auto kConnectTimeout = std::chrono::seconds(5);
}  // namespace

// What crosses from the socket's thread to the UI thread: a message text, or the end.
struct Incoming {
  // When true, text holds the reason for the end instead of a protocol message.
  bool closed = false;
  std::string text;
};

// State shared by the socket's thread and the UI thread. Pending socket handlers and the thread
// itself hold a shared_ptr to it, so it stays valid while either may still run.
struct CdpClient::Impl : std::enable_shared_from_this<CdpClient::Impl> {
  asio::io_context io;
  websocket::stream<beast::tcp_stream> socket{io};
  beast::flat_buffer buffer;
  // The front element is the buffer of the write in progress and must stay in place until that
  // write completes; appending to a deque does not move it.
  std::deque<std::string> writes;  // socket thread only
  std::thread thread;
  HWND window = nullptr;           // the UI thread's receiver
  std::mutex lock;
  std::deque<Incoming> incoming;   // guarded by lock
  bool alive = true;               // UI thread only
  std::int64_t nextId = 1;         // UI thread only
  std::map<std::int64_t, Reply> replies;  // UI thread only
  CdpClient* owner = nullptr;

  // Runs on the socket's thread. The item is queued before the wake-up is posted, so the receiver
  // finds it; one wake-up may drain several items, and the later ones then find the queue empty.
  void deliver(Incoming in) {
    {
      std::lock_guard<std::mutex> held(lock);
      incoming.push_back(std::move(in));
    }
    PostMessageW(window, kDeliver, 0, 0);
  }

  // Keeps one read outstanding: each completed message starts the next read, and an error delivers
  // the end and stops the chain.
  void read() {
    auto self = shared_from_this();
    socket.async_read(buffer, [self](beast::error_code ec, std::size_t) {
      if (ec) {
        self->deliver({true, ec.message()});
        return;
      }
      self->deliver({false, beast::buffers_to_string(self->buffer.data())});
      // async_read appends to the buffer, so without this the next message would arrive glued to
      // this one.
      self->buffer.consume(self->buffer.size());
      self->read();
    });
  }

  void write(std::string text) {
    writes.push_back(std::move(text));
    // Beast allows one async_write at a time. A size of 1 means nothing was in progress; with
    // three quick calls the first starts writing and the completion handler sends the other two in
    // order.
    if (writes.size() == 1) writeNext();
  }

  void writeNext() {
    auto self = shared_from_this();
    socket.async_write(asio::buffer(writes.front()), [self](beast::error_code ec, std::size_t) {
      // The failed text stays at the front, so later calls only queue and start no further write.
      if (ec) return;  // the read side reports the end
      self->writes.pop_front();
      if (!self->writes.empty()) self->writeNext();
    });
  }
};

namespace {

const wchar_t kWindowClass[] = L"OvrinTestRuntimeCdp";

LRESULT CALLBACK receiverProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != kDeliver) return DefWindowProcW(window, message, wParam, lParam);
  auto* impl = reinterpret_cast<CdpClient::Impl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!impl) return 0;
  for (;;) {
    Incoming in;
    {
      // The lock covers only the removal of one item. Dispatch runs host handlers, which must not
      // hold up the socket's thread.
      std::lock_guard<std::mutex> held(impl->lock);
      if (impl->incoming.empty()) break;
      in = std::move(impl->incoming.front());
      impl->incoming.pop_front();
    }
    impl->owner->dispatch(in.closed, in.text);
  }
  return 0;
}

HWND createReceiver() {
  static bool registered = false;
  if (!registered) {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = receiverProc;
    c.hInstance = GetModuleHandleW(nullptr);
    c.lpszClassName = kWindowClass;
    RegisterClassExW(&c);
    registered = true;
  }
  // A message-only window belongs to the thread that creates it, which is what puts dispatch on
  // the thread that called connect.
  return CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
}

// "ws://127.0.0.1:9222/devtools/browser/<id>" -> the target path.
std::string pathOf(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return slash == std::string::npos ? "/" : url.substr(slash);
}

}  // namespace

// Blocks the calling thread through two connections to the same port: an HTTP request that learns
// the WebSocket address, then the WebSocket itself. The socket's thread starts only after both
// succeeded.
std::unique_ptr<CdpClient> CdpClient::connect(int port, std::string& error) {
  std::unique_ptr<CdpClient> client(new CdpClient());
  auto impl = std::make_shared<Impl>();
  impl->owner = client.get();
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
  try {
    // The browser endpoint, from the HTTP side of the DevTools port.
    beast::tcp_stream stream(impl->io);
    stream.expires_after(kConnectTimeout);
    stream.connect(endpoint);
    http::request<http::empty_body> request{http::verb::get, "/json/version", 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    stream.socket().close();
    if (response.result_int() != 200) {
      error = "127.0.0.1:" + std::to_string(port) + " answered /json/version with status " +
              std::to_string(response.result_int()) + ", not a Chromium DevTools endpoint";
      return nullptr;
    }
    // Parsing without exceptions yields a discarded value for bad JSON, which fails the is_object
    // test below.
    const Json version = Json::parse(response.body(), nullptr, false);
    if (!version.is_object() || !version.contains("webSocketDebuggerUrl") || !version["webSocketDebuggerUrl"].is_string()) {
      error = "127.0.0.1:" + std::to_string(port) + " is no Chromium DevTools endpoint (no webSocketDebuggerUrl)";
      return nullptr;
    }
    client->version_ = version.value("Browser", "");

    beast::get_lowest_layer(impl->socket).expires_after(kConnectTimeout);
    beast::get_lowest_layer(impl->socket).connect(endpoint);
    impl->socket.handshake("127.0.0.1:" + std::to_string(port), pathOf(version["webSocketDebuggerUrl"].get<std::string>()));
    // A deadline left in place would also apply to the asynchronous reads and cut off an idle
    // connection.
    beast::get_lowest_layer(impl->socket).expires_never();
  } catch (const std::exception& e) {
    error = "cannot reach a Chromium DevTools endpoint on 127.0.0.1:" + std::to_string(port) + ": " + e.what();
    return nullptr;
  }
  // Allows messages up to 64 MiB; a larger one fails the read and so ends the connection.
  impl->socket.read_message_max(64 * 1024 * 1024);
  impl->window = createReceiver();
  SetWindowLongPtrW(impl->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl.get()));
  // The first read is queued before the thread starts, because io.run() returns as soon as it has
  // no work. The window is ready by then too, as a message may arrive at once.
  impl->read();
  impl->thread = std::thread([impl] { impl->io.run(); });
  // Setting this after the thread has started is fine: dispatch needs it, but runs only from this
  // thread's message loop.
  client->impl_ = impl;
  return client;
}

// The client lives as long as the process: the socket's thread ends with it.
CdpClient::~CdpClient() {
  // Destroying a std::thread that is still joinable would terminate the process.
  if (impl_ && impl_->thread.joinable()) impl_->thread.detach();
}

bool CdpClient::open() const { return impl_ && impl_->alive; }

void CdpClient::send(const std::string& method, Json params, const std::string& session, Reply reply) {
  if (!open()) {
    log("note", "cdp closed: not sent " + method);
    // The reply gets two nulls, as when the connection closes before the answer, and is handed to
    // post instead of running inside send.
    if (reply) post([reply] { reply(Json(), Json()); });
    return;
  }
  const std::int64_t id = impl_->nextId++;
  Json message = {{"id", id}, {"method", method}, {"params", params.is_null() ? Json::object() : std::move(params)}};
  if (!session.empty()) message["sessionId"] = session;
  if (reply) impl_->replies[id] = std::move(reply);
  // Invalid UTF-8 is replaced; the default handler would throw.
  std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  auto impl = impl_;
  // The writes queue belongs to the socket's thread, so the text is moved there instead of being
  // queued here.
  asio::post(impl->io, [impl, text = std::move(text)]() mutable { impl->write(std::move(text)); });
}

void CdpClient::dispatch(bool closed, const std::string& text) {
  if (closed) {
    if (!impl_->alive) return;
    // Cleared before any reply runs, so a reply that sends again takes the closed path and adds
    // nothing to the map.
    impl_->alive = false;
    log("note", "cdp connection closed (" + text + ")");
    auto replies = std::move(impl_->replies);
    for (auto& [id, reply] : replies) reply(Json(), Json());
    if (closed_) closed_();
    return;
  }
  const Json message = Json::parse(text, nullptr, false);
  if (!message.is_object()) return;
  // An id marks the answer to a command; events carry none. Answers to commands sent without a
  // reply find no entry and are dropped.
  if (message.contains("id")) {
    const auto found = impl_->replies.find(message["id"].get<std::int64_t>());
    if (found == impl_->replies.end()) return;
    Reply reply = std::move(found->second);
    // Removed before the call, so a reply runs at most once whatever it does, including sending
    // new commands.
    impl_->replies.erase(found);
    // A failed command gives an empty object and the error; a successful one gives its result and
    // a null error.
    reply(message.value("result", Json::object()), message.value("error", Json()));
    return;
  }
  if (events_ && message.contains("method"))
    events_(message["method"].get<std::string>(), message.value("params", Json::object()), message.value("sessionId", ""));
}

}  // namespace ovrin::testrt
