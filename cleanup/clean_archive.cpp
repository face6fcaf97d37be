#include "cleanup/clean_archive.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_list.h"
#include "cleanup/match_entries.h"
#include "dos/dos_names.h"
#include "platform/host_files.h"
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
// user's own, perhaps), and is left as it is. written gets the identity of
// the file written (its device and inode count), taken from the open file.
ResponseList WriteResponseFile(Platform& platform, const EntryTable& table, std::string_view responsePath,
                               std::optional<FileIdentity>& written) {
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
  FileIdentity open;
  if (files.IdentifyOpen(rsp, open) == dos_error::kNone) written = open;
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

// While it lives, the programs run are told of the marked files, through a
// temporary file of korvan's own, which goes afterwards if it is still the
// one written. Without the host's files (a test's host) nothing is told.
class MarkedFilesForChild {
 public:
  MarkedFilesForChild(Platform& platform, const std::vector<MarkedFile>& marked)
      : process_(platform.process), files_(platform.hostFiles) {
    if (files_ == nullptr) return;
    HostFile file = kNoHostFile;
    std::string error;
    if (!Succeeded(files_->CreateTemporary(file, path_), error)) {
      written_ = false;
      return;
    }
    const std::string text = FormatMarkedFiles(marked);
    HostFileInfo info;
    written_ = Succeeded(files_->Write(file, text.data(), text.size()), error) &&
               Succeeded(files_->StatusOfOpen(file, info), error);
    written_ = Succeeded(files_->Close(file), error) && written_;
    identity_ = info.identity;
    if (written_) process_.SetChildVariable(kMarkedFilesVariable, EscapePath(path_));
  }
  ~MarkedFilesForChild() {
    if (files_ == nullptr || path_.empty()) return;
    process_.SetChildVariable(kMarkedFilesVariable, "");
    HostFileInfo now;
    std::string error;
    if (!written_ || (Succeeded(files_->LinkStatus(path_, now), error) && now.regular && now.identity == identity_)) {
      files_->Remove(path_);
    }
  }
  MarkedFilesForChild(const MarkedFilesForChild&) = delete;
  MarkedFilesForChild& operator=(const MarkedFilesForChild&) = delete;
  bool Written() const { return written_; }

 private:
  Process& process_;
  HostFiles* files_;
  std::string path_;
  FileIdentity identity_;
  bool written_ = true;
};

// The marked entries' files, by their DOS paths, in table order: the order
// of the response file.
std::vector<MarkedFile> MarkedFilesOf(const EntryTable& table, std::string_view directory) {
  std::vector<MarkedFile> marked;
  marked.reserve(table.markedCount);
  for (std::uint16_t i = 0; i < table.entryCount; ++i) {
    const ArchiveEntry& entry = table.slots[i];
    if (!entry.marked) continue;
    FullPathText path(directory);
    path.Append(entry.name);
    marked.push_back({std::string(path.View()), entry.file});
  }
  return marked;
}

// Runs the archiver over the response file; true when it ran and removed
// the entries. interrupted is set when the keyboard's interrupt ended it.
bool RunArchiver(Platform& platform, Report& report, const EntryTable& table, std::string_view archiveDirectory,
                 std::string_view archivePath, std::string_view responsePath, bool toTrash, bool& interrupted) {
  WorkText command(kArchiverName);
  command.Append(" -d ");
  command.Append(archivePath);
  command.Append(" @");
  command.Append(responsePath);
  command.Append(" >NUL");
  const std::vector<MarkedFile> marked = MarkedFilesOf(table, archiveDirectory);
  const ArchiverCall call{command, table.archive, marked, toTrash, platform.hostFiles, [&](std::string& hostPath) {
                            if (!StaysOneArgument(archivePath) || !StaysOneArgument(responsePath)) return false;
                            // Under --trash the archive's former version goes to
                            // the trash first, by the host path of the file read.
                            if (toTrash && platform.hostFiles != nullptr &&
                                !platform.hostFiles->ResolveDosPath(archivePath, hostPath).ok()) {
                              report.Write(kArchiveChangedLine);
                              return false;
                            }
                            return true;
                          }};
  const ArchiverOutcome outcome = RunArchiverOverList(platform, report, call);
  interrupted = outcome.interrupted;
  return outcome.succeeded;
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
                         std::string_view archiveName, std::string_view archivePath, std::optional<DosDateTime> saved,
                         bool toTrash) {
  const FullPathText responsePath = ResponseFilePath(archiveDirectory);
  if (SameDosName(responsePath, archivePath)) {
    // Writing the list would overwrite the archive itself.
    report.LineEnd();
    WriteNameColumn(report, archiveName);
    report.Write(" -- ZIPing ");
    report.LineEnd();
    return false;
  }

  std::optional<FileIdentity> written;
  const ResponseList list = WriteResponseFile(platform, table, responsePath, written);
  if (list == ResponseList::kNameTaken) {
    report.LineEnd();
    WriteNameColumn(report, archiveName);
    report.Write(" -- ZIPing ");
    report.Write(kListExistsLine);
    report.LineEnd();
    return false;
  }
  // The list's identity as it stands after its close (which may still set
  // its time), and only while its name leads to the file written here: a
  // file put at the name in between is never taken for the list.
  FileIdentity listed;
  const bool listIdentified =
      written && platform.files.Identify(responsePath, listed) == dos_error::kNone && listed.SameFile(*written);

  bool succeeded = false;
  bool interrupted = false;
  bool archiveUnchanged = true;
  if (list == ResponseList::kLinesWritten) {
    report.LineEnd();
    WriteNameColumn(report, archiveName);
    report.Write(" -- ZIPing ");
    archiveUnchanged = StillTheArchiveRead(platform, table, archivePath);
    if (archiveUnchanged) {
      succeeded =
          RunArchiver(platform, report, table, archiveDirectory, archivePath, responsePath, toTrash, interrupted);
    } else {
      report.Write(kArchiveChangedLine);
    }
  }
  succeeded = EndArchiverRun(
      report, succeeded, archiveUnchanged, [&] { RestoreTimeStamp(platform, archivePath, saved); },
      [&] {
        if (listIdentified && DeleteUnchangedAndReport(platform, report, responsePath, listed, "")) return true;
        report.LineEnd();
        return false;
      });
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

ArchiverOutcome RunArchiverChecked(Platform& platform, Report& report, std::string_view command,
                                   const FileIdentity& archive, const std::vector<MarkedFile>& marked) {
  ArchiverOutcome outcome;
  MarkedFilesForChild markedFiles(platform, marked);
  if (!markedFiles.Written()) {
    report.Write(" -- Marked files not handed to PKZIP, ZIP file not changed");
    return outcome;
  }
  ArchiveIdentityForChild identity(platform.process, archive);
  const bool ran = RunCommand(platform, command, true, nullptr) == 0;
  outcome.interrupted = platform.process.LastRunInterrupted();
  if (!ran) return outcome;
  switch (platform.process.ExitStatus()) {
    case archiver_exit::kDone:
      outcome.succeeded = true;
      break;
    case archiver_exit::kDoneThenStopped:
      // The entries are gone, and then the user stopped the run: the line
      // says the archive is done, and the run ends after it.
      outcome.succeeded = true;
      outcome.interrupted = true;
      break;
    case archiver_exit::kMarkedFileChanged:
      report.Write(" -- Marked file changed, ZIP file not changed");
      break;
    default:
      break;
  }
  return outcome;
}

ArchiverOutcome RunArchiverOverList(Platform& platform, Report& report, const ArchiverCall& call) {
  // The interpreter would take a program of the archiver's name in the
  // current directory, which an extracted archive may have put there, for
  // the archiver: it is not run then.
  const std::string planted = platform.process.ProgramInCurrentDirectory(kArchiverName);
  if (!planted.empty()) {
    WritePlantedArchiver(report, planted);
    return {};
  }
  std::string hostPath;
  if (!call.ready(hostPath)) return {};
  report.Flush();
  FormerArchiveInTrash former(call.trash, hostPath);
  if (call.toTrash && !former.Keep(report, call.archive)) return {};
  const ArchiverOutcome outcome = RunArchiverChecked(platform, report, call.command, call.archive, call.marked);
  if (outcome.succeeded) former.Commit();
  return outcome;
}

bool EndArchiverRun(Report& report, bool succeeded, bool archiveUnchanged, const std::function<void()>& restoreTime,
                    const std::function<bool()>& eraseList) {
  if (succeeded) report.Write(" done.");
  if (archiveUnchanged) restoreTime();
  const bool listErased = eraseList();
  return succeeded && listErased;
}

FormerArchiveInTrash::~FormerArchiveInTrash() {
  if (linked_ && !committed_) files_->RemoveTrashedCopy(path_, copy_);
}

bool FormerArchiveInTrash::Keep(Report& report, const FileIdentity& read) {
  HostStatus status;
  const HostFiles::Linked linked =
      files_ == nullptr ? HostFiles::Linked::kNoTrash : files_->LinkIntoTrash(path_, read, copy_, status);
  switch (linked) {
    case HostFiles::Linked::kDone:
      linked_ = true;
      return true;
    case HostFiles::Linked::kChanged:
      report.Write(kArchiveChangedLine);
      return false;
    case HostFiles::Linked::kNoTrash:
      report.Write(kNoTrashForArchiveLine);
      return false;
    case HostFiles::Linked::kFailed:
      break;
  }
  report.Write(" -- ZIP file cannot be put in the trash, ZIP file not changed");
  return false;
}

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
                  std::string_view archiveName, FileHandle& archiveFile, bool test, bool toTrash) {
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
    if (toTrash && table.archiveIdentified) {
      report.Flush();
      const DosError err = platform.files.TrashIfUnchanged(archivePath, table.archive);
      if (err == dos_error::kNone) {
        report.Write(kAllMatchTrashedLine);
        report.LineEnd();
        return true;
      }
      if (err == dos_error::kNoTrash) {
        report.Write(kAllMatchNoTrashLine);
        report.LineEnd();
        return false;
      }
      if (err != dos_error::kFileChanged) CheckIo(platform, err);
    } else if (table.archiveIdentified &&
               DeleteUnchangedAndReport(platform, report, archivePath, table.archive, kAllMatchDeletedLine)) {
      return true;
    }
    report.Write(kAllMatchChangedLine);
    report.LineEnd();
    return false;
  }
  return RemoveMarkedEntries(platform, report, table, archiveDirectory, archiveName, archivePath, saved, toTrash);
}

}  // namespace korvan
