// The URL opener: hands addresses to the desktop's default handler and shows files in the
// desktop's file manager. GIO on Linux (gtk/opener.cpp), the Windows shell on Windows
// (win/opener.cpp), no toolkit: the command dispatcher calls it after the permission check
// (and, for URLs, after the URL scope check). Both check the path to reveal with
// opener/local_item.h first.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ovrin::opener {

// Called once when the request has been handed over: no value on success, else the reason.
// Runs on the thread-default main context of the caller (the main thread for the dispatcher).
using Done = std::function<void(std::optional<std::string> error)>;

// Opens url with the default handler registered for its scheme (browser, mail client,
// telephony application). Never goes through a shell command line.
void openUrl(const std::string& url, Done done);

// Shows the item at the absolute path selected in its folder through the file manager's
// org.freedesktop.FileManager1 D-Bus interface; opens the folder itself when no file manager
// answers there.
void revealItemInDir(const std::string& path, Done done);

// The link interception script, run at document start in every page of the console window.
std::string_view linkInterceptionScript();

}  // namespace ovrin::opener
