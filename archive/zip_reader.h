#pragma once

#include "driver/run_state.h"

namespace korvan {

// Opens the archive for reading and writing; ends the run through FatalError
// when it cannot.
void OpenArchive(RunState& state, std::string_view path, FileHandle& archiveFile);

// Loads the archive's central directory into the entry table.
void ReadZipDirectory(RunState& state, std::string_view path, FileHandle archiveFile);

}  // namespace korvan
