// The run: command line, archive list, and each archive in turn through the
// reader, the matching and, under /D, the archive cleanup.
#include "archive/archive_list.h"
#include "archive/zip_reader.h"
#include "cleanup/clean_archive.h"
#include "cleanup/long_names.h"
#include "cleanup/match_entries.h"
#include "driver/command_line.h"
#include "driver/run_state.h"

namespace korvan {

void AnnounceDone(RunState& state, std::string_view message) {
  WorkText text(message);
  state.report.LineEnd();
  state.report.Write(text);
  state.report.LineEnd();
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
  if (s.longNames) {
    state.report.UseHostConventions();
    const bool inFull = RunLongNameMode(platform, state.report, s);
    platform.heap.Release(state.heapMark);
    AnnounceDone(state, "Processing done.");
    state.report.Close();
    EndProgram(platform, inFull ? 0 : 1);
  }

  BuildArchiveList(platform, state.report, state.archiveTemplate, state.archiveListHead);

  platform.console.ClearScreen();

  // Exit code 0 tells a script that every archive was read whole, every
  // entry compared and, under /D, every archive cleaned.
  bool allInFull = true;
  while (state.archiveListHead != nullptr) {
    const ArchiveNameNode& node = *state.archiveListHead;
    state.report.LineEnd();
    state.entryTable.entryCount = 0;
    state.entryTable.complete = false;
    state.archiveName = node.name.View();

    const FullPathText path = ArchivePath(state.archiveDirectory, state.archiveName);
    OpenArchive(platform, state.report, path, state.archiveFile);
    ReadZipDirectory(platform, state.report, state.entryTable, path, state.archiveFile);
    if (!state.entryTable.complete) allInFull = false;
    if (!MatchEntries(platform, state.report, state.entryTable, state.archiveDirectory, state.archiveName,
                      state.targetDirectory, s)) {
      allInFull = false;
    }
    if (s.deleteFromArchive) {
      if (!CleanArchive(platform, state.report, state.entryTable, state.archiveDirectory, state.archiveName,
                        state.archiveFile, s.test)) {
        allInFull = false;
      }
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
