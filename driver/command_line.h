#pragma once

#include "driver/run_state.h"

namespace korvan {

inline constexpr std::string_view kBanner = "KORVAN 1.0 -- ZIP archive cleanup";

// Reads the template and the options into the run state. Shows the usage
// screen, and so ends the run, when there is no template or the command line
// asks for help; ends the run with exit code 1 on an option it does not know,
// and through FatalError when the template is an option word ("/D"), before
// anything is searched.
void ParseCommandLine(RunState& state, PathText& archiveTemplate, PathText& archiveDirectory, PathText& targetDirectory,
                      RunSettings& settings);

// The usage screen alone.
[[noreturn]] void ShowUsage(RunState& state);

// The usage screen followed by the host's conventions.
[[noreturn]] void ShowHelp(RunState& state);

}  // namespace korvan
