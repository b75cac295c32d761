/*
 * Picks advice by failure code and puts it before the technical line; an empty result from
 * startupAdvice is how withAdvice knows to return that line unchanged.
 */
#include "platform/common/startup_advice.h"

namespace ovrin::platform {

std::string startupAdvice(std::uint32_t hr, const ProfileAccess& access) {
  if (hr == kProfileInUse)
    return "另一个控制台窗口已打开，或 WebView2 运行时已更新、需要重新启动控制台：请关闭所有控制台窗口，稍候再启动。";
  if (hr != kAccessDenied && hr != kUnspecified) return {};
  std::string text = "控制台无法使用它的配置文件夹“" + access.folder + "”：请确认当前用户可以写入这个文件夹。";
  // Both flags can hold at once; each then adds its own sentence after the folder one.
  if (access.elevated)
    text += "控制台正以管理员身份运行：请不要用“以管理员身份运行”，以登录桌面的用户直接启动它。";
  if (access.otherUser)
    text += "控制台正以另一个用户的身份运行，不是登录桌面的用户：请以登录桌面的用户启动它。";
  return text;
}

std::string withAdvice(const std::string& technical, std::uint32_t hr, const ProfileAccess& access) {
  const std::string advice = startupAdvice(hr, access);
  return advice.empty() ? technical : advice + "\n\n" + technical;
}

std::string consoleNotAnsweringText() {
  return "控制台已在运行，但没有响应：请等它恢复响应，或在任务管理器中结束它，然后再启动。";
}

}  // namespace ovrin::platform
