// The program-wide run state: one instance for the whole run.
#pragma once

#include "archive/archive_list.h"
#include "archive/entry_table.h"
#include "cleanup/match_entries.h"
#include "platform/platform.h"
#include "report/report.h"
#include "text/fixed_text.h"

namespace korvan {

struct RunState {
  explicit RunState(Platform& p) : platform(p), report(p) {}
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  Platform& platform;  // the host services this run reaches

  FileHandle archiveFile = kNoFile;
  PathText archiveTemplate;
  std::string hostTemplate;  // in DOS mode the template as the host gave it
  PathText archiveName;
  PathText archiveDirectory;
  PathText targetDirectory;
  Heap::Mark heapMark = 0;
  EntryTable entryTable;
  ArchiveNameNode* archiveListHead = nullptr;
  RunSettings settings;
  Report report;
};

// Writes the message between line ends and plays the closing tone.
void AnnounceDone(RunState& state, std::string_view message);

// The whole run, from the command line to the end of the program.
[[noreturn]] void RunKorvan(RunState& state);

}  // namespace korvan
