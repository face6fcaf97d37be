#pragma once

#include "driver/run_state.h"

namespace korvan {

// Under /D: removes the marked entries from the archive through the archiver,
// or deletes the archive when every entry is marked. Closes the archive.
// False when marked entries stay in the archive: the archiver refused or
// failed, or the cleanup was left undone for safety.
bool CleanArchive(RunState& state);

}  // namespace korvan
