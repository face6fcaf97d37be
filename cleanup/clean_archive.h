// Archive cleanup: the entries that the matching marked leave the archive.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/entry_table.h"
#include "platform/file_identity.h"
#include "platform/host_files.h"
#include "platform/platform.h"
#include "report/report.h"
#include "runner/archiver_protocol.h"
#include "text/fixed_text.h"

namespace korvan {

// The archive cleanup's list of entries to remove, for the archiver, in the
// archive directory.
inline constexpr std::string_view kResponseFileName = "ZipFile.Rsp";

// The archiver's name as the interpreter looks it up.
inline constexpr std::string_view kArchiverName = "Pkzip";

// The path of the response file beside the archives of archiveDirectory.
FullPathText ResponseFilePath(std::string_view archiveDirectory);

// The lines of the archive cleanup, in both modes.
inline constexpr std::string_view kAllMatchDeletedLine = "All files in ZIP file match -- ZIP file is deleted";
inline constexpr std::string_view kAllMatchChangedLine =
    "All files in ZIP file match -- ZIP file has changed, NOT deleted";
inline constexpr std::string_view kListExistsLine = " -- ZipFile.Rsp exists, ZIP file not changed";
inline constexpr std::string_view kArchiveChangedLine = " -- ZIP file has changed, not cleaned";
// Under --trash: the archive deleted whole went to the trash, or stays; the
// archive to be rewritten stays when no trash takes its former version.
inline constexpr std::string_view kAllMatchTrashedLine = "All files in ZIP file match -- ZIP file moved to trash";
inline constexpr std::string_view kAllMatchNoTrashLine =
    "All files in ZIP file match -- no trash can take the ZIP file, NOT deleted";
inline constexpr std::string_view kNoTrashForArchiveLine = " -- No trash can take the ZIP file, ZIP file not changed";

// The line that nothing was marked: under /T, that the archive is not
// changed.
void WriteNothingMarked(Report& report, bool test);
// The archiver is not run: a program of its name stands in the current
// directory (the line stays open).
void WritePlantedArchiver(Report& report, std::string_view planted);

// While it lives, the programs run are told which archive file korvan
// read: the archiver refuses any other.
class ArchiveIdentityForChild {
 public:
  ArchiveIdentityForChild(Process& process, const FileIdentity& identity) : process_(process) {
    process_.SetChildVariable(kArchiveIdentityVariable, FormatFileIdentity(identity));
  }
  ~ArchiveIdentityForChild() { process_.SetChildVariable(kArchiveIdentityVariable, ""); }
  ArchiveIdentityForChild(const ArchiveIdentityForChild&) = delete;
  ArchiveIdentityForChild& operator=(const ArchiveIdentityForChild&) = delete;

 private:
  Process& process_;
};

// What a run of the archiver came to.
struct ArchiverOutcome {
  // It ran and removed the entries: the archive is changed.
  bool succeeded = false;
  // The user stopped it, and with it the whole run (after it changed the
  // archive, or before).
  bool interrupted = false;
  // The archive was the file read when the archiver was to run: its time is
  // given back afterwards.
  bool archiveUnchanged = true;
};

// The archive's path still leads to the file that was read: the same device
// and inode, size and modification time, as the mode's look at the path
// (identifyNow: false when it cannot tell) finds it.
bool StillTheArchiveRead(const FileIdentity& read, const std::function<bool(FileIdentity&)>& identifyNow);

// The file that the archiver's list is written through: each mode's own
// (the DOS files by DOS path, the host's files by host path).
class ArchiverListFile {
 public:
  enum class Made { kMade, kNameTaken, kNotMade };
  // Makes the list new, never over a file of its name.
  virtual Made CreateNew() = 0;
  virtual bool Write(std::string_view line) = 0;
  virtual bool IdentifyOpen(FileIdentity& identity) = 0;
  virtual bool Close() = 0;
  // After the close: the file its name leads to now.
  virtual bool IdentifyByName(FileIdentity& identity) = 0;
  // Erases the file of its name while it is the one of that identity.
  virtual bool EraseIfUnchanged(const FileIdentity& identity) = 0;

 protected:
  ~ArchiverListFile() = default;
};

enum class ListWritten { kWritten, kNameTaken, kNotMade, kNotWritten, kNotIdentified };

// The archiver's list, in both modes: made new exclusively (a file of its
// name is left as it is: kNameTaken), one line for each marked entry (the
// mode's lines, each with its line end). written gets the identity of the
// file written, taken from the open file, as it stands after the close
// (which may still set its time), and only while the name leads to that
// very file: a file put at the name in between is never taken for the list.
ListWritten WriteArchiverList(ArchiverListFile& file, const std::vector<std::string>& lines,
                              std::optional<FileIdentity>& written);

// Erases the list afterwards, only while it is the one written (a list that
// could not be identified as written is never erased). True when it is gone.
bool EraseArchiverList(ArchiverListFile& file, const std::optional<FileIdentity>& written);

// Runs the archiver's command line through the interpreter, telling it the
// archive korvan read and the marked files, so that it replaces the archive
// only while each of those files is still the one compared (the DOS paths
// of a DOS run, the host paths of a whole-name run). Writes on the line what
// kept the archive as it was, where korvan can tell: a marked file changed,
// or the marked files could not be handed over (then nothing is run). The
// report is to be flushed before.
ArchiverOutcome RunArchiverChecked(Platform& platform, Report& report, std::string_view command,
                                   const FileIdentity& archive, const std::vector<MarkedFile>& marked);

// One run of the archiver over the list, the same in both modes. Each mode
// supplies what differs: its look at the archive's path (identifyNow), its
// command line, and its own checks of that line (ready: false, with the
// line's words written, when it is not to be run; it gives the archive's
// host path, for --trash).
struct ArchiverCall {
  std::string_view command;
  const FileIdentity& archive;
  const std::vector<MarkedFile>& marked;
  bool toTrash = false;
  HostFiles* trash = nullptr;  // the host files that keep the former archive
  std::function<bool(FileIdentity&)> identifyNow;
  std::function<bool(std::string& hostPath)> ready;
};

// The archive must still be the file read (else the line says it changed);
// a program of the archiver's name in the current directory is refused; the
// mode's checks are made; the report goes out; under --trash the archive's
// former version is kept in the trash; then the archiver runs with the
// archive's identity passed on. The trashed copy stays only when the
// archiver replaced the archive.
ArchiverOutcome RunArchiverOverList(Platform& platform, Report& report, const ArchiverCall& call);

// After the archiver's run (or its refusal), in both modes: " done." when it
// removed the entries, or where the user stopped it before, the mode's
// words for a stop (stopWords); the archive's time restored (restoreTime)
// whenever the archive was the file read when the archiver was to run, so
// that another file now at its path keeps its own; then the list erased
// (eraseList) only while it is the one written, and the line ends. A stop
// by the user then ends the run: the archive is tidied up, and no later one
// is touched. True when the archiver succeeded and the list is gone.
bool EndArchiverRun(Report& report, const ArchiverOutcome& run, std::string_view stopWords,
                    const std::function<void()>& restoreTime, const std::function<bool()>& eraseList);

// Under /D with --trash: the archive's former version, the very file that
// was read, put into the host's trash before the archiver runs (a hard
// link: the archiver's replace stays one step, and what it replaces stays
// in the trash). Unless the archiver's change is committed, the copy is
// taken out of the trash again when this goes, but only while the archive's
// path still leads to that very file: its former version is never lost.
class FormerArchiveInTrash {
 public:
  FormerArchiveInTrash(HostFiles* files, std::string hostPath) : files_(files), path_(std::move(hostPath)) {}
  ~FormerArchiveInTrash();
  FormerArchiveInTrash(const FormerArchiveInTrash&) = delete;
  FormerArchiveInTrash& operator=(const FormerArchiveInTrash&) = delete;
  // Puts it there while it is the file read; false, with the line's words
  // written, when it cannot be: the archive is then not to be changed.
  bool Keep(Report& report, const FileIdentity& read);
  // The archiver replaced the archive: the copy stays in the trash.
  void Commit() { committed_ = true; }

 private:
  HostFiles* files_;
  std::string path_;
  HostFiles::TrashedCopy copy_;
  bool linked_ = false;
  bool committed_ = false;
};

// What the erase of an archive deleted whole came to, as the mode's host
// call tells it.
enum class WholeErase {
  kDone,     // erased (under --trash, in the trash)
  kChanged,  // its path leads to no file, or not to the file read: it stays
  kNoTrash,  // under --trash: no trash on its own file system can take it
  kFailed,   // the host refused: it stays
};

// The archive deleted whole, every entry of it marked: one action for both
// modes. Each mode supplies what differs.
struct WholeArchiveCall {
  bool toTrash = false;
  // The mode's view of the archive's path: erases the archive there (under
  // toTrash, moves it to the trash) only while it is the file read, acting
  // on the very file it checked. DOS mode's DOS files by its DOS path, whose
  // failure ends the run there as every DOS erase does; long-name mode's
  // host tree by its name in its directory.
  std::function<WholeErase(bool toTrash)> eraseIfUnchanged;
  // Long-name mode: the archive's name in its directory is a symbolic link
  // to the file read. Its view follows no link, so the erase would find no
  // archive there: the line says why instead, and neither the link nor what
  // it leads to goes. DOS mode's view sees a link as the file it leads to,
  // and its erase takes the link alone: it supplies none.
  std::function<bool()> reachedThroughLink;
  // Long-name mode under -t: the line that tells what the real run would
  // do, written in place of the erase. Empty: the erase is made.
  std::string_view testLine;
};

// A new line, the report so far sent on, then the archive erased or moved
// to the trash through the mode's call; its line tells the outcome. True
// when the archive is gone (or, under the test line, would go).
bool DeleteArchiveWhole(Report& report, const WholeArchiveCall& call);

// Under /D: removes the marked entries from the archive archiveName in
// archiveDirectory through the archiver, or deletes the archive when every
// entry is marked. Closes the archive file, which the reader left open, and
// sets it to kNoFile. test: the run is under /T, which marks nothing; the
// line that nothing changes says so. False when marked entries stay in the
// archive: the archiver refused or failed, or the cleanup was left undone
// for safety. toTrash (--trash): the archive deleted whole goes to the
// trash, and before the archiver runs its former version is put there.
bool CleanArchive(Platform& platform, Report& report, const EntryTable& table, std::string_view archiveDirectory,
                  std::string_view archiveName, FileHandle& archiveFile, bool test, bool toTrash = false);

}  // namespace korvan
