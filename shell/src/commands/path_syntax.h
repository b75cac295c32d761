// The system's path syntax that the path commands work on as text (nothing is read from disk):
// path_syntax_posix.cpp and path_syntax_win.cpp each give it for their system.
#pragma once

#include <string>

namespace ovrin::commands {

// Whether c separates the components of a path: '/', and on Windows '\' as well.
bool isSeparator(char c);

// Whether path is a root and nothing more: "/"; on Windows "\", "C:\" and the like.
bool isRoot(const std::string& path);

}  // namespace ovrin::commands
