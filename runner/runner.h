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

// Bytes that must stay free on the stack besides a copy of the free list.
inline constexpr std::int32_t kStackMargin = 1000;
// Fewest bytes that a release must give the child.
inline constexpr std::int32_t kMinimumChildMemory = 20000;

// The value of the first environment text whose name equals asked after
// upper-casing; "==" gives the program's full path. A text that does not fit
// in 255 characters is never taken cut: it gives the empty text.
WorkText LookUpEnvironment(Platform& platform, std::string_view asked);

// Runs the command, through the interpreter that COMSPEC names when
// viaInterpreter is set or the command is empty. 0: the program ran and
// ended; a positive number: the DOS error of the run (11 when the program or
// its parameters would have to be cut, which is never run); -1 to -4: the
// memory could not be given to the child or taken back.
std::int16_t RunCommand(Platform& platform, std::string_view command, bool viaInterpreter,
                        const RunNotify* notify = nullptr);

// The free-list start rounded down to a paragraph, with offset 0: the base
// plus offset / 16 paragraphs, or the heap end for an empty list.
DosAddress FreeListParagraph(const DosMemory& memory);
// The linear address of a minus that of b.
std::int32_t PointerDistance(DosAddress a, DosAddress b);
// Asks DOS to give the program block this many paragraphs; on failure size
// receives the largest that DOS could grant.
bool ResizeProgramBlock(DosMemory& memory, std::uint16_t& size);

}  // namespace korvan
