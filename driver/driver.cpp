// The run: command line, archive list, and each archive in turn through the
// reader, the matching and, under /D, the archive cleanup.
#include "archive/archive_list.h"
#include "archive/zip_reader.h"
#include "cleanup/clean_archive.h"
#include "cleanup/long_names.h"
#include "cleanup/match_entries.h"
#include "cleanup/outcomes.h"
#include "driver/command_line.h"
#include "driver/run_state.h"
#include "platform/cp437.h"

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

namespace {

// The end of a run that went through its archives: the report's end, then
// the summary where it is seen.
[[noreturn]] void EndRun(RunState& state, Outcomes& outcomes, int exitCode) {
  Platform& platform = state.platform;
  outcomes.EndRun(exitCode);
  platform.heap.Release(state.heapMark);
  AnnounceDone(state, "Processing done.");
  state.report.Close();
  if (state.settings.summary || platform.console.ErrorIsTerminal()) {
    for (const std::string& line : SummaryLines(outcomes.Counts())) platform.console.WriteErrorLine(line);
  }
  EndProgram(platform, exitCode);
}

}  // namespace

void RunKorvan(RunState& state) {
  Platform& platform = state.platform;
  state.heapMark = platform.heap.TakeMark();

  RunSettings& s = state.settings;
  ParseCommandLine(state, state.archiveTemplate, state.archiveDirectory, state.targetDirectory, s);
  if (s.longNames) state.report.UseHostConventions();
  // The report's form: the text lines, or JSON Lines in their place.
  TextReportWriter text(state.report);
  JsonReportWriter json(platform, s.longNames);
  if (s.json) state.report.SilenceText();
  Progress progress(platform.console, ProgressThreshold(platform.process));
  Outcomes outcomes(s.json ? static_cast<ReportWriter&>(json) : text, &progress);
  if (s.longNames) {
    const bool inFull = RunLongNameMode(platform, state.report, s, &outcomes);
    EndRun(state, outcomes, inFull ? 0 : 1);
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
    std::string shown;
    AppendNameAsUtf8(shown, state.archiveName.View());
    outcomes.BeginArchive(path.View(), shown);
    OpenArchive(platform, state.report, path, state.archiveFile);
    ReadZipDirectory(platform, state.report, state.entryTable, path, state.archiveFile);
    ArchiveEnd end;
    end.readInFull = state.entryTable.complete;
    end.processedInFull = state.entryTable.complete;
    if (!MatchEntries(platform, state.report, state.entryTable, state.archiveDirectory, state.archiveName,
                      state.targetDirectory, s, &outcomes)) {
      end.processedInFull = false;
    }
    if (s.deleteFromArchive) {
      if (!CleanArchive(platform, state.report, state.entryTable, state.archiveDirectory, state.archiveName,
                        state.archiveFile, s.test)) {
        end.processedInFull = false;
      } else {
        end.cleaned = state.entryTable.markedCount > 0;
      }
    }
    if (!end.processedInFull) allInFull = false;
    outcomes.EndArchive(end);
    if (!s.deleteFromArchive) {
      CheckIo(platform, platform.files.Close(state.archiveFile));
      state.archiveFile = kNoFile;
    }
    state.report.LineEnd();
    state.archiveListHead = node.next;
  }

  EndRun(state, outcomes, allInFull ? 0 : 1);
}

}  // namespace korvan
