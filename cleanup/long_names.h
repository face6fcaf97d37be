// Long-name mode: each entry's whole name, as a path beneath the archive's
// directory, against the file of that exact name; then the directories that
// the archive names, deepest first; under /D the archive cleaned through the
// archiver, told to match whole names.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/byte_source.h"
#include "archive/zip_layout.h"
#include "cleanup/match_entries.h"
#include "cleanup/outcomes.h"
#include "platform/host_files.h"
#include "platform/host_tree.h"
#include "platform/platform.h"
#include "report/report.h"
#include "runner/archiver_protocol.h"
#include "text/cp437.h"

namespace korvan {

// The archives that the run has still to read, by device and inode, each as
// often as a path names it.
class ArchivesStillToRead {
 public:
  void Add(const FileIdentity& id) { ++count_[{id.device, id.inode}]; }
  void Remove(const FileIdentity& id);
  bool Contains(const FileIdentity& id) const { return count_.count({id.device, id.inode}) != 0; }

 private:
  std::map<std::pair<std::uint64_t, std::uint64_t>, int> count_;
};

// The archive at hand, by host path.
struct LongNameArchive {
  std::string path;       // as the template expansion gave it
  std::string directory;  // its directory part with its separator, empty for the current directory
  std::string name;       // after the last separator
  FileIdentity identity;  // of the file that was read
  // The archives after this one: none of them is a file to delete or mark
  // for this one, as the run still compares their own entries.
  const ArchivesStillToRead* stillToRead = nullptr;
};

// The parts of a host path: the directory with its separator and the name,
// after the last of the host's separators.
LongNameArchive LongNameArchiveOf(std::string_view path, std::string_view separators = "/");

// The host file names that an entry's name stands for, each once, of those
// that can name a path beneath the archive's directory: its bytes (as UTF-8
// when the entry is flagged so); for an unflagged name that is not UTF-8
// also its code page 437 reading; for one made on FAT or HPFS (madeBy 0 or
// 6) the bytes unzip writes (OemToIsoForm); for UTF-8 its composed form, as
// bsdtar writes it; and of each, with backslashes as "/", the path unzip and
// bsdtar make of it. A directory entry's closing "/" (or, for one made on
// DOS or Windows, "\") is dropped first. Whichever of them exist on disk: a
// name that more than one does is no one file's.
std::vector<std::string> EntryNameSpellings(std::string_view rawName, std::uint16_t flags, std::uint8_t madeBy = 3);

// Writes the name filled with blanks to 12 columns of a terminal (a wide
// character takes two, a combining mark none); the line stays open.
void WriteLongNameColumn(Report& report, std::string_view rawName);

// The file agrees in time when its modification time in whole seconds
// equals one of the recorded times, or its time on the DOS two-second grid
// (rounded down or up) equals the entry's DOS date and time, read as local
// time.
bool TimeAgrees(HostTree& tree, const LayoutEntry& entry, const std::int64_t* recorded, std::size_t recordedCount,
                const FileIdentity& file);

struct LongNameMarks {
  std::vector<bool> marked;  // one flag per entry of the layout
  std::uint64_t count = 0;
  // The files compared with the marked entries, in their order, by host
  // path: what the archiver checks once more before the entries go.
  std::vector<MarkedFile> files;
  // Under -t, which marks nothing: the entries that the real run would mark
  // (one flag per entry of the layout), how many, and whether it would ask
  // before each (-v).
  std::vector<bool> wouldMark;
  std::uint64_t wouldCount = 0;
  bool wouldAsk = false;
};

// Compares each entry (directory entries but for their directories) with its
// file beneath base, and deletes the file or marks the entry as the options
// direct; then, in directory cleanup, removes the directories the archive
// names that are now empty, deepest first. False when a file to be deleted
// stayed (it changed, or the host refused), or a file could not be read for
// its comparison. Each outcome is told to told, where given.
bool MatchLongNames(Platform& platform, Report& report, HostTree& tree, BaseDirectory& base, const ZipLayout& layout,
                    ByteSource& source, const LongNameArchive& archive, const RunSettings& settings,
                    LongNameMarks& marks, Outcomes* told = nullptr);

// Under /D: the marked entries leave the archive through the archiver, or
// the archive goes whole when its layout is complete and every file entry is
// marked (its empty directory entries keep no husk). The list is erased only
// while it is the file written, and the archive's time is given back while
// it was the file read when the archiver was to run. toTrash (--trash): the
// archive deleted whole goes to the trash, and before the archiver runs its
// former version is put there (FormerArchiveInTrash). False when marked
// entries stay in the archive, or the list does.
bool CleanLongNameArchive(Platform& platform, Report& report, HostFiles& files, BaseDirectory& base,
                          const ZipLayout& layout, const LongNameMarks& marks, const LongNameArchive& archive,
                          bool test, bool toTrash = false);

// The archiver's command line for whole names: "Pkzip -d -w ARCHIVE @LIST",
// each path with every byte outside the printable ASCII, and "%", written as
// "%" and two hex digits, so that the interpreter passes it on as one word.
std::string WholeNameArchiverCommand(std::string_view archivePath, std::string_view responsePath);
std::string EscapePathWord(std::string_view path);

}  // namespace korvan
