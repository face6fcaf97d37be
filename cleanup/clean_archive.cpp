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

// The response file through the DOS files, by its DOS path. A failure to
// make, write or close it (but for a name taken) stops the run.
class DosListFile final : public ArchiverListFile {
 public:
  DosListFile(Platform& platform, Report& report, std::string_view path)
      : platform_(platform), report_(report), path_(path) {}
  Made CreateNew() override {
    const HostStatus created = platform_.files.CreateNew(path_, file_);
    if (created == dos_error::kFileExists) return Made::kNameTaken;
    CheckIo(platform_, created);
    return Made::kMade;
  }
  bool Write(std::string_view line) override {
    CheckIo(platform_, platform_.files.WriteBytes(file_, line));
    return true;
  }
  bool IdentifyOpen(FileIdentity& identity) override {
    return platform_.files.IdentifyOpen(file_, identity) == dos_error::kNone;
  }
  bool Close() override {
    CheckIo(platform_, platform_.files.Close(file_));
    return true;
  }
  bool IdentifyByName(FileIdentity& identity) override {
    return platform_.files.Identify(path_, identity) == dos_error::kNone;
  }
  bool EraseIfUnchanged(const FileIdentity& identity) override {
    // As for every erase: the report so far stands on standard output first.
    report_.Flush();
    const HostStatus err = platform_.files.EraseIfUnchanged(path_, identity);
    if (err == dos_error::kFileChanged) return false;
    CheckIo(platform_, err);
    return true;
  }

 private:
  Platform& platform_;
  Report& report_;
  std::string_view path_;
  FileHandle file_ = kNoFile;
};

// The lines of the response file: one for each marked entry, in table order.
std::vector<std::string> ResponseLines(const EntryTable& table) {
  std::vector<std::string> lines;
  for (std::uint16_t i = 0; i < table.entryCount; ++i) {
    const ArchiveEntry& entry = table.slots[i];
    if (entry.marked) lines.push_back(std::string(entry.name.View()) + "\r\n");
  }
  return lines;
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

// Runs the archiver over the response file while the archive is still the
// file read.
ArchiverOutcome RunArchiver(Platform& platform, Report& report, const EntryTable& table,
                            std::string_view archiveDirectory, std::string_view archivePath,
                            std::string_view responsePath, bool toTrash) {
  WorkText command(kArchiverName);
  command.Append(" -d ");
  command.Append(archivePath);
  command.Append(" @");
  command.Append(responsePath);
  command.Append(" >NUL");
  const std::vector<MarkedFile> marked = MarkedFilesOf(table, archiveDirectory);
  const ArchiverCall call{command,
                          table.archive,
                          marked,
                          toTrash,
                          platform.hostFiles,
                          [&](FileIdentity& now) {
                            return table.archiveIdentified &&
                                   platform.files.Identify(archivePath, now) == dos_error::kNone;
                          },
                          [&](std::string& hostPath) {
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
  return RunArchiverOverList(platform, report, call);
}

// The archive gets back the date and time it had before the archiver ran.
// A stamp that could not be read is not written: the archive keeps what the
// archiver gave it rather than a made-up date.
void RestoreTimeStamp(Platform& platform, std::string_view archivePath, std::optional<DosDateTime> saved) {
  DosFiles& files = platform.files;
  FileHandle archive = kNoFile;
  CheckIo(platform, files.Open(archivePath, archive));
  if (saved) (void)files.SetFileTime(archive, *saved);  // a failure here goes unnoticed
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

  const std::vector<std::string> lines = ResponseLines(table);
  DosListFile file(platform, report, responsePath);
  std::optional<FileIdentity> listed;
  if (WriteArchiverList(file, lines, listed) == ListWritten::kNameTaken) {
    report.LineEnd();
    WriteNameColumn(report, archiveName);
    report.Write(" -- ZIPing ");
    report.Write(kListExistsLine);
    report.LineEnd();
    return false;
  }

  ArchiverOutcome run;
  if (!lines.empty()) {
    report.LineEnd();
    WriteNameColumn(report, archiveName);
    report.Write(" -- ZIPing ");
    run = RunArchiver(platform, report, table, archiveDirectory, archivePath, responsePath, toTrash);
  }
  return EndArchiverRun(
      report, run, "", [&] { RestoreTimeStamp(platform, archivePath, saved); },
      [&] { return EraseArchiverList(file, listed); });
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

bool StillTheArchiveRead(const FileIdentity& read, const std::function<bool(FileIdentity&)>& identifyNow) {
  FileIdentity now;
  return identifyNow(now) && now == read;
}

ListWritten WriteArchiverList(ArchiverListFile& file, const std::vector<std::string>& lines,
                              std::optional<FileIdentity>& written) {
  written.reset();
  switch (file.CreateNew()) {
    case ArchiverListFile::Made::kMade:
      break;
    case ArchiverListFile::Made::kNameTaken:
      return ListWritten::kNameTaken;
    case ArchiverListFile::Made::kNotMade:
      return ListWritten::kNotMade;
  }
  bool wrote = true;
  for (const std::string& line : lines) {
    wrote = file.Write(line);
    if (!wrote) break;
  }
  FileIdentity open;
  const bool openIdentified = file.IdentifyOpen(open);
  const bool closed = file.Close();
  FileIdentity named;
  if (openIdentified && file.IdentifyByName(named) && named.SameFile(open)) written = named;
  if (!wrote || !closed) return ListWritten::kNotWritten;
  return written ? ListWritten::kWritten : ListWritten::kNotIdentified;
}

bool EraseArchiverList(ArchiverListFile& file, const std::optional<FileIdentity>& written) {
  return written && file.EraseIfUnchanged(*written);
}

ArchiverOutcome RunArchiverOverList(Platform& platform, Report& report, const ArchiverCall& call) {
  ArchiverOutcome outcome;
  outcome.archiveUnchanged = StillTheArchiveRead(call.archive, call.identifyNow);
  if (!outcome.archiveUnchanged) {
    report.Write(kArchiveChangedLine);
    return outcome;
  }
  // The interpreter would take a program of the archiver's name in the
  // current directory, which an extracted archive may have put there, for
  // the archiver: it is not run then.
  const std::string planted = platform.process.ProgramInCurrentDirectory(kArchiverName);
  if (!planted.empty()) {
    WritePlantedArchiver(report, planted);
    return outcome;
  }
  std::string hostPath;
  if (!call.ready(hostPath)) return outcome;
  report.Flush();
  FormerArchiveInTrash former(call.trash, hostPath);
  if (call.toTrash && !former.Keep(report, call.archive)) return outcome;
  const ArchiverOutcome ran = RunArchiverChecked(platform, report, call.command, call.archive, call.marked);
  outcome.succeeded = ran.succeeded;
  outcome.interrupted = ran.interrupted;
  if (outcome.succeeded) former.Commit();
  return outcome;
}

bool EndArchiverRun(Report& report, const ArchiverOutcome& run, std::string_view stopWords,
                    const std::function<void()>& restoreTime, const std::function<bool()>& eraseList) {
  if (run.succeeded) {
    report.Write(" done.");
  } else if (run.interrupted) {
    report.Write(stopWords);
  }
  if (run.archiveUnchanged) restoreTime();
  const bool listErased = eraseList();
  report.LineEnd();
  if (run.interrupted) EndInterrupted(report);
  return run.succeeded && listErased;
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

bool DeleteArchiveWhole(Report& report, const WholeArchiveCall& call) {
  report.LineEnd();
  // As for every erase: the report so far stands on standard output first.
  report.Flush();
  const bool test = !call.testLine.empty();
  auto line = [&](std::string_view words, bool gone) {
    report.Write(words);
    report.LineEnd();
    // Under -t nothing is done, and nothing failed.
    return gone || test;
  };
  // Its files were compared beside the link; the file it leads to lies
  // elsewhere and is not deleted through it.
  if (call.reachedThroughLink && call.reachedThroughLink()) {
    return line("All files in ZIP file match -- ZIP file is a symbolic link, NOT deleted", false);
  }
  if (test) return line(call.testLine, true);
  switch (call.eraseIfUnchanged(call.toTrash)) {
    case WholeErase::kDone:
      return line(call.toTrash ? kAllMatchTrashedLine : kAllMatchDeletedLine, true);
    case WholeErase::kNoTrash:
      return line(kAllMatchNoTrashLine, false);
    case WholeErase::kChanged:
      return line(kAllMatchChangedLine, false);
    case WholeErase::kFailed:
      break;
  }
  return line("All files in ZIP file match -- ZIP file cannot be deleted, NOT deleted", false);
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
    WholeArchiveCall call;
    call.toTrash = toTrash;
    // Only the very file that was read and compared.
    call.eraseIfUnchanged = [&](bool trash) {
      if (!table.archiveIdentified) return WholeErase::kChanged;
      const HostStatus err = trash ? platform.files.TrashIfUnchanged(archivePath, table.archive)
                                   : platform.files.EraseIfUnchanged(archivePath, table.archive);
      if (err == dos_error::kNone) return WholeErase::kDone;
      if (err == dos_error::kFileChanged) return WholeErase::kChanged;
      if (trash && err == dos_error::kNoTrash) return WholeErase::kNoTrash;
      CheckIo(platform, err);
      return WholeErase::kFailed;
    };
    return DeleteArchiveWhole(report, call);
  }
  return RemoveMarkedEntries(platform, report, table, archiveDirectory, archiveName, archivePath, saved, toTrash);
}

}  // namespace korvan
