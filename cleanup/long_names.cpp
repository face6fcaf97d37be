#include "cleanup/long_names.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "archive/entry_times.h"
#include "archive/libarchive_source.h"
#include "cleanup/archive_run.h"
#include "cleanup/clean_archive.h"
#include "cleanup/content_match.h"
#include "runner/runner.h"
#include "text/cp437.h"
#include "text/crc32.h"
#include "text/entry_path.h"
#include "text/unicode_names.h"

namespace korvan {
namespace {

constexpr std::size_t kNameColumns = 12;
constexpr std::uint16_t kFlagUtf8 = 1u << 11;
// The file type of a symbolic link in a Unix mode's bits 12 to 15.
constexpr std::uint8_t kUnixSymbolicLink = 10;
// The longest command line that the interpreter takes.
constexpr std::size_t kLongestCommand = 255;

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Sends everything reported so far on before an action.
void FlushReport(Platform& platform) { CheckIo(platform, platform.console.Flush()); }

// The user stopped the run: the open line says so, and the run ends.
constexpr std::string_view kInterruptedLine = " -- interrupted";

[[noreturn]] void EndLongNameRunInterrupted(Report& report) {
  report.Write(kInterruptedLine);
  EndInterrupted(report);
}

// A question of long-name mode: a key other than Y or N asks again; after a
// no the line is left to the caller's outcome, which says what was decided.
bool AskLongNames(Platform& platform, Report& report, std::string_view question) {
  Question prompt{question, OtherKeys::kAskAgain, "", kInterruptedLine};
  prompt.lineLeftOpen = true;
  return Ask(platform, report, prompt);
}

// The directory prefixes of a path: "a/b/c" gives "a" and "a/b".
template <typename F>
void ForEachPrefix(std::string_view path, F f) {
  for (std::size_t at = path.find('/'); at != std::string_view::npos; at = path.find('/', at + 1))
    f(path.substr(0, at));
}

std::string_view WithoutClosingSlash(std::string_view name) {
  if (!name.empty() && name.back() == '/') name.remove_suffix(1);
  return name;
}

// Made on DOS or Windows (FAT, HPFS, NTFS, VFAT), where a name holds no
// backslash but as a separator: a name that ends in one is a directory's.
bool MadeOnDos(std::uint8_t madeBy) { return madeBy == 0 || madeBy == 6 || madeBy == 11 || madeBy == 14; }

bool IsDirectoryEntry(std::string_view raw, std::uint8_t madeBy) {
  return !raw.empty() && (raw.back() == '/' || (raw.back() == '\\' && MadeOnDos(madeBy)));
}

// The name with its backslashes as "/": the path whose directories
// extractors create (no spelling keeps a backslash).
std::string PathOfName(std::string_view raw) {
  std::string path(raw);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// The directories that an archive names, by the raw bytes of their path,
// each with the spellings it may have on disk.
using DirectorySpellings = std::map<std::string, std::vector<std::string>>;

// Adds the directories of a path (and the path itself, for a directory
// entry), each with the spellings given for the whole path cut to as many
// components. Backslashes count as separators, as extractors make them.
void AddDirectories(DirectorySpellings& dirs, std::string_view rawName, const std::vector<std::string>& spellings,
                    std::uint8_t madeBy = 3) {
  const bool directoryEntry = IsDirectoryEntry(rawName, madeBy);
  const std::string path = PathOfName(rawName);
  const std::string_view raw = WithoutClosingSlash(path);
  if (spellings.empty()) return;
  auto add = [&](std::string_view rawPrefix) {
    std::vector<std::string>& forms = dirs[std::string(rawPrefix)];
    if (!forms.empty()) return;
    const auto components = std::count(rawPrefix.begin(), rawPrefix.end(), '/');
    for (const std::string& spelling : spellings) {
      // A spelling's prefix of as many components as the raw prefix; none
      // from a spelling of fewer components.
      if (std::count(spelling.begin(), spelling.end(), '/') < components) continue;
      std::size_t at = 0;
      for (std::int64_t c = 0; c <= components && at != std::string::npos; ++c) {
        at = spelling.find('/', c == 0 ? 0 : at + 1);
      }
      std::string prefix = at == std::string::npos ? spelling : spelling.substr(0, at);
      if (std::find(forms.begin(), forms.end(), prefix) == forms.end()) forms.push_back(prefix);
    }
  };
  ForEachPrefix(raw, add);
  if (directoryEntry) add(raw);
}

void RemoveDirectories(Platform& platform, Report& report, Outcomes& outcomes, BaseDirectory& base,
                       const std::string& directory, const DirectorySpellings& dirs, const RunSettings& settings) {
  std::vector<const DirectorySpellings::value_type*> order;
  order.reserve(dirs.size());
  for (const auto& d : dirs) order.push_back(&d);
  auto depth = [](const std::string& s) { return std::count(s.begin(), s.end(), '/'); };
  std::stable_sort(order.begin(), order.end(), [&](auto* a, auto* b) { return depth(a->first) > depth(b->first); });

  for (const auto* d : order) {
    WriteLongNameColumn(report, d->first);
    EntryOutcome outcome;
    outcome.directory = true;
    outcome.entry = d->first;
    auto tell = [&](Action action, KeptReason reason, std::string_view text) {
      outcome.action = action;
      outcome.reason = reason;
      outcome.text = text;
      outcomes.Entry(outcome);
    };
    const std::string* found = nullptr;
    std::size_t existing = 0;
    bool unreadable = false;
    for (const std::string& form : d->second) {
      NodeInfo info;
      const TreeStatus status = base.Lookup(form, info);
      if (status == TreeStatus::kFailed) unreadable = true;
      if (status == TreeStatus::kOk && info.kind == NodeKind::kDirectory) {
        ++existing;
        found = &form;
      }
    }
    if (unreadable) {
      // The directory it lies in tells nothing of it.
      tell(Action::kKept, KeptReason::kDirectoryUnreadable, " -- Directory cannot be read -- directory NOT removed");
      continue;
    }
    if (existing != 1) {
      tell(Action::kKept, KeptReason::kNotFound, " -- Directory not found");
      continue;
    }
    outcome.pathBase = directory;
    outcome.path = *found;
    if (settings.test) {
      tell(Action::kKept, KeptReason::kTest, " -- Directory found, but NOT removed");
      continue;
    }
    if (settings.verify) {
      // No question for a directory that still holds something.
      std::vector<std::string> held;
      if (platform.tree != nullptr && platform.tree->ListDirectory(directory + *found, held) == TreeStatus::kOk &&
          !held.empty()) {
        tell(Action::kKept, KeptReason::kNotEmpty, " -- Directory not empty");
        continue;
      }
      if (!AskLongNames(platform, report, " -- Remove directory?  (Y or N) ")) {
        tell(Action::kKept, KeptReason::kDeclined, " -- Directory NOT removed");
        continue;
      }
    }
    FlushReport(platform);
    switch (base.RemoveDirectory(*found)) {
      case TreeStatus::kOk:
        tell(Action::kDeleted, KeptReason::kNone, " -- Directory removed");
        break;
      case TreeStatus::kNotEmpty:
        tell(Action::kKept, KeptReason::kNotEmpty, " -- Directory not empty");
        break;
      case TreeStatus::kNotFound:
        tell(Action::kKept, KeptReason::kNotFound, " -- Directory not found");
        break;
      default:
        tell(Action::kKept, KeptReason::kCannotDelete, " -- Directory NOT removed");
        break;
    }
  }
}

// How an entry of one kind of archive is compared with the file found for
// it: what each source of entries supplies to the one ladder below.
class EntryComparison {
 public:
  virtual Difference Compare(std::size_t index, const std::string& spelling, const FileIdentity& file) = 0;
  // A symbolic-link entry against the target of the link found for it.
  virtual Difference CompareLink(std::size_t index, std::string_view target) = 0;

 protected:
  ~EntryComparison() = default;
};

// What the ladder knows of an entry, whatever archive it came from.
struct LadderEntry {
  std::size_t index = 0;
  std::string_view shown;              // its name as the report writes it
  std::vector<std::string> spellings;  // the host paths it may have
  bool symbolicLink = false;           // its file is a symbolic link
  // Another entry of the archive has the very same name: the archiver's
  // list, which names entries, cannot remove this one alone.
  bool nameShared = false;
  // The set of hard links it belongs to (the index of one of them): the
  // entries of a set share one file. One of its own when none.
  std::size_t linkSet = static_cast<std::size_t>(-1);
  std::size_t LinkSet() const { return linkSet == static_cast<std::size_t>(-1) ? index : linkSet; }
};

// A file that the run removed (under -t, would remove) for an entry: the
// entry's set of hard links, and the path it was removed by.
struct RemovedFor {
  std::size_t linkSet = 0;
  std::string path;
};

struct MatchContext {
  Platform& platform;
  Report& report;
  HostTree& tree;
  BaseDirectory& base;
  EntryComparison& comparison;
  const LongNameArchive& archive;
  const RunSettings& settings;
  LongNameMarks& marks;
  Outcomes& outcomes;
  // The files that stand for a marked entry: one file, one entry. Under -t,
  // those that the real run would delete or mark.
  FilesStoodFor markedFiles;
  // False once a file to be deleted stayed, or a file could not be compared.
  bool allDone = true;
  // The outcome of the entry at hand, filled in as the ladder goes.
  EntryOutcome now{};
  FileIdentity nowFile{};
  // Whether the file found for the entry at hand may be written by its owner.
  bool nowWritable = true;
  // Outside /D: the files removed so far, by device and inode. One file
  // stands for one entry, or for the entries of one set of hard links.
  std::map<std::pair<std::uint64_t, std::uint64_t>, RemovedFor> removed{};
};

// A ZIP entry: the size, then the CRC-32 (--crc, --content) or the
// recorded times.
class ZipComparison final : public EntryComparison {
 public:
  ZipComparison(HostTree& tree, BaseDirectory& base, const ZipLayout& layout, EntryTimeReader& times,
                const RunSettings& settings)
      : tree_(tree), base_(base), layout_(layout), times_(times), settings_(settings) {}
  Difference Compare(std::size_t index, const std::string& spelling, const FileIdentity& file) override {
    const LayoutEntry& entry = layout_.entries[index];
    if (file.size != entry.uncompressedSize) return Difference::kSize;
    if (settings_.crc) {
      std::uint32_t crc = 0;
      const TreeStatus status = FileCrc32(base_, spelling, file, crc);
      if (status == TreeStatus::kFailed) return Difference::kUnreadable;
      if (status != TreeStatus::kOk) return Difference::kChanged;
      return crc == entry.crc ? Difference::kNone : Difference::kCrc;
    }
    const EntryTimes recorded = times_.Read(entry);
    if (TimeAgrees(tree_, entry, recorded.seconds, recorded.count, file)) return Difference::kNone;
    if (TimeTally* tally = settings_.timeTally) {
      ++tally->files;
      FileIdentity earlier = file, later = file;
      earlier.modifiedSeconds -= 3600;
      later.modifiedSeconds += 3600;
      if (TimeAgrees(tree_, entry, recorded.seconds, recorded.count, earlier) ||
          TimeAgrees(tree_, entry, recorded.seconds, recorded.count, later)) {
        ++tally->oneHourOff;
      }
    }
    return Difference::kTime;
  }

  // A link stored as an entry (Info-ZIP's -y) holds its target as its data:
  // the target agrees in size and CRC-32.
  Difference CompareLink(std::size_t index, std::string_view target) override {
    const LayoutEntry& entry = layout_.entries[index];
    const bool same =
        target.size() == entry.uncompressedSize && Crc32Update(0, target.data(), target.size()) == entry.crc;
    return same ? Difference::kNone : Difference::kLink;
  }

 private:
  HostTree& tree_;
  BaseDirectory& base_;
  const ZipLayout& layout_;
  EntryTimeReader& times_;
  const RunSettings& settings_;
};

// The entry at hand's line ends with its outcome.
void Tell(MatchContext& context, Action action, KeptReason reason, std::string_view text) {
  context.now.action = action;
  context.now.reason = reason;
  context.now.text = text;
  context.outcomes.Entry(context.now);
}

// Erases the file (under --trash, moves it to the trash) while it is the
// one compared. A file that changed, that the host refuses to erase (no
// permission, an immutable file, a directory that takes no change), or that
// no trash on its own file system can take, stays with a line that says
// so, and the run goes on.
void Erase(MatchContext& context, const std::string& spelling, const FileIdentity& file) {
  FlushReport(context.platform);
  const bool toTrash = context.settings.trash;
  switch (toTrash ? context.base.TrashIfUnchanged(spelling, file) : context.base.EraseIfUnchanged(spelling, file)) {
    case TreeStatus::kOk:
      if (toTrash) {
        Tell(context, Action::kTrashed, KeptReason::kNone, kTrashedLine);
      } else {
        Tell(context, Action::kDeleted, KeptReason::kNone, kDeletedLine);
      }
      break;
    case TreeStatus::kChanged:
    case TreeStatus::kNotFound:
      context.allDone = false;
      Tell(context, Action::kKept, KeptReason::kChanged, " -- File changed -- file NOT deleted");
      break;
    case TreeStatus::kNoTrash:
      context.allDone = false;
      Tell(context, Action::kKept, KeptReason::kNoTrash, kNoTrashLine);
      break;
    default:
      context.allDone = false;
      Tell(context, Action::kKept, KeptReason::kCannotDelete,
           toTrash ? " -- File cannot be moved to trash -- file NOT deleted"
                   : " -- File cannot be deleted -- file NOT deleted");
      break;
  }
}

// The file found has no owner write bit, by the lookup that found it (a
// link found is never read-only: its own bits are no guard on it). A file
// changed since is left to the erase, which checks it.
bool IsReadOnly(const MatchContext& context) { return !context.nowWritable; }

// Erases the symbolic link while it is the one compared, with its target;
// under --trash the link itself goes to the trash, where the user can
// restore it as it was.
void EraseLink(MatchContext& context, const std::string& spelling, const FileIdentity& link, std::string_view target) {
  FlushReport(context.platform);
  const bool toTrash = context.settings.trash;
  switch (toTrash ? context.base.TrashLinkIfUnchanged(spelling, link, target)
                  : context.base.EraseLinkIfUnchanged(spelling, link, target)) {
    case TreeStatus::kOk:
      if (toTrash) {
        Tell(context, Action::kTrashed, KeptReason::kNone, " -- Link moved to trash");
      } else {
        Tell(context, Action::kDeleted, KeptReason::kNone, " -- Link deleted");
      }
      break;
    case TreeStatus::kChanged:
    case TreeStatus::kNotFound:
      context.allDone = false;
      Tell(context, Action::kKept, KeptReason::kChanged, " -- Link changed -- link NOT deleted");
      break;
    case TreeStatus::kNoTrash:
      context.allDone = false;
      Tell(context, Action::kKept, KeptReason::kNoTrash, " -- No trash can take it -- link NOT deleted");
      break;
    default:
      context.allDone = false;
      Tell(context, Action::kKept, KeptReason::kCannotDelete,
           toTrash ? " -- Link cannot be moved to trash -- link NOT deleted"
                   : " -- Link cannot be deleted -- link NOT deleted");
      break;
  }
}

void Mark(MatchContext& context, std::size_t index, const std::string& spelling, const FileIdentity& file,
          std::string_view message) {
  FlushReport(context.platform);
  context.marks.marked[index] = true;
  ++context.marks.count;
  context.marks.files.push_back({context.archive.directory + spelling, file});
  context.markedFiles.Add(file);
  Tell(context, Action::kMarked, KeptReason::kNone, message);
}

enum class Found { kOne, kNone, kUnreadable };
// The line of an entry whose file lies in a directory that cannot be read.
constexpr std::string_view kDirectoryUnreadableLine = " -- Directory cannot be read -- file NOT deleted";

// The one file that an entry's spellings name: a regular file, or for a
// symbolic-link entry a link (where there is none, a regular file: an
// extractor that keeps no links writes the target as a file's bytes). kNone
// when none or more than one is there; kUnreadable when the host could not
// look at a spelling (a directory on the way that cannot be read), for then
// nobody knows which are there. For a link found, target is what it points
// to and isLink is set.
Found FindFile(MatchContext& context, const LadderEntry& entry, const std::string*& spelling, FileIdentity& file,
               std::string& target, bool& isLink) {
  std::size_t existing = 0;
  bool unreadable = false;
  isLink = false;
  context.nowWritable = true;
  if (entry.symbolicLink) {
    for (const std::string& candidate : entry.spellings) {
      FileIdentity link;
      std::string to;
      const TreeStatus status = context.base.ReadLink(candidate, link, to);
      if (status == TreeStatus::kFailed) unreadable = true;
      if (status != TreeStatus::kOk) continue;
      ++existing;
      spelling = &candidate;
      file = link;
      target = std::move(to);
    }
    if (unreadable) return Found::kUnreadable;
    if (existing > 0) {
      isLink = true;
      return existing == 1 ? Found::kOne : Found::kNone;
    }
  }
  for (const std::string& candidate : entry.spellings) {
    NodeInfo here;
    const TreeStatus status = context.base.Lookup(candidate, here);
    if (status == TreeStatus::kFailed) unreadable = true;
    if (status == TreeStatus::kOk && here.kind == NodeKind::kRegular) {
      ++existing;
      spelling = &candidate;
      file = here.identity;
      context.nowWritable = here.writable;
    }
  }
  if (unreadable) return Found::kUnreadable;
  return existing == 1 ? Found::kOne : Found::kNone;
}

// The ladder, for every kind of archive: found or not, which difference,
// /T, /V, /F, then the action, erase only while unchanged or mark.
void MatchOne(MatchContext& context, const LadderEntry& entry) {
  Report& report = context.report;
  const RunSettings& options = context.settings;
  WriteLongNameColumn(report, entry.shown);
  context.now = EntryOutcome{};
  context.now.entry = entry.shown;

  const std::string* spelling = nullptr;
  FileIdentity file;
  std::string target;
  bool isLink = false;
  switch (FindFile(context, entry, spelling, file, target, isLink)) {
    case Found::kOne:
      break;
    case Found::kNone:
      Tell(context, Action::kKept, KeptReason::kNotFound, kNotFoundLine);
      return;
    case Found::kUnreadable:
      // Not compared: the run does not count as done.
      context.allDone = false;
      Tell(context, Action::kKept, KeptReason::kDirectoryUnreadable, kDirectoryUnreadableLine);
      return;
  }
  // A file removed for an earlier entry, under another name (a hard link
  // on disk), stands for no other entry but one of that entry's set of
  // hard links. The test run lists what the real one would do: there the
  // earlier entry has already deleted the file of this very name.
  bool standsForAnother = false;
  if (!options.deleteFromArchive) {
    if (const auto it = context.removed.find({file.device, file.inode}); it != context.removed.end()) {
      if (options.test && it->second.path == *spelling) {
        Tell(context, Action::kKept, KeptReason::kNotFound, kNotFoundLine);
        return;
      }
      standsForAnother = it->second.linkSet != entry.LinkSet();
    }
  }
  context.now.pathBase = context.archive.directory;
  context.now.path = *spelling;
  context.nowFile = file;
  context.now.file = &context.nowFile;
  const Difference difference = isLink ? context.comparison.CompareLink(entry.index, target)
                                       : context.comparison.Compare(entry.index, *spelling, file);
  WriteDifference(report, difference);
  context.now.difference = DifferenceWord(difference);
  const bool allEqual = difference == Difference::kNone;

  // The archive itself is no copy of an entry; under /D neither is the
  // response file, nor a file that already stands for another entry, nor
  // one whose name the list cannot hold.
  bool mayRemove = !file.SameFile(context.archive.identity) && !standsForAnother;
  if (options.deleteFromArchive) {
    if (EqualsIgnoringAsciiCase(*spelling, kResponseFileName)) mayRemove = false;
    if (context.markedFiles.Contains(file)) mayRemove = false;
    if (entry.shown.find_first_of("\r\n") != std::string_view::npos) mayRemove = false;
    if (entry.nameShared) mayRemove = false;
  }
  auto act = [&](std::string_view markMessage) {
    if (options.deleteFromArchive) {
      Mark(context, entry.index, *spelling, file, markMessage);
    } else {
      if (isLink) {
        EraseLink(context, *spelling, file, target);
      } else {
        Erase(context, *spelling, file);
      }
      if (context.now.action == Action::kDeleted)
        context.removed[{file.device, file.inode}] = {entry.LinkSet(), *spelling};
    }
  };
  // An entry that cannot be read is no copy of anything, even under /F.
  if (difference == Difference::kEntryUnreadable) mayRemove = false;
  // The test run lists what the real one would do.
  const EntryDecision decision = DecideEntry(options, allEqual, mayRemove, true);
  const bool acts = decision == EntryDecision::kAsk || decision == EntryDecision::kRemove;
  const KeptReason keptWhy = difference == Difference::kEntryUnreadable ? KeptReason::kEntryUnreadable
                             : !mayRemove                               ? KeptReason::kProtected
                                                                        : KeptReason::kDiffers;
  if (context.archive.stillToRead != nullptr && context.archive.stillToRead->Contains(file)) {
    Tell(context, Action::kKept, KeptReason::kStillToRead, " -- ZIP file still to be read -- file NOT deleted");
  } else if (decision == EntryDecision::kListOnly) {
    const bool wouldAct = options.verify || options.force || allEqual;
    if (wouldAct && !options.deleteFromArchive && IsReadOnly(context)) {
      Tell(context, Action::kKept, KeptReason::kReadOnly, " -- File is read-only -- file NOT deleted");
    } else {
      // What the real run would delete or mark stands for this entry.
      if (wouldAct) context.markedFiles.Add(file);
      if (wouldAct && !options.deleteFromArchive)
        context.removed[{file.device, file.inode}] = {entry.LinkSet(), *spelling};
      Tell(context, Action::kKept, KeptReason::kTest, TestLine(options.deleteFromArchive));
    }
  } else if (difference == Difference::kChanged || difference == Difference::kUnreadable) {
    // Not compared in full: the run does not count as done.
    context.allDone = false;
    Tell(context, Action::kKept, difference == Difference::kChanged ? KeptReason::kChanged : KeptReason::kUnreadable,
         kKeptLine);
  } else if (decision == EntryDecision::kKeep) {
    const bool wouldAct = options.verify || options.force || allEqual;
    Tell(context, Action::kKept, keptWhy,
         wouldAct && options.deleteFromArchive && entry.nameShared
             ? " -- Another entry has this name -- file NOT deleted"
             : kKeptLine);
  } else if (acts && !options.deleteFromArchive && IsReadOnly(context)) {
    // As DOS keeps a read-only file, and as rm asks before it removes one.
    context.allDone = false;
    Tell(context, Action::kKept, KeptReason::kReadOnly, " -- File is read-only -- file NOT deleted");
  } else if (decision == EntryDecision::kAsk) {
    if (!AskLongNames(context.platform, report, " -- Delete file?  (Y or N) ")) {
      Tell(context, Action::kKept, KeptReason::kDeclined, kKeptLine);
      return;
    }
    act(kMarkedOnAskLine);
  } else {
    act(kMarkedLine);
  }
}

// The archive by host path as a byte source.
class HostFileSource final : public ByteSource {
 public:
  HostFileSource(HostFiles& host, HostFile file, std::uint64_t size) : host_(host), file_(file), size_(size) {}
  bool Size(std::uint64_t& size) override {
    size = size_;
    return true;
  }
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t& got) override {
    got = 0;
    if (offset >= size_) return true;
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
    std::string error;
    return host_.ReadAt(file_, offset, buffer, count, got, error);
  }

 private:
  HostFiles& host_;
  HostFile file_;
  std::uint64_t size_;
};

// The one line for an archive whose layout does not account for every byte
// of the file: why, and that nothing is touched.
void ReportNotReadInFull(Report& report, const LongNameArchive& archive, const ZipLayout& layout,
                         const RunSettings& settings) {
  WriteLongNameColumn(report, archive.name);
  report.Write(" -- ZIP file not read in full (");
  report.Write(layout.fault != nullptr ? layout.fault : "its layout is incomplete");
  report.Write(settings.deleteFromArchive ? ") -- ZIP file not changed" : ") -- nothing deleted");
  report.LineEnd();
}

// An archive read through libarchive: the size, then the bytes (--content)
// or the modification time to the whole second (no fraction demanded: an
// extractor may set it through a floating-point number). An entry whose
// data lies on another (a tar hard link on its target, cpio's first links
// on their last) is compared by that one's; under --content its file must
// then be the very file compared for it.
class ListedComparison final : public EntryComparison {
 public:
  ListedComparison(BaseDirectory& base, const ArchiveListing& listing, const RunSettings& settings,
                   const EntryContents& contents)
      : base_(base), listing_(listing), settings_(settings), contents_(contents) {
    FindDataOfLinks();
  }

  Difference CompareLink(std::size_t index, std::string_view target) override {
    return target == listing_.Link(listing_.entries[index]) ? Difference::kNone : Difference::kLink;
  }

  Difference Compare(std::size_t index, const std::string&, const FileIdentity& file) override {
    // A link entry holds no data: a file in its place is no copy of it.
    if (listing_.entries[index].kind == ListedKind::kSymbolicLink) return Difference::kLink;
    const auto data = dataOf_.find(index);
    const std::size_t at = data == dataOf_.end() ? index : data->second;
    if (at == kNoData) return Difference::kEntryUnreadable;
    const ListedEntry& entry = listing_.entries[at];
    const ListedEntry& self = listing_.entries[index];
    if (entry.Has(listed::kEncrypted) || entry.Has(listed::kUnreadable) || self.Has(listed::kUnreadable)) {
      return Difference::kEntryUnreadable;
    }
    if (file.size != entry.size) return Difference::kSize;
    Difference difference = Difference::kNone;
    if (settings_.crc) {
      difference = at == index ? Of(index, file) : SameFileAsCompared(at, file);
    } else if (!entry.Has(listed::kHasTime) || entry.modifiedSeconds != file.modifiedSeconds) {
      difference = Difference::kTime;
      if (TimeTally* tally = settings_.timeTally; tally != nullptr && entry.Has(listed::kHasTime)) {
        ++tally->files;
        tally->otherFormats = true;
        const std::int64_t off = file.modifiedSeconds - entry.modifiedSeconds;
        if (off == 3600 || off == -3600) ++tally->oneHourOff;
      }
    }
    if (difference == Difference::kNone && linked_.count(index) != 0) compared_[index] = file;
    return difference;
  }

 private:
  static constexpr std::size_t kNoData = static_cast<std::size_t>(-1);

  // What the bytes of entry at showed, for this file: only the very file
  // compared, unchanged since, is its copy.
  Difference Of(std::size_t at, const FileIdentity& file) const {
    switch (contents_.match[at]) {
      case ContentMatch::kEqual:
        return contents_.file[at] == file ? Difference::kNone : Difference::kChanged;
      case ContentMatch::kDiffers:
        return Difference::kContent;
      case ContentMatch::kUnreadable:
        return Difference::kUnreadable;
      case ContentMatch::kNotCompared:
        break;
    }
    return Difference::kChanged;
  }

  // The file of an entry whose data lies on entry at: the file compared for
  // that one (when it came first), or the one its path names now, whose
  // bytes were compared.
  Difference SameFileAsCompared(std::size_t at, const FileIdentity& file) {
    if (const auto it = compared_.find(at); it != compared_.end()) {
      return it->second.SameFile(file) ? Difference::kNone : Difference::kContent;
    }
    NodeInfo there;
    const std::string path(listing_.Name(listing_.entries[at]));
    if (base_.Lookup(path, there) != TreeStatus::kOk || !there.identity.SameFile(file)) return Difference::kContent;
    return Of(at, there.identity);
  }

  // Where each link's data lies: a hard link without data of its own on the
  // last entry of its target's path before it; a regular entry of no data
  // that a later hard link with data names, on that link.
  void FindDataOfLinks() {
    std::map<std::string_view, std::size_t> targets;
    for (const ListedEntry& entry : listing_.entries) {
      if (entry.kind == ListedKind::kHardLink && entry.Usable()) targets.emplace(listing_.Link(entry), kNoData);
    }
    if (targets.empty()) return;
    for (std::size_t i = 0; i < listing_.entries.size(); ++i) {
      const ListedEntry& entry = listing_.entries[i];
      if (entry.kind == ListedKind::kHardLink && entry.Usable()) {
        const auto found = targets.find(listing_.Link(entry));
        const std::size_t target = found->second;
        const bool carries = entry.size > 0;
        if (!carries) {
          dataOf_[i] = target;
          if (target != kNoData) linked_.insert(target);
        } else if (target != kNoData && listing_.entries[target].kind == ListedKind::kRegular &&
                   listing_.entries[target].size == 0) {
          dataOf_[target] = i;
          linked_.insert(i);
        }
      }
      if (const auto found = targets.find(listing_.Name(entry)); found != targets.end()) found->second = i;
    }
  }

  BaseDirectory& base_;
  const ArchiveListing& listing_;
  const RunSettings& settings_;
  const EntryContents& contents_;
  std::map<std::size_t, std::size_t> dataOf_;
  std::set<std::size_t> linked_;                  // entries whose data another entry's file shares
  std::map<std::size_t, FileIdentity> compared_;  // the file that matched each of them
};

// The host paths an archive's (normalised) path names: its bytes, as they
// are, where they can name a path beneath the archive's directory, and
// their decomposed form, which libarchive composes as it reads a name and
// GNU tar and 7-Zip write as the archive holds it.
std::vector<std::string> ListedSpellings(std::string_view path) {
  std::vector<std::string> spellings;
  if (IsSearchableEntryPath(path)) spellings.emplace_back(path);
  if (std::optional<std::string> decomposed = DecomposedForm(path); decomposed && IsSearchableEntryPath(*decomposed)) {
    spellings.push_back(std::move(*decomposed));
  }
  return spellings;
}

// For each entry, the set of hard links it belongs to: the index of the
// first entry of a path that a hard link joins to its target's.
std::vector<std::size_t> HardLinkSets(const ArchiveListing& listing) {
  std::map<std::string_view, std::string_view> parent;
  auto root = [&](std::string_view name) {
    for (auto it = parent.find(name); it != parent.end() && it->second != name; it = parent.find(name)) {
      name = it->second;
    }
    return name;
  };
  for (const ListedEntry& e : listing.entries) {
    if (e.kind != ListedKind::kHardLink || !e.Usable()) continue;
    const std::string_view a = root(listing.Name(e));
    const std::string_view b = root(listing.Link(e));
    if (a != b) parent[a] = b;
  }
  std::map<std::string_view, std::size_t> first;
  std::vector<std::size_t> sets(listing.entries.size());
  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    sets[i] = first.emplace(root(listing.Name(listing.entries[i])), i).first->second;
  }
  return sets;
}

void WriteComparingLine(Report& report, const LongNameArchive& archive) {
  WriteComparingHeading(report, ShownEntryName(archive.name), ShownEntryName(archive.directory), NameEncoding::kUtf8);
}

// An archive that is not ZIP, through the same ladder as ZIP entries: each
// entry that its path last names, against its file; devices, FIFOs and
// sockets never; then the directories, deepest first. False when a file to
// be deleted stayed or could not be compared.
bool MatchListedEntries(Platform& platform, Report& report, Outcomes& outcomes, HostTree& tree, BaseDirectory& base,
                        const ArchiveListing& listing, const EntryContents& contents, const LongNameArchive& archive,
                        const RunSettings& settings) {
  WriteComparingLine(report, archive);
  if (listing.entries.empty()) {
    report.Write("Archive has no entries");
    report.LineEnd();
  }
  ListedComparison comparison(base, listing, settings, contents);
  LongNameMarks marks;
  MatchContext context{platform, report,          tree, base,           comparison,     archive, settings, marks,
                       outcomes, FilesStoodFor(), true, EntryOutcome{}, FileIdentity{}, {}};
  DirectorySpellings dirs;
  const std::vector<std::size_t> linkSets = HardLinkSets(listing);
  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    const ListedEntry& listedEntry = listing.entries[i];
    // The archive's directory itself, and a path listed again later.
    if (listedEntry.Has(listed::kArchiveDirectory) || listedEntry.Has(listed::kSuperseded)) continue;
    const std::string_view path = listing.Name(listedEntry);
    LadderEntry entry;
    entry.index = i;
    entry.shown = path;
    entry.linkSet = linkSets[i];
    if (!listedEntry.Has(listed::kUnusableName)) entry.spellings = ListedSpellings(path);
    if (listedEntry.kind == ListedKind::kDirectory) {
      AddDirectories(dirs, std::string(path) + "/", entry.spellings);
      continue;
    }
    AddDirectories(dirs, path, entry.spellings);
    if (listedEntry.kind != ListedKind::kRegular && listedEntry.kind != ListedKind::kHardLink &&
        listedEntry.kind != ListedKind::kSymbolicLink) {
      WriteLongNameColumn(report, path);
      context.now = EntryOutcome{};
      context.now.entry = path;
      Tell(context, Action::kKept, KeptReason::kNotRegular, " -- Not a regular file, never deleted");
      continue;
    }
    if (listedEntry.kind == ListedKind::kSymbolicLink) {
      entry.symbolicLink = true;
      if (listedEntry.Has(listed::kUnreadable)) entry.spellings.clear();
    }
    MatchOne(context, entry);
  }
  RemoveDirectories(platform, report, outcomes, base, archive.directory, dirs, settings);
  if (settings.test) {
    report.LineEnd();
    report.Write("Test specified -- directory files not deleted");
    report.LineEnd();
  }
  return context.allDone;
}

// The line for an archive of another format that is left as it is: why,
// and that nothing of it is touched.
void ReportArchiveLeft(Report& report, const LongNameArchive& archive, std::string_view why) {
  WriteLongNameColumn(report, archive.name);
  report.Write(" -- ");
  report.Write(why);
  report.LineEnd();
}

// Opens the archive's directory, once for all its entries. Where the host
// cannot (a directory that may be searched but not read), the archive's line
// says so, nothing of it is compared, and the run goes on: false.
bool OpenArchiveDirectory(HostTree& tree, Report& report, const LongNameArchive& archive,
                          std::unique_ptr<BaseDirectory>& base, ArchiveEnd& end) {
  const TreeStatus status = tree.OpenBase(archive.directory, base);
  if (status == TreeStatus::kOk) return true;
  end.why = status == TreeStatus::kFailed ? "Directory cannot be read" : "Directory not found";
  ReportArchiveLeft(report, archive, end.why + " -- nothing deleted");
  return false;
}

// An archive of another format than ZIP, listed in full before anything is
// compared; under --content its entries' bytes were compared as the listing
// streamed them (through base, opened then). Never under -d: only ZIP
// archives can have entries removed. False when it was not processed in
// full; end learns whether it was read in full, and why not.
bool CleanListedArchive(Platform& platform, Report& report, Outcomes& outcomes, HostTree& tree,
                        std::unique_ptr<BaseDirectory>& base, const ArchiveListing& listing,
                        const EntryContents& contents, const LongNameArchive& archive, const RunSettings& settings,
                        ArchiveEnd& end) {
  if (settings.deleteFromArchive) {
    end.readInFull = listing.complete;
    ReportArchiveLeft(report, archive, "Only ZIP archives can have entries removed -- archive not changed");
    return false;
  }
  if (!listing.complete) {
    end.readInFull = false;
    end.why = listing.fault;
    ReportArchiveLeft(report, archive,
                      Utf8ToCp437("Archive not read in full (" + listing.fault + ") -- nothing deleted"));
    return false;
  }
  if (base == nullptr && !OpenArchiveDirectory(tree, report, archive, base, end)) return false;
  return MatchListedEntries(platform, report, outcomes, tree, *base, listing, contents, archive, settings);
}

}  // namespace

void ArchivesStillToRead::Remove(const FileIdentity& id) {
  auto at = count_.find({id.device, id.inode});
  if (at != count_.end() && --at->second == 0) count_.erase(at);
}

LongNameArchive LongNameArchiveOf(std::string_view path, std::string_view separators) {
  LongNameArchive archive;
  archive.path = std::string(path);
  const std::size_t slash = path.find_last_of(separators);
  if (slash != std::string_view::npos) {
    archive.directory = std::string(path.substr(0, slash + 1));
    archive.name = std::string(path.substr(slash + 1));
  } else {
    archive.name = std::string(path);
  }
  return archive;
}

std::vector<std::string> EntryNameSpellings(std::string_view rawName, std::uint16_t flags, std::uint8_t madeBy) {
  std::vector<std::string> spellings;
  std::string_view raw = WithoutClosingSlash(rawName);
  if (IsDirectoryEntry(raw, madeBy) && raw.back() == '\\') raw.remove_suffix(1);
  const bool utf8 = IsValidUtf8(raw);
  if ((flags & kFlagUtf8) && !utf8) return spellings;
  std::vector<std::string> forms{std::string(raw)};
  if (!(flags & kFlagUtf8) && !utf8) forms.push_back(Cp437ToUtf8(raw));
  // What extractors write in its place: unzip the OEM bytes of a name made
  // on FAT or HPFS as ISO 8859-1, bsdtar a decomposed name composed.
  if (madeBy == 0 || madeBy == 6) {
    if (std::optional<std::string> iso = OemToIsoForm(raw)) forms.push_back(std::move(*iso));
  }
  if (utf8) {
    if (std::optional<std::string> composed = ComposedForm(raw)) forms.push_back(std::move(*composed));
  }
  // Both turn backslashes into directories (unzip those of a FAT-made name,
  // bsdtar every one); a name that keeps one is never looked up.
  if (raw.find('\\') != std::string_view::npos) {
    for (std::size_t i = 0, n = forms.size(); i < n; ++i) {
      std::string slashed = forms[i];
      std::replace(slashed.begin(), slashed.end(), '\\', '/');
      forms.push_back(std::move(slashed));
    }
  }
  for (std::string& form : forms) {
    if (!IsSearchableEntryPath(form)) continue;
    if (std::find(spellings.begin(), spellings.end(), form) == spellings.end()) spellings.push_back(std::move(form));
  }
  return spellings;
}

void WriteLongNameColumn(Report& report, std::string_view rawName) {
  const std::string shown = ShownEntryName(rawName);
  report.WriteName(shown, NameEncoding::kUtf8);
  // Filled by the columns the name takes on a terminal, not by its bytes.
  for (std::size_t column = TerminalColumns(shown); column < kNameColumns; ++column) report.WriteChar(' ');
}

bool TimeAgrees(HostTree& tree, const LayoutEntry& entry, const std::int64_t* recorded, std::size_t recordedCount,
                const FileIdentity& file) {
  for (std::size_t i = 0; i < recordedCount; ++i) {
    if (recorded[i] == file.modifiedSeconds) return true;
  }
  std::int64_t dos = 0;
  if (!tree.HostTimeOfDosTime(entry.date, entry.time, dos)) return false;
  // The file's time rounded down and up to the two-second grid.
  const std::int64_t seconds = file.modifiedSeconds;
  const std::int64_t down = seconds - (((seconds % 2) + 2) % 2);
  const std::int64_t up = (down == seconds && file.modifiedNanoseconds == 0) ? down : down + 2;
  return dos == down || dos == up;
}

bool MatchLongNames(Platform& platform, Report& report, HostTree& tree, BaseDirectory& base, const ZipLayout& layout,
                    ByteSource& source, const LongNameArchive& archive, const RunSettings& settings,
                    LongNameMarks& marks, Outcomes* told) {
  TextOutcomes text(report);
  Outcomes& outcomes = told != nullptr ? *told : text.outcomes;
  marks.marked.assign(layout.entries.size(), false);
  marks.count = 0;
  marks.files.clear();
  WriteComparingLine(report, archive);
  if (layout.entries.empty()) {
    report.Write("ZIP file has no entries");
    report.LineEnd();
  }
  EntryTimeReader times(source);
  ZipComparison comparison(tree, base, layout, times, settings);
  MatchContext context{platform, report,          tree, base,           comparison,     archive, settings, marks,
                       outcomes, FilesStoodFor(), true, EntryOutcome{}, FileIdentity{}, {}};
  DirectorySpellings dirs;
  // How many entries have each name, byte for byte, as the archiver's list
  // names them.
  std::map<std::string_view, std::size_t> entriesNamed;
  if (settings.deleteFromArchive) {
    for (const LayoutEntry& layoutEntry : layout.entries) ++entriesNamed[layout.Name(layoutEntry)];
  }
  for (std::size_t i = 0; i < layout.entries.size(); ++i) {
    const LayoutEntry& layoutEntry = layout.entries[i];
    const std::string_view raw = layout.Name(layoutEntry);
    const std::vector<std::string> spellings = EntryNameSpellings(raw, layoutEntry.flags, layoutEntry.madeBy);
    if (!settings.deleteFromArchive) AddDirectories(dirs, raw, spellings, layoutEntry.madeBy);
    // A directory entry has its line among the directories alone.
    if (IsDirectoryEntry(raw, layoutEntry.madeBy)) continue;
    LadderEntry entry;
    entry.index = i;
    entry.shown = raw;
    entry.spellings = spellings;
    entry.symbolicLink = layoutEntry.unixType == kUnixSymbolicLink;
    entry.nameShared = settings.deleteFromArchive && entriesNamed[raw] > 1;
    MatchOne(context, entry);
  }
  if (!settings.deleteFromArchive)
    RemoveDirectories(platform, report, outcomes, base, archive.directory, dirs, settings);

  if (settings.test && !settings.deleteFromArchive) {
    report.LineEnd();
    report.Write("Test specified -- directory files not deleted");
    report.LineEnd();
  }
  return context.allDone;
}

std::string EscapePathWord(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : path) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte <= 32 || byte >= 127 || ch == '%' || ch == '<' || ch == '>' || ch == '|' || ch == '"') {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string WholeNameArchiverCommand(std::string_view archivePath, std::string_view responsePath) {
  return std::string(kArchiverName) + " -d -w " + EscapePathWord(archivePath) + " @" + EscapePathWord(responsePath) +
         " >NUL";
}

namespace {

// The response file: made new beside the archive, one line for each marked
// entry in central order. Gives its identity as written; false, with the
// words of the report, when it could not be made or written.
bool WriteLongNameList(HostFiles& files, BaseDirectory& base, const ZipLayout& layout, const LongNameMarks& marks,
                       const std::string& responsePath, FileIdentity& written, std::string_view& why) {
  std::string error;
  HostFile rsp = kNoHostFile;
  if (!files.CreateExclusive(responsePath, rsp, error)) {
    // Someone's file of that name came after the look at the directory, or
    // the directory takes no new file.
    NodeInfo there;
    why = base.Lookup(kResponseFileName, there) == TreeStatus::kNotFound
              ? " -- ZipFile.Rsp cannot be created, ZIP file not changed"
              : kListExistsLine;
    return false;
  }
  std::string list;
  for (std::size_t i = 0; i < layout.entries.size(); ++i) {
    if (!marks.marked[i]) continue;
    list += layout.Name(layout.entries[i]);
    list += "\r\n";
  }
  const bool wrote = files.Write(rsp, list.data(), list.size(), error);
  const bool closed = files.Close(rsp, error);
  NodeInfo info;
  const bool identified = base.Lookup(kResponseFileName, info) == TreeStatus::kOk && info.kind == NodeKind::kRegular;
  if (identified) written = info.identity;
  if (!wrote || !closed) {
    if (identified) base.EraseIfUnchanged(kResponseFileName, written);
    why = " -- ZipFile.Rsp cannot be written, ZIP file not changed";
    return false;
  }
  if (!identified) {
    // A list that cannot be told from another file is never erased.
    why = " -- ZipFile.Rsp cannot be checked, ZIP file not changed";
    return false;
  }
  return true;
}

// What the interpreter is handed: the runner puts "/C " before the command,
// and the whole must fit in what the host passes on.
bool ArchiverCommandFits(Process& process, std::string_view command) {
  constexpr std::string_view kInterpreterSwitch = "/C ";
  return kInterpreterSwitch.size() + command.size() <= std::min(process.ParameterLimit(), kLongestCommand);
}

enum class ArchiverRun { kNotRun, kFailed, kSucceeded };

// Runs the archiver over the list when the archive is still the file read
// and no planted program would take its place; the reason it did not run is
// written. archiveUnchanged: the archive was the file read just before.
ArchiverRun RunWholeNameArchiver(Platform& platform, Report& report, HostFiles& files, const LongNameArchive& archive,
                                 const LongNameMarks& marks, const std::string& responsePath, bool toTrash,
                                 bool& archiveUnchanged, bool& interrupted) {
  std::string error;
  HostFileInfo now;
  archiveUnchanged = files.Status(archive.path, now, error) && now.identity == archive.identity;
  if (!archiveUnchanged) {
    report.Write(kArchiveChangedLine);
    return ArchiverRun::kNotRun;
  }
  const std::string command = WholeNameArchiverCommand(archive.path, responsePath);
  const ArchiverCall call{command, archive.identity, marks.files, toTrash, &files, [&](std::string& hostPath) {
                            if (!ArchiverCommandFits(platform.process, command)) {
                              report.Write(" -- Command line too long, not run");
                              return false;
                            }
                            hostPath = archive.path;
                            return true;
                          }};
  const ArchiverOutcome run = RunArchiverOverList(platform, report, call);
  interrupted = run.interrupted;
  return run.succeeded ? ArchiverRun::kSucceeded : ArchiverRun::kFailed;
}

// The archive's name in its directory is a symbolic link to the file read:
// the directory holds no archive of that name to delete.
bool ReachedThroughLink(HostTree* tree, BaseDirectory& base, const LongNameArchive& archive) {
  NodeInfo atName, followed;
  return tree != nullptr && base.Lookup(archive.name, atName) == TreeStatus::kNotFound &&
         tree->Stat(archive.path, followed) == TreeStatus::kOk && followed.identity.SameFile(archive.identity);
}

// Deletes the archive whose every entry is marked (under --trash, moves it
// to the trash), while it is the file read.
bool DeleteWholeArchive(Platform& platform, Report& report, BaseDirectory& base, const LongNameArchive& archive,
                        bool toTrash) {
  report.LineEnd();
  FlushReport(platform);
  // Its files were compared beside the link; the file it leads to lies
  // elsewhere and is not deleted through it.
  if (ReachedThroughLink(platform.tree, base, archive)) {
    report.Write("All files in ZIP file match -- ZIP file is a symbolic link, NOT deleted");
    report.LineEnd();
    return false;
  }
  switch (toTrash ? base.TrashIfUnchanged(archive.name, archive.identity)
                  : base.EraseIfUnchanged(archive.name, archive.identity)) {
    case TreeStatus::kOk:
      report.Write(toTrash ? kAllMatchTrashedLine : kAllMatchDeletedLine);
      report.LineEnd();
      return true;
    case TreeStatus::kNoTrash:
      report.Write(kAllMatchNoTrashLine);
      report.LineEnd();
      return false;
    case TreeStatus::kChanged:
    case TreeStatus::kNotFound:
      report.Write(kAllMatchChangedLine);
      report.LineEnd();
      return false;
    default:
      report.Write("All files in ZIP file match -- ZIP file cannot be deleted, NOT deleted");
      report.LineEnd();
      return false;
  }
}

// Every entry is marked but for directory entries that hold nothing: those
// alone would keep a husk of the archive, whose directories are on disk.
bool EveryFileEntryMarked(const ZipLayout& layout, const LongNameMarks& marks) {
  if (marks.count == 0) return false;
  for (std::size_t i = 0; i < layout.entries.size(); ++i) {
    const LayoutEntry& entry = layout.entries[i];
    if (marks.marked[i]) continue;
    const std::string_view name = layout.Name(entry);
    const bool emptyDirectory = !name.empty() && name.back() == '/' && entry.uncompressedSize == 0;
    if (!emptyDirectory) return false;
  }
  return true;
}

}  // namespace

bool CleanLongNameArchive(Platform& platform, Report& report, HostFiles& files, BaseDirectory& base,
                          const ZipLayout& layout, const LongNameMarks& marks, const LongNameArchive& archive,
                          bool test, bool toTrash) {
  if (marks.count == 0) {
    WriteNothingMarked(report, test);
    return true;
  }
  // Only a layout that accounts for every byte of the file, with every file
  // entry marked, each by a file of its own, shows that all of it is
  // present; an archive with bytes in front of it (a stub, whatever its
  // offsets) is never removed.
  if (EveryFileEntryMarked(layout, marks) && layout.Rewritable()) {
    return DeleteWholeArchive(platform, report, base, archive, toTrash);
  }

  report.LineEnd();
  WriteLongNameColumn(report, archive.name);
  report.Write(" -- ZIPing ");
  HostTree* tree = platform.tree;
  std::vector<std::string> names;
  if (tree == nullptr || tree->ListDirectory(archive.directory, names) != TreeStatus::kOk) {
    RuntimeError(platform, dos_error::kAccessDenied);
  }
  for (const std::string& name : names) {
    if (EqualsIgnoringAsciiCase(name, kResponseFileName)) {
      report.Write(kListExistsLine);
      report.LineEnd();
      return false;
    }
  }
  const std::string responsePath = archive.directory + std::string(kResponseFileName);
  FileIdentity listWritten;
  std::string_view why;
  if (!WriteLongNameList(files, base, layout, marks, responsePath, listWritten, why)) {
    report.Write(why);
    report.LineEnd();
    return false;
  }

  bool archiveUnchanged = false;
  bool interrupted = false;
  const ArchiverRun run = RunWholeNameArchiver(platform, report, files, archive, marks, responsePath, toTrash,
                                               archiveUnchanged, interrupted);
  // A stop that came after the archiver finished its change does not undo
  // it: the time and the list are seen to first. A time that cannot be set
  // goes unnoticed, as it does for a DOS archive.
  const bool succeeded = EndArchiverRun(
      report, run == ArchiverRun::kSucceeded, archiveUnchanged,
      [&] {
        std::string error;
        files.SetModifiedTime(archive.path, archive.identity.modifiedSeconds, archive.identity.modifiedNanoseconds,
                              error);
      },
      [&] { return base.EraseIfUnchanged(kResponseFileName, listWritten) == TreeStatus::kOk; });
  // The user stopped the archiver, and with it the whole run. A line that
  // says " done." is complete: the change was made before the stop.
  if (interrupted && !succeeded) EndLongNameRunInterrupted(report);
  report.LineEnd();
  if (interrupted) EndInterrupted(report);
  return succeeded;
}

LongNameMode::LongNameMode(Platform& platform, Report& report, const RunSettings& settings)
    : platform_(platform), report_(report), settings_(settings) {
  if (platform.tree == nullptr || platform.hostFiles == nullptr) {
    FatalError(report, "Long names are not supported on this host");
  }
}

void LongNameMode::FindArchives() {
  HostTree& tree = *platform_.tree;
  // Each template must name a file: one that names none is most likely a
  // mistyped option (a "/D" from DOS mode, say), and the run it would leave
  // is not the one asked for. Nothing is read or touched then.
  for (const std::string& pattern : settings_.templates) {
    if (ExpandTemplate(tree, pattern).empty()) {
      if (settings_.templates.size() == 1) FatalError(report_, "No file found matching file specification");
      FatalErrorUtf8(report_, "No file found matching " + ShownEntryName(pattern));
    }
  }
  archives_ = ExpandTemplates(tree, settings_.templates);
  if (archives_.empty()) FatalError(report_, "No file found matching file specification");

  // Each archive of the run, as its path leads to it now: an archive is no
  // file of an earlier one.
  identities_.assign(archives_.size(), FileIdentity{});
  for (std::size_t i = 0; i < archives_.size(); ++i) {
    NodeInfo info;
    if (tree.Stat(archives_[i], info) != TreeStatus::kOk) continue;
    identities_[i] = info.identity;
    stillToRead_.Add(info.identity);
  }
}

bool LongNameMode::TakeNext(ArchiveTaken& taken) {
  if (next_ == archives_.size()) return false;
  stillToRead_.Remove(identities_[next_]);
  archive_ = LongNameArchiveOf(archives_[next_], platform_.tree->Separators());
  archive_.stillToRead = &stillToRead_;
  ++next_;
  taken.path = archive_.path;
  taken.shown = ShownEntryName(archive_.name);
  return true;
}

ArchiveEnd LongNameMode::Turn(Outcomes& outcomes) {
  HostTree& tree = *platform_.tree;
  HostFiles& files = *platform_.hostFiles;
  Report& report = report_;
  const RunSettings& settings = settings_;
  LongNameArchive& archive = archive_;
  HostFileInfo info;
  std::string error;
  ArchiveEnd end;
  // Each way out of this archive's turn that leaves it not in full.
  auto notInFull = [&] {
    end.processedInFull = false;
    return end;
  };
  if (!files.OpenForReading(archive.path, file_, info, error) || !info.regular) {
    if (file_ != kNoHostFile) files.Close(file_, error);
    file_ = kNoHostFile;
    FatalErrorUtf8(report, "Error -- cannot open input file " + ShownEntryName(archive.path));
  }
  archive.identity = info.identity;
  HostFileSource source(files, file_, info.identity.size);
  LayoutOptions options;
  options.allowPrefix = true;
  const ZipLayout layout = ReadZipLayout(source, options);
  if (layout.readFailed) RuntimeError(platform_, dos_error::kReadFault);
  if (!layout.complete && ArchiveFormatsAvailable()) {
    // No ZIP archive: one of another format, told from its bytes. Under
    // --content each entry's bytes are compared with its file's as this
    // one reading streams them.
    std::unique_ptr<BaseDirectory> base;
    EntryContents contents;
    std::unique_ptr<ContentComparer> comparer;
    if (settings.crc && !settings.deleteFromArchive) {
      if (!OpenArchiveDirectory(tree, report, archive, base, end)) return notInFull();
      comparer = std::make_unique<ContentComparer>(*base, files, archive.directory, contents);
    }
    const ArchiveListing listing = ReadArchiveListing(source, comparer.get());
    comparer.reset();
    contents.match.resize(listing.entries.size(), ContentMatch::kNotCompared);
    contents.file.resize(listing.entries.size());
    if (listing.readFailed) RuntimeError(platform_, dos_error::kReadFault);
    if ((listing.format != 0 || listing.compressed) && !listing.zip) {
      end.processedInFull =
          CleanListedArchive(platform_, report, outcomes, tree, base, listing, contents, archive, settings, end);
      return end;
    }
  }
  if (!layout.complete && !ArchiveFormatsAvailable() && layout.endRecordOffset == 0 && layout.entryCount == 0) {
    ReportArchiveLeft(report, archive, "Not a ZIP file, and this host reads no other format -- nothing deleted");
    end.readInFull = false;
    end.why = "Not a ZIP file, and this host reads no other format";
    return notInFull();
  }
  if (!layout.complete) {
    // Entries of an archive not read in full may be the only intact copy
    // of a damaged one: nothing is compared, deleted or changed for it.
    ReportNotReadInFull(report, archive, layout, settings);
    end.readInFull = false;
    end.why = layout.fault != nullptr ? layout.fault : "its layout is incomplete";
    return notInFull();
  }
  std::unique_ptr<BaseDirectory> base;
  if (!OpenArchiveDirectory(tree, report, archive, base, end)) return notInFull();
  LongNameMarks marks;
  end.processedInFull =
      MatchLongNames(platform_, report, tree, *base, layout, source, archive, settings, marks, &outcomes);
  // Closed before the archiver runs: a host may not put the new archive in
  // the place of a file that is open.
  files.Close(file_, error);
  file_ = kNoHostFile;
  if (settings.deleteFromArchive) {
    CleanAndTell(report, end, ShownEntryName(archive.name), marks.count, [&] {
      return CleanLongNameArchive(platform_, report, files, *base, layout, marks, archive, settings.test,
                                  settings.trash);
    });
  }
  return end;
}

void LongNameMode::LetGo() {
  if (file_ == kNoHostFile) return;
  std::string error;
  platform_.hostFiles->Close(file_, error);
  file_ = kNoHostFile;
}

bool RunLongNameMode(Platform& platform, Report& report, const RunSettings& settings, Outcomes* told) {
  TextOutcomes text(report);
  Outcomes& outcomes = told != nullptr ? *told : text.outcomes;
  LongNameMode mode(platform, report, settings);
  return RunArchives(platform, report, mode, outcomes);
}

}  // namespace korvan
