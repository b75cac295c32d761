// The demo back end's request handling, without sockets: one request in, one answer out.
// main.cpp puts the shared HTTP server (shell/tools/http) in front of it; the tests call it directly.
//
// Endpoints (answers in the envelope {success, message, data}):
//   POST /portal/login                   {email, password} -> {access_token, account}; the token
//                                        is good for 12 hours, across restarts (tokens.h); past
//                                        10 wrong tries from one address (then one a second), or
//                                        30 on the account (then two a second): 429 with Retry-After;
//                                        an address whose last sign-in succeeded is not held up by
//                                        the account's count
//   GET  /om/devices | /om/seats | /om/sessions             (Bearer token)
//   POST /om/devices/{uid}/session       {kind}    -> {url} (Bearer token)
//   POST /om/devices/{uid}/remote        {enabled}          (Bearer token)
//   GET  /remote-session?uid=&kind=      the page a session URL leads to
//   GET|POST /__demo/faults              read or replace the fault set (loopback, no Origin)
#pragma once

#include "cors.h"
#include "faults.h"
#include "fleet.h"
#include "sign_in_limit.h"
#include "tokens.h"

#include "http/server.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ovrin::demo {

// The shared server's request, as it arrived. One rule reads its header fields, the server's
// own (Request::field): a name matches in any case, and a field sent in several lines is all
// of them joined with ", ", as HTTP joins the lines of a list field. A list field
// (Access-Control-Request-Headers) so keeps every element it was sent, and a field that holds
// one value (Origin, Authorization) sent twice is not a value any more: such an Origin is
// refused and such a token is not valid, rather than the first or the last line deciding.
using Request = http::Request;

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string contentType;
  std::string body;

  std::optional<std::string> header(const std::string& name) const;
};

class Backend {
 public:
  // selfOrigin is where this process listens ("http://127.0.0.1:PORT"); session URLs point there.
  // tokens signs the tokens of sign-ins and checks those of every "/om" request.
  // signInsPerAddress and signInsPerEmail: how many wrong sign-ins may be tried, and how fast
  // the tries come back (sign_in_limit.h).
  Backend(Fleet fleet, CorsPolicy cors, FaultSet faults, std::string selfOrigin, TokenSigner tokens,
          SignInLimiter::Rate signInsPerAddress = {10, std::chrono::seconds(1)},
          SignInLimiter::Rate signInsPerEmail = {30, std::chrono::milliseconds(500)});

  Response handle(const Request& request);

  // Where the line for a page origin refused for the first time goes (see RefusedOrigins);
  // nowhere until set. Set it before the first request.
  void onRefusedOrigin(std::function<void(const std::string&)> sink) { refusedSink_ = std::move(sink); }

 private:
  Response route(const Request& request, const std::string& rawPath, const std::map<std::string, std::string>& query);
  Response control(const Request& request, const std::string& rawPath);
  Response login(const Request& request);
  Response deviceAction(const Request& request, const std::string& uid, const std::string& action);
  void refusedOrigin(const std::string& origin);

  CorsPolicy cors_;
  RefusedOrigins refused_;
  std::function<void(const std::string&)> refusedSink_;
  std::string selfOrigin_;
  TokenSigner tokens_;
  SignInLimiter signIns_;
  std::mutex mutex_;  // guards fleet_ and faults_
  Fleet fleet_;
  FaultSet faults_;
};

// True for the loopback addresses 127.0.0.0/8 and ::1 (also in their IPv4-mapped form).
bool isLoopbackAddress(const std::string& address);

}  // namespace ovrin::demo
