// What a start-up failure tells the user to do, beside the failure's own line. The web-view
// runtime reports a profile in use by another runtime (another console window, or one started
// before a runtime update) with ERROR_INVALID_STATE, and a profile folder the process cannot
// use with E_ACCESSDENIED or E_FAIL, the usual cause being a start "as administrator" or with
// another user's credentials. Toolkit-free: the platform finds the facts and shows the text.
#pragma once

#include <cstdint>
#include <string>

namespace ovrin::platform {

inline constexpr std::uint32_t kProfileInUse = 0x8007139F;  // HRESULT_FROM_WIN32(ERROR_INVALID_STATE)
inline constexpr std::uint32_t kAccessDenied = 0x80070005;  // E_ACCESSDENIED
inline constexpr std::uint32_t kUnspecified = 0x80004005;   // E_FAIL

// The process as far as the profile folder is concerned.
struct ProfileAccess {
  std::string folder;      // the web view's profile folder, as the user's file manager shows it
  bool elevated = false;   // the process runs with administrator rights
  bool otherUser = false;  // the process runs as another user than the desktop's
};

// The advice for a failure with code hr from creating the web view's environment or its
// controller; empty where there is nothing the user can do beyond reading the code.
std::string startupAdvice(std::uint32_t hr, const ProfileAccess& access);

// The failure's text for the user: the advice first (what to do), then the technical line.
std::string withAdvice(const std::string& technical, std::uint32_t hr, const ProfileAccess& access);

// A second start that reached the user's running console but got no answer from it.
std::string consoleNotAnsweringText();

}  // namespace ovrin::platform
