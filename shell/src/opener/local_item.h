// Which paths a page may have shown in the file manager: an absolute path on this machine's own
// file system that exists, the same rule on Linux and on Windows. Everything else is refused
// before any file system call: on Windows a UNC name (\\host\share, //host/share,
// \\?\UNC\...), a device or verbatim name (\\.\..., \\?\...), a shell namespace name (shell:...,
// ::{CLSID}), a drive letter mapped to a share, or a drive-relative one would make Explorer, or the existence check itself, open
// another machine's share (sending the user's network credentials) or a shell folder.
#pragma once

#include <optional>
#include <string>

namespace ovrin::opener {

// The reason a path is refused, as the page gets it ("path is not absolute: reports/x.log"),
// or no value when it may be revealed.
std::optional<std::string> localItemRefusal(const std::string& path);

}  // namespace ovrin::opener
