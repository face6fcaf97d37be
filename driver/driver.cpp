// The run: command line, archive list, and each archive in turn through the
// reader, the matching and, under /D, the archive cleanup.
#include "archive/archive_list.h"
#include "archive/zip_reader.h"
#include "cleanup/clean_archive.h"
#include "cleanup/match_entries.h"
#include "driver/command_line.h"
#include "driver/run_state.h"

namespace korvan {

void FatalError(RunState& state, std::string_view message) {
  WorkText text(message);
  state.report.WriteChar('\a');
  state.report.Write("\r\n");
  state.report.Write(text);
  state.report.Write("\r\n");
  state.report.LineEnd();
  EndProgram(state.platform, 1);
}

void AnnounceDone(RunState& state, std::string_view message) {
  WorkText text(message);
  state.report.Write("\r\n");
  state.report.Write(text);
  state.report.Write("\r\n");
  state.report.LineEnd();
  Console& console = state.platform.console;
  console.Sound(560);
  console.Delay(50);
  console.NoSound();
}

void RunKorvan(RunState& state) {
  Platform& platform = state.platform;
  state.heapMark = platform.heap.TakeMark();

  RunSettings& s = state.settings;
  ParseCommandLine(state, state.archiveTemplate, state.archiveDirectory, state.targetDirectory, s);

  BuildArchiveList(state, state.archiveTemplate, state.archiveListHead);

  platform.console.ClearScreen();

  // Exit code 0 tells a script that every archive was read whole, every
  // entry compared and, under /D, every archive cleaned.
  bool allInFull = true;
  while (state.archiveListHead != nullptr) {
    const ArchiveNameNode& node = *state.archiveListHead;
    state.report.LineEnd();
    state.entryCount = 0;
    state.entryTable.complete = false;
    state.archiveName = node.name.View();

    FullPathText path(state.archiveDirectory);
    path.Append(state.archiveName);
    OpenArchive(state, path, state.archiveFile);
    ReadZipDirectory(state, path, state.archiveFile);
    if (!state.entryTable.complete) allInFull = false;
    MatchEntries(state, state.entryTable, state.targetDirectory, s.verify, s.test, s.force, s.deleteFromArchive);
    if (s.deleteFromArchive) {
      if (!CleanArchive(state)) allInFull = false;
    } else {
      CheckIo(platform, platform.files.Close(state.archiveFile));
      state.archiveFile = kNoFile;
    }
    state.report.LineEnd();
    state.archiveListHead = node.next;
  }

  platform.heap.Release(state.heapMark);
  AnnounceDone(state, "Processing done.");
  state.report.Close();
  EndProgram(platform, allInFull ? 0 : 1);
}

}  // namespace korvan
