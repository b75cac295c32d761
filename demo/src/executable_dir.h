// Where the running executable lies, for the files that travel with it (the data file), and the
// program's paths as the system takes them. The program keeps every path as UTF-8 text, the
// command line's included, so a folder outside the system's narrow code page (a Chinese user
// name on an English-language Windows) works as any other.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ovrin::demo {

// The path of `name` in the running executable's folder; `name` alone when that folder is unknown.
std::string besideExecutable(const std::string& name);

// The arguments after the program's name, as UTF-8 (on Windows from the wide command line,
// never from the narrow argv, which has "?" for what the code page lacks).
std::vector<std::string> commandLineArguments(int argc, char** argv);

// A UTF-8 path in the form the file streams open without a detour through the code page.
std::filesystem::path systemPath(const std::string& utf8);

}  // namespace ovrin::demo
