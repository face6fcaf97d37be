#include "cleanup/clean_archive.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_list.h"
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

enum class ResponseList { kLinesWritten, kNoLines, kNameTaken };

// The response file, made new, with one line for each marked entry in table
// order. kNameTaken: a file of its name, in any case, is there already (the
// user's own, perhaps), and is left as it is.
ResponseList WriteResponseFile(Platform& platform, const EntryTable& table, std::string_view responsePath) {
  DosFiles& files = platform.files;
  FileHandle rsp = kNoFile;
  const DosError created = files.CreateNew(responsePath, rsp);
  if (created == dos_error::kFileExists) return ResponseList::kNameTaken;
  CheckIo(platform, created);
  bool linesWritten = false;
  for (std::uint16_t i = 0; i < table.entryCount; ++i) {
    const ArchiveEntry& entry = table.slots[i];
    if (!entry.marked) continue;
    WorkText line(entry.name);
    line.Append("\r\n");
    CheckIo(platform, files.WriteBytes(rsp, line));
    linesWritten = true;
  }
  CheckIo(platform, files.Close(rsp));
  return linesWritten ? ResponseList::kLinesWritten : ResponseList::kNoLines;
}

// The archive's path still names the file that was read: the same device
// and inode, size and modification time.
bool StillTheArchiveRead(Platform& platform, const EntryTable& table, std::string_view archivePath) {
  FileIdentity now;
  return table.archiveIdentified && platform.files.Identify(archivePath, now) == dos_error::kNone &&
         now == table.archive;
}

// Runs the archiver over the response file; true when it ran and ended with
// exit status 0. interrupted is set when the keyboard's interrupt ended it.
bool RunArchiver(Platform& platform, Report& report, std::string_view archivePath, std::string_view responsePath,
                 const FileIdentity& archiveRead, bool& interrupted) {
  WorkText command(kArchiverName);
  command.Append(" -d ");
  command.Append(archivePath);
  command.Append(" @");
  command.Append(responsePath);
  command.Append(" >NUL");
  // The interpreter would take a program of the archiver's name in the
  // current directory, which an extracted archive may have put there, for
  // the archiver: it is not run then.
  const std::string planted = platform.process.ProgramInCurrentDirectory(kArchiverName);
  if (!planted.empty()) {
    WritePlantedArchiver(report, planted);
    return false;
  }
  bool runnerSucceeded = false;
  if (StaysOneArgument(archivePath) && StaysOneArgument(responsePath)) {
    ArchiveIdentityForChild identity(platform.process, archiveRead);
    report.Flush();
    runnerSucceeded = RunCommand(platform, command, true, nullptr) == 0;
    interrupted = platform.process.LastRunInterrupted();
  }
  const bool archiverSucceeded = platform.process.ExitStatus() == 0;
  return runnerSucceeded && archiverSucceeded;
}

// The archive gets back the date and time it had before the archiver ran.
// A stamp that could not be read is not written: the archive keeps what the
// archiver gave it rather than a made-up date.
void RestoreTimeStamp(Platform& platform, std::string_view archivePath, std::optional<DosDateTime> saved) {
  DosFiles& files = platform.files;
  FileHandle archive = kNoFile;
  CheckIo(platform, files.Open(archivePath, archive));
  if (saved) files.SetFileTime(archive, *saved);  // a failure here goes unnoticed
  CheckIo(platform, files.Close(archive));
}

// True when the archiver removed the marked entries.
bool RemoveMarkedEntries(Platform& platform, Report& report, const EntryTable& table, std::string_view archiveDirectory,
                         std::string_view archiveName, std::string_view archivePath, std::optional<DosDateTime> saved) {
  const FullPathText responsePath = ResponseFilePath(archiveDirectory);
  if (SameDosName(responsePath, archivePath)) {
    // Writing the list would overwrite the archive itself.
    report.LineEnd();
    WriteNameColumn(report, archiveName);
    report.Write(" -- ZIPing ");
    report.LineEnd();
    return false;
  }

  const ResponseList list = WriteResponseFile(platform, table, responsePath);
  if (list == ResponseList::kNameTaken) {
    report.LineEnd();
    WriteNameColumn(report, archiveName);
    report.Write(" -- ZIPing ");
    report.Write(kListExistsLine);
    report.LineEnd();
    return false;
  }
  FileIdentity listed;
  const bool listIdentified = platform.files.Identify(responsePath, listed) == dos_error::kNone;

  bool succeeded = false;
  bool interrupted = false;
  bool archiveUnchanged = true;
  if (list == ResponseList::kLinesWritten) {
    report.LineEnd();
    WriteNameColumn(report, archiveName);
    report.Write(" -- ZIPing ");
    archiveUnchanged = StillTheArchiveRead(platform, table, archivePath);
    if (archiveUnchanged) {
      succeeded = RunArchiver(platform, report, archivePath, responsePath, table.archive, interrupted);
    } else {
      report.Write(kArchiveChangedLine);
    }
  }
  if (succeeded) report.Write(" done.");
  // Another file now at the archive's path keeps its own time.
  if (archiveUnchanged) RestoreTimeStamp(platform, archivePath, saved);
  // The list is erased only while it is the one written here.
  if (!listIdentified || !DeleteUnchangedAndReport(platform, report, responsePath, listed, "")) {
    report.LineEnd();
    succeeded = false;
  }
  // The user stopped the archiver, and with it the whole run: this archive
  // is tidied up, and no later one is touched.
  if (interrupted) EndInterrupted(report);
  return succeeded;
}

// Two marked entries of one name (from different directories of the
// archive) were both compared with one file: the directory holds a copy of
// at most one of them. The matching marks no second entry for one file; this
// holds even where a host gives every file the same identity.
bool MarkedNamesRepeat(const EntryTable& table) {
  std::vector<std::string> names;
  names.reserve(table.markedCount);
  for (std::uint16_t i = 0; i < table.entryCount; ++i) {
    const ArchiveEntry& e = table.slots[i];
    if (e.marked) names.push_back(DosUpper(e.name));
  }
  std::sort(names.begin(), names.end());
  return std::adjacent_find(names.begin(), names.end()) != names.end();
}

}  // namespace

void WriteNothingMarked(Report& report, bool test) {
  report.LineEnd();
  report.Write(test ? "Test specified -- ZIP file not changed" : "No matching files in ZIP to delete");
  report.LineEnd();
}

void WritePlantedArchiver(Report& report, std::string_view planted) {
  report.Write(" -- Not run: ");
  report.WriteName(planted);
  report.Write(" in current directory");
}

FullPathText ResponseFilePath(std::string_view archiveDirectory) {
  FullPathText path(archiveDirectory);
  path.Append(kResponseFileName);
  return path;
}

bool CleanArchive(Platform& platform, Report& report, const EntryTable& table, std::string_view archiveDirectory,
                  std::string_view archiveName, FileHandle& archiveFile, bool test) {
  DosDateTime stamp;
  std::optional<DosDateTime> saved;
  if (platform.files.GetFileTime(archiveFile, stamp) == dos_error::kNone) saved = stamp;
  CheckIo(platform, platform.files.Close(archiveFile));
  archiveFile = kNoFile;

  const FullPathText archivePath = ArchivePath(archiveDirectory, archiveName);

  if (table.markedCount == 0) {
    WriteNothingMarked(report, test);
    return true;
  }
  // Only a table known to hold every entry of the archive, each with a file
  // of its own, shows that every file of the archive is present.
  if (table.markedCount == table.entryCount && table.complete && !MarkedNamesRepeat(table)) {
    report.LineEnd();
    // Only the very file that was read and compared.
    if (table.archiveIdentified &&
        DeleteUnchangedAndReport(platform, report, archivePath, table.archive, kAllMatchDeletedLine)) {
      return true;
    }
    report.Write(kAllMatchChangedLine);
    report.LineEnd();
    return false;
  }
  return RemoveMarkedEntries(platform, report, table, archiveDirectory, archiveName, archivePath, saved);
}

}  // namespace korvan
