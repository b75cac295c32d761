#include "backend.h"

#include "session_page.h"
#include "url.h"

#include <strings.h>

#include <chrono>
#include <thread>

namespace ovrin::demo {

namespace {

using nlohmann::json;

// Texts the console shows as they stand.
constexpr const char kBadCredentials[] = "邮箱或密码错误";
constexpr const char kNotSignedIn[] = "未登录或登录已失效，请重新登录";
constexpr const char kBadRequest[] = "请求格式错误";
constexpr const char kOriginRefused[] = "来源不被允许";
constexpr const char kNoSuchDevice[] = "设备不存在";
constexpr const char kNoSuchEndpoint[] = "接口不存在";
constexpr const char kMethodNotAllowed[] = "不支持的请求方法";
constexpr const char kBadKind[] = "不支持的会话类型";
constexpr const char kDeviceOffline[] = "设备不在线，无法发起远程会话";
constexpr const char kRemoteNotAllowed[] = "该设备不支持远程停用";
constexpr const char kInjected[] = "演示故障：服务暂不可用";
constexpr const char kTooManySignIns[] = "登录尝试过于频繁，请稍后再试";

// Where an injected 3xx points: a sign-in page as a single-sign-on gateway in front of a back
// end sends it, HTML with a 200, which a client that follows redirects would take for an answer.
constexpr const char kGatewaySignInPath[] = "/sso/login";
constexpr const char kGatewaySignInPage[] =
    "<!doctype html><html lang=\"zh-CN\"><meta charset=\"utf-8\"><title>统一身份认证</title>"
    "<form method=\"post\"><label>账号 <input name=\"user\"></label><button>登录</button></form></html>\n";

// dump throws on a string that is not valid UTF-8, so any text put into an answer must be UTF-8.
Response jsonAnswer(int status, const json& body) {
  Response r;
  r.status = status;
  r.contentType = "application/json; charset=utf-8";
  r.body = body.dump();
  return r;
}

Response ok(const json& data) { return jsonAnswer(200, {{"success", true}, {"data", data}}); }

Response fail(int status, const std::string& message) {
  return jsonAnswer(status, {{"success", false}, {"message", message}});
}

bool asciiEqualsIgnoreCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// The key of an e-mail address's sign-in tries: ASCII letters in lower case, and at most 320
// bytes (the longest address mail allows), so that the table of tries stays small whatever a
// client sends; longer ones share the key of their first 320 bytes.
std::string triesKey(const std::string& email) {
  std::string key = email.substr(0, 320);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

// Marks the paths that injected delays and failures apply to; the session page and "/" stay
// outside. The slash in the prefix matters: "/om" and "/om/seats" match, "/omx" does not.
bool isApiPath(const std::string& rawPath) {
  return rawPath.rfind("/om/", 0) == 0 || rawPath == "/om" || rawPath.rfind("/portal/", 0) == 0;
}

}  // namespace

// Unlike a request's map, this list may hold a name twice; the first match wins.
std::optional<std::string> Response::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (asciiEqualsIgnoreCase(key, name)) return value;
  }
  return std::nullopt;
}

bool isLoopbackAddress(const std::string& address) {
  return address.rfind("127.", 0) == 0 || address == "::1" || address.rfind("::ffff:127.", 0) == 0;
}

Backend::Backend(Fleet fleet, CorsPolicy cors, FaultSet faults, std::string selfOrigin, TokenSigner tokens,
                 SignInLimiter::Rate signInsPerAddress, SignInLimiter::Rate signInsPerEmail)
    : cors_(std::move(cors)),
      selfOrigin_(std::move(selfOrigin)),
      tokens_(std::move(tokens)),
      signIns_(signInsPerAddress, signInsPerEmail),
      fleet_(std::move(fleet)),
      faults_(std::move(faults)) {}

Response Backend::handle(const Request& request) {
  Target target = splitTarget(request.target);
  std::optional<std::string> origin = request.field("Origin");

  // The control endpoint is for the test suites and people at this machine, never for a page:
  // no CORS headers, and any request that carries an Origin is refused.
  if (target.rawPath.rfind("/__demo/", 0) == 0) return control(request, target.rawPath);

  if (request.method == "OPTIONS") {
    auto requestMethod = request.field("Access-Control-Request-Method");
    if (!requestMethod) {
      Response r;
      r.status = 204;
      r.headers.emplace_back("Allow", "GET, POST, OPTIONS");
      return r;
    }
    Preflight decision = cors_.preflight(origin, *requestMethod, request.field("Access-Control-Request-Headers").value_or(""));
    Response r;
    r.headers.emplace_back("Vary", "Origin");
    if (!decision.allowed) {
      if (origin && !cors_.acceptsOrigin(origin)) refusedOrigin(*origin);
      r.status = 403;
      return r;
    }
    r.status = 204;
    r.headers.emplace_back("Access-Control-Allow-Origin", *origin);
    r.headers.emplace_back("Access-Control-Allow-Methods", kAllowMethods);
    r.headers.emplace_back("Access-Control-Allow-Headers", kAllowHeaders);
    r.headers.emplace_back("Access-Control-Max-Age", kPreflightMaxAge);
    return r;
  }

  // A page of any other origin gets nothing done here, not even a sign-in by form post.
  if (!cors_.acceptsOrigin(origin)) {
    refusedOrigin(*origin);
    Response r = fail(403, kOriginRefused);
    r.headers.emplace_back("Vary", "Origin");
    return r;
  }

  Response r;
  if (isApiPath(target.rawPath)) {
    std::optional<InjectedFailure> injected;
    int delayMs = 0;
    {
      std::lock_guard lock(mutex_);
      injected = faults_.failureFor(target.rawPath);
      delayMs = faults_.delayMs;
    }
    if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    if (injected) {
      r = injected->withEnvelope ? fail(injected->code, kInjected) : Response{injected->code, {}, "", ""};
      if (r.status >= 300 && r.status <= 399 && r.status != 304) r.headers.emplace_back("Location", kGatewaySignInPath);
      // Not kept by the browser: a permanent redirect would otherwise outlive the fault.
      r.headers.emplace_back("Cache-Control", "no-store");
    } else {
      r = route(request, target.rawPath, target.query);
    }
  } else {
    r = route(request, target.rawPath, target.query);
  }
  r.headers.emplace_back("Vary", "Origin");
  if (auto allow = cors_.allowOriginFor(origin)) r.headers.emplace_back("Access-Control-Allow-Origin", *allow);
  return r;
}

void Backend::refusedOrigin(const std::string& origin) {
  if (!refusedSink_) return;
  if (auto line = refused_.note(origin)) refusedSink_(*line);
}

Response Backend::route(const Request& request, const std::string& rawPath,
                        const std::map<std::string, std::string>& query) {
  const std::string& method = request.method;
  if (rawPath == "/portal/login") {
    return method == "POST" ? login(request) : fail(405, kMethodNotAllowed);
  }

  if (rawPath == "/remote-session" || rawPath == "/remote-session/") {
    if (method != "GET") return fail(405, kMethodNotAllowed);
    auto get = [&](const char* key) {
      auto it = query.find(key);
      return it == query.end() ? std::string() : it->second;
    };
    std::string uid = get("uid"), kind = get("kind");
    Response r;
    {
      std::lock_guard lock(mutex_);
      r.body = renderSessionPage(fleet_.find(uid), uid, kind);
    }
    r.contentType = "text/html; charset=utf-8";
    r.headers.emplace_back("Content-Security-Policy", kSessionPagePolicy);
    r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    r.headers.emplace_back("Referrer-Policy", "no-referrer");
    return r;
  }

  if (rawPath == kGatewaySignInPath) {
    if (method != "GET" && method != "POST") return fail(405, kMethodNotAllowed);
    Response r;
    r.body = kGatewaySignInPage;
    r.contentType = "text/html; charset=utf-8";
    r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    return r;
  }

  if (rawPath == "/") return ok({{"service", "ovrin-demo"}});

  std::vector<std::string> segments = pathSegments(rawPath);
  if (segments.empty() || segments[0] != "om") return fail(404, kNoSuchEndpoint);

  auto token = bearerToken(request.field("Authorization").value_or(""));
  if (!token || !tokens_.valid(*token)) return fail(401, kNotSignedIn);

  if (segments.size() == 2) {
    const std::string& what = segments[1];
    if (what != "devices" && what != "seats" && what != "sessions") return fail(404, kNoSuchEndpoint);
    if (method != "GET") return fail(405, kMethodNotAllowed);
    std::lock_guard lock(mutex_);
    if (what == "devices") return ok(fleet_.devices());
    if (what == "seats") return ok(fleet_.seats().toJson());
    return ok(fleet_.sessions());
  }
  if (segments.size() == 4 && segments[1] == "devices" && (segments[3] == "session" || segments[3] == "remote")) {
    if (method != "POST") return fail(405, kMethodNotAllowed);
    return deviceAction(request, segments[2], segments[3]);
  }
  return fail(404, kNoSuchEndpoint);
}

Response Backend::login(const Request& request) {
  json body = json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("email") || !body["email"].is_string() || !body.contains("password") ||
      !body["password"].is_string()) {
    return fail(400, kBadRequest);
  }
  const Account& account = fleet_.account();  // the account never changes after start-up
  // E-mail addresses are compared without regard to ASCII case; the password exactly as sent.
  bool emailMatches = asciiEqualsIgnoreCase(body["email"].get<std::string>(), account.email);
  // Tries are counted before the hash is derived, which is what they cost: per address, and per
  // e-mail address (without regard to ASCII case) whether or not it has an account, so that
  // when a 429 comes does not tell which e-mail addresses have one.
  std::string emailKey = triesKey(body["email"].get<std::string>());
  if (auto wait = signIns_.take(request.remoteAddress, emailKey, std::chrono::steady_clock::now())) {
    Response r = fail(429, kTooManySignIns);
    r.headers.emplace_back("Retry-After", std::to_string(*wait));
    return r;
  }
  // The hash is derived even for an unknown e-mail, so the answer time does not tell which part was wrong.
  bool passwordMatches = verifyPassword(account.password, body["password"].get<std::string>());
  if (!emailMatches || !passwordMatches) {
    signIns_.failed(request.remoteAddress, emailKey);
    return fail(401, kBadCredentials);
  }
  signIns_.giveBack(request.remoteAddress, emailKey, std::chrono::steady_clock::now());
  return ok({{"access_token", tokens_.issue()}, {"account", account.record}});
}

// route passes only "session" or "remote" as the action; whatever is not "session" is handled as
// the remote switch. The body is checked before the device is looked up, so a bad body gives 400
// even for an unknown uid.
Response Backend::deviceAction(const Request& request, const std::string& uid, const std::string& action) {
  json body = json::parse(request.body, nullptr, false);
  if (!body.is_object()) return fail(400, kBadRequest);

  if (action == "session") {
    if (!body.contains("kind") || !body["kind"].is_string()) return fail(400, kBadRequest);
    std::string kind = body["kind"].get<std::string>();
    // An empty label is the sign of an unsupported kind, so sessionKindLabel decides which kinds
    // are accepted.
    if (sessionKindLabel(kind).empty()) return fail(400, kBadKind);
    std::lock_guard lock(mutex_);
    const json* device = fleet_.find(uid);
    if (!device) return fail(404, kNoSuchDevice);
    if (!isOnline(*device)) return fail(409, kDeviceOffline);
    // Both values are encoded because they become parts of a query string, which route reads back
    // as uid and kind.
    return ok({{"url", selfOrigin_ + "/remote-session?uid=" + encodeQueryValue(uid) + "&kind=" + encodeQueryValue(kind)}});
  }

  if (!body.contains("enabled") || !body["enabled"].is_boolean()) return fail(400, kBadRequest);
  bool enabled = body["enabled"].get<bool>();
  std::lock_guard lock(mutex_);
  // The lookup, the permission check and the change happen in one call under one lock, so no other
  // request can come between them.
  switch (fleet_.setRemoteEnabled(uid, enabled)) {
    case RemoteChange::NotFound: return fail(404, kNoSuchDevice);
    case RemoteChange::NotAllowed: return fail(403, kRemoteNotAllowed);
    case RemoteChange::Changed: break;
  }
  return ok({{"uid", uid}, {"remote_enabled", enabled}});
}

Response Backend::control(const Request& request, const std::string& rawPath) {
  if (request.field("Origin") || !isLoopbackAddress(request.remoteAddress)) return fail(403, kOriginRefused);
  if (rawPath != "/__demo/faults") return fail(404, kNoSuchEndpoint);
  std::lock_guard lock(mutex_);
  if (request.method == "GET") return ok(faults_.toJson());
  if (request.method != "POST") return fail(405, kMethodNotAllowed);
  json body = json::parse(request.body, nullptr, false);
  FaultParse parsed = faultsFromJson(body);
  if (!parsed.faults) return fail(400, parsed.error);
  faults_ = *parsed.faults;
  return ok(faults_.toJson());
}

}  // namespace ovrin::demo
