// Finding a variable in the environment block, and running a command line as
// a child program while the program's unused memory is given back to DOS.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/platform.h"
#include "text/fixed_text.h"

namespace korvan {

// Called with a stage (0 to 3) and a value while a command runs.
using RunNotify = std::function<void(std::uint8_t stage, std::uint16_t value)>;

// The value of the first environment text whose name equals name after
// upper-casing; "==" gives the program's full path.
WorkText LookUpEnvironment(Platform& platform, std::string_view name);

// Runs the command, through the interpreter that COMSPEC names when
// viaInterpreter is set or the command is empty. 0: the program ran and
// ended; a positive number: the DOS error of the run; -1 to -4: the memory
// could not be given to the child or taken back.
std::int16_t RunCommand(Platform& platform, std::string_view command, bool viaInterpreter,
                        const RunNotify* notify = nullptr);

}  // namespace korvan
