// The arguments of a program of its own (the archiver stand-in), as its
// main is given them. platform/posix and platform/windows define it.
#pragma once

#include <string>
#include <vector>

namespace korvan {

// The program's arguments after its name, in UTF-8.
std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace korvan
