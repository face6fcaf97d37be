#pragma once

#include "driver/run_state.h"

namespace korvan {

// Expands the template into the list of archive names, in ascending byte
// order. Ends the run through FatalError when nothing matches.
void BuildArchiveList(RunState& state, std::string_view archiveTemplate, ArchiveNameNode*& head);

}  // namespace korvan
