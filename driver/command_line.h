#pragma once

#include "driver/run_state.h"

namespace korvan {

inline constexpr std::string_view kBanner = "KORVAN 1.0 -- ZIP archive cleanup";

// Reads the template and the options into the run state. Shows the usage
// screen, and so ends the run, when there is no argument or argument 1 asks
// for help.
void ParseCommandLine(RunState& state, PathText& archiveTemplate, PathText& archiveDirectory,
                      PathText& targetDirectory, bool& verify, bool& force, bool& test,
                      bool& deleteFromArchive);

[[noreturn]] void ShowUsage(RunState& state);

}  // namespace korvan
