#pragma once

#include "driver/run_state.h"

namespace korvan {

// Under /D: removes the marked entries from the archive through the archiver,
// or deletes the archive when every entry is marked. Closes the archive.
void CleanArchive(RunState& state);

}  // namespace korvan
