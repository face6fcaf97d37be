#pragma once

#include "driver/run_state.h"

namespace korvan {

// Compares each entry with the file of its name in the target directory and
// deletes the file or marks the entry as the options direct.
void MatchEntries(RunState& state, EntryTable& entryTable, std::string_view targetDirectory, bool verify,
                  bool test, bool force, bool deleteFromArchive);

// Erases the file, then writes the message and a line end. A failed erase
// stops the run before anything is written.
void DeleteAndReport(RunState& state, std::string_view path, std::string_view message);

}  // namespace korvan
