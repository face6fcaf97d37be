#include "cleanup/clean_archive.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "cleanup/match_entries.h"
#include "platform/dos_names.h"
#include "runner/runner.h"

namespace korvan {
namespace {

// A path that the interpreter would split or redirect at one of its
// characters would hand the archiver other arguments than the two paths.
bool StaysOneArgument(std::string_view path) {
  for (char ch : path) {
    if (static_cast<unsigned char>(ch) <= 32 || ch == '<' || ch == '>' || ch == '|') return false;
  }
  return true;
}

// One line for each marked entry, in table order. True when a line was
// written.
bool WriteResponseFile(RunState& state, std::string_view responsePath) {
  DosFiles& files = state.platform.files;
  FileHandle rsp = kNoFile;
  CheckIo(state.platform, files.Create(responsePath, rsp));
  bool linesWritten = false;
  for (std::uint16_t i = 0; i < state.entryCount; ++i) {
    const ArchiveEntry& entry = state.entryTable.slots[i];
    if (!entry.marked) continue;
    WorkText line(entry.name);
    line.Append("\r\n");
    CheckIo(state.platform, files.WriteBytes(rsp, line));
    linesWritten = true;
  }
  CheckIo(state.platform, files.Close(rsp));
  return linesWritten;
}

// Runs the archiver over the response file; true when it ran and ended with
// exit status 0.
bool RunArchiver(RunState& state, std::string_view archivePath, std::string_view responsePath) {
  WorkText command("Pkzip -d ");
  command.Append(archivePath);
  command.Append(" @");
  command.Append(responsePath);
  command.Append(" >NUL");
  bool runnerSucceeded = false;
  if (StaysOneArgument(archivePath) && StaysOneArgument(responsePath)) {
    runnerSucceeded = RunCommand(state.platform, command, true, nullptr) == 0;
  }
  const bool archiverSucceeded = state.platform.process.ExitStatus() == 0;
  return runnerSucceeded && archiverSucceeded;
}

// The archive gets back the date and time it had before the archiver ran.
// A stamp that could not be read is not written: the archive keeps what the
// archiver gave it rather than a made-up date.
void RestoreTimeStamp(RunState& state, std::string_view archivePath, std::optional<DosDateTime> saved) {
  DosFiles& files = state.platform.files;
  FileHandle archive = kNoFile;
  CheckIo(state.platform, files.Open(archivePath, archive));
  if (saved) files.SetFileTime(archive, *saved);  // a failure here goes unnoticed
  CheckIo(state.platform, files.Close(archive));
}

// True when the archiver removed the marked entries.
bool RemoveMarkedEntries(RunState& state, std::string_view archivePath, std::optional<DosDateTime> saved) {
  FullPathText responsePath(state.archiveDirectory);
  responsePath.Append(kResponseFileName);
  if (SameDosName(responsePath, archivePath)) {
    // Writing the list would overwrite the archive itself.
    state.report.LineEnd();
    WriteNameColumn(state, state.archiveName);
    state.report.Write(" -- ZIPing ");
    state.report.LineEnd();
    return false;
  }

  const bool linesWritten = WriteResponseFile(state, responsePath);
  bool succeeded = false;
  if (linesWritten) {
    state.report.LineEnd();
    WriteNameColumn(state, state.archiveName);
    state.report.Write(" -- ZIPing ");
    succeeded = RunArchiver(state, archivePath, responsePath);
  }
  if (succeeded) state.report.Write(" done.");
  RestoreTimeStamp(state, archivePath, saved);
  DeleteAndReport(state, responsePath, "");
  return succeeded;
}

// Two marked entries of one name (from different directories of the
// archive) were both compared with one file: the directory holds a copy of
// at most one of them.
bool MarkedNamesRepeat(const RunState& state) {
  std::vector<std::string> names;
  names.reserve(state.markedCount);
  for (std::uint16_t i = 0; i < state.entryCount; ++i) {
    const ArchiveEntry& e = state.entryTable.slots[i];
    if (e.marked) names.push_back(DosUpper(e.name));
  }
  std::sort(names.begin(), names.end());
  return std::adjacent_find(names.begin(), names.end()) != names.end();
}

}  // namespace

bool CleanArchive(RunState& state) {
  Platform& platform = state.platform;
  DosDateTime stamp;
  std::optional<DosDateTime> saved;
  if (platform.files.GetFileTime(state.archiveFile, stamp) == dos_error::kNone) saved = stamp;
  CheckIo(platform, platform.files.Close(state.archiveFile));
  state.archiveFile = kNoFile;

  FullPathText archivePath(state.archiveDirectory);
  archivePath.Append(state.archiveName);

  if (state.markedCount == 0) {
    state.report.LineEnd();
    state.report.Write(state.settings.test ? "Test specified -- ZIP file not changed"
                                           : "No matching files in ZIP to delete");
    state.report.LineEnd();
    return true;
  }
  // Only a table known to hold every entry of the archive, each with a file
  // of its own, shows that every file of the archive is present.
  if (state.markedCount == state.entryCount && state.entryTable.complete && !MarkedNamesRepeat(state)) {
    state.report.LineEnd();
    DeleteAndReport(state, archivePath, "All files in ZIP file match -- ZIP file is deleted");
    return true;
  }
  return RemoveMarkedEntries(state, archivePath, saved);
}

}  // namespace korvan
