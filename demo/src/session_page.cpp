/*
 * Builds a self-contained HTML page that shows a device's name, its uid and the session kind, or
 * says that the device was not found. The display values are settled first, with fallbacks for a
 * missing name, and each passes through htmlEscape as it is placed in the markup.
 */
#include "session_page.h"

namespace ovrin::demo {

std::string htmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // A single pass, so the ampersands written here are not escaped again: "a<b" gives "a&lt;b".
  // Bytes of multi-byte UTF-8 characters match no case and are copied unchanged.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string sessionKindLabel(const std::string& kind) {
  if (kind == "desktop") return "远程桌面";
  if (kind == "files") return "文件";
  if (kind == "terminal") return "终端";
  return "";
}

std::string renderSessionPage(const nlohmann::json* device, const std::string& uid, const std::string& kind) {
  std::string name;
  // The order of the tests matters: a null device stops at the first, a const lookup needs the key
  // to exist, and get throws on a non-string.
  if (device && device->contains("name") && (*device)["name"].is_string()) name = (*device)["name"].get<std::string>();
  if (name.empty()) name = uid.empty() ? "设备" : uid;
  std::string label = sessionKindLabel(kind);
  // "files" becomes "文件 (files)", while a kind without a label, such as "foo", stands alone.
  std::string kindText = label.empty() ? kind : label + " (" + kind + ")";
  std::string status = device ? "演示会话已就绪：真实环境中此处是远程引擎的网页客户端。" : "未找到该设备。";

  std::string html;
  html += "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n";
  html += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  html += "<title>" + htmlEscape(kindText) + " · " + htmlEscape(name) + " — Ovrin 演示会话</title>\n";
  html += "<style>body{font-family:system-ui,sans-serif;margin:0;min-height:100vh;display:flex;"
          "align-items:center;justify-content:center;background:#0f172a;color:#e2e8f0}"
          "main{max-width:28rem;padding:2rem;border:1px solid #334155;border-radius:14px;background:#1e293b}"
          "h1{font-size:1.25rem;margin:0 0 1rem}dl{display:grid;grid-template-columns:auto 1fr;gap:.5rem 1rem;margin:0}"
          "dt{color:#94a3b8}dd{margin:0;font-family:ui-monospace,monospace;word-break:break-all}"
          "p{color:#94a3b8;font-size:.85rem;margin:1.25rem 0 0}</style>\n";
  html += "</head>\n<body>\n<main>\n<h1>Ovrin 演示会话</h1>\n<dl>\n";
  html += "<dt>设备</dt><dd id=\"device-name\">" + htmlEscape(name) + "</dd>\n";
  html += "<dt>uid</dt><dd id=\"device-uid\">" + htmlEscape(uid) + "</dd>\n";
  html += "<dt>会话类型</dt><dd id=\"session-kind\">" + htmlEscape(kindText) + "</dd>\n";
  // The status goes in unescaped because it is one of two fixed texts; one built from input would
  // need htmlEscape.
  html += "</dl>\n<p>" + status + "</p>\n</main>\n</body>\n</html>\n";
  return html;
}

}  // namespace ovrin::demo
