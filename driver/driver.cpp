// The run: command line, archive list, and each archive in turn through the
// reader, the matching and, under /D, the archive cleanup.
#include <string>

#include "archive/archive_list.h"
#include "archive/zip_reader.h"
#include "cleanup/clean_archive.h"
#include "cleanup/long_names.h"
#include "cleanup/match_entries.h"
#include "driver/command_line.h"
#include "driver/run_state.h"

namespace korvan {
namespace {

// The options that compare a file's contents in place of its time, and the
// archives each takes.
struct ContentOption {
  std::string_view option;
  std::string_view archives;
};
constexpr ContentOption kContentOptions[] = {{"--crc", "ZIP archives"}};

// After a run in which files of their entry's size differed in time alone,
// a line on standard error says why they stayed and what compares them
// otherwise; the report itself is unchanged.
void TellOfTimesAlone(Platform& platform, const TimeTally& tally, const RunSettings& s) {
  if (tally.files == 0 || s.force) return;
  const bool one = tally.files == 1;
  std::string line = "korvan: " + std::to_string(tally.files) +
                     (one ? " file has its entry's size" : " files have their entries' sizes") + " but another time (" +
                     std::to_string(tally.oneHourOff) +
                     " exactly one hour off, as an extraction in another time zone or season leaves " +
                     (one ? "it" : "them") + "); to compare contents instead:";
  for (std::size_t i = 0; i < std::size(kContentOptions); ++i) {
    line += i == 0 ? " " : " or ";
    if (!s.longNames) line += "-l ";
    line += std::string(kContentOptions[i].option) + " (" + std::string(kContentOptions[i].archives) + ")";
  }
  platform.console.WriteErrorLine(line);
}

}  // namespace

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
  TimeTally timeTally;
  s.timeTally = &timeTally;
  if (s.longNames) {
    state.report.UseHostConventions();
    const bool inFull = RunLongNameMode(platform, state.report, s);
    platform.heap.Release(state.heapMark);
    AnnounceDone(state, "Processing done.");
    state.report.Close();
    TellOfTimesAlone(platform, timeTally, s);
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
  TellOfTimesAlone(platform, timeTally, s);
  EndProgram(platform, allInFull ? 0 : 1);
}

}  // namespace korvan
