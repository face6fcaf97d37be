#pragma once

#include <string_view>

#include "driver/run_state.h"

namespace korvan {

// Expands the template into the list of archive names, in ascending byte
// order. Ends the run through FatalError when nothing matches.
void BuildArchiveList(RunState& state, std::string_view archiveTemplate, ArchiveNameNode*& head);

// The order of the list: byte by byte, each byte unsigned, over the length of
// the shorter name; when they agree that far, the shorter name comes first.
bool NameLess(std::string_view a, std::string_view b);

}  // namespace korvan
