// A DevTools-protocol client for the test runtime's Chromium mode: one WebSocket to the browser
// endpoint of a Chromium listening on 127.0.0.1:<port>, sessions multiplexed on it ("flatten").
//
// The socket lives on a thread of its own (Boost.Asio); everything the runtime sees of it, the
// replies to its commands, the protocol's events and the end of the connection, is delivered
// on the UI thread, the thread that created the client, from its message loop, as the
// runtime's own events are.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace ovrin::testrt {

class CdpClient {
 public:
  using Json = nlohmann::json;
  // The command's result, or its error ({"error": {...}}); null when the connection closed first.
  using Reply = std::function<void(const Json& result, const Json& error)>;
  using EventHandler = std::function<void(const std::string& method, const Json& params, const std::string& session)>;

  // Connects to the browser endpoint that Chromium announces on /json/version. On failure
  // returns null and says why in error.
  static std::unique_ptr<CdpClient> connect(int port, std::string& error);
  // What the socket thread delivered (a message, or the end with its reason); UI thread only.
  void dispatch(bool closed, const std::string& text);
  ~CdpClient();

  void send(const std::string& method, Json params, const std::string& session = {}, Reply reply = {});
  void onEvent(EventHandler handler) { events_ = std::move(handler); }
  // The browser went away (its process exited, or it closed the connection).
  void onClosed(std::function<void()> handler) { closed_ = std::move(handler); }
  bool open() const;
  const std::string& browserVersion() const { return version_; }

  struct Impl;

 private:
  CdpClient() = default;
  std::shared_ptr<Impl> impl_;
  EventHandler events_;
  std::function<void()> closed_;
  std::string version_;
};

}  // namespace ovrin::testrt
