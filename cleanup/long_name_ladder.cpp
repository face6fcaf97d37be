#include "cleanup/long_name_ladder.h"

#include <algorithm>

#include "cleanup/clean_archive.h"
#include "text/entry_path.h"

namespace korvan {
namespace {

// The directory prefixes of a path: "a/b/c" gives "a" and "a/b".
template <typename F>
void ForEachPrefix(std::string_view path, F f) {
  for (std::size_t at = path.find('/'); at != std::string_view::npos; at = path.find('/', at + 1))
    f(path.substr(0, at));
}

// Made on DOS or Windows (FAT, HPFS, NTFS, VFAT), where a name holds no
// backslash but as a separator: a name that ends in one is a directory's.
bool MadeOnDos(std::uint8_t madeBy) { return madeBy == 0 || madeBy == 6 || madeBy == 11 || madeBy == 14; }

// The name with its backslashes as "/": the path whose directories
// extractors create (no spelling keeps a backslash).
std::string PathOfName(std::string_view raw) {
  std::string path(raw);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// The lines of an erase, of a file or of a link.
struct EraseLines {
  std::string_view deleted, trashed, changed, noTrash, cannotDelete, cannotTrash;
};
constexpr EraseLines kFileEraseLines{kDeletedLine,
                                     kTrashedLine,
                                     kChangedLine,
                                     kNoTrashLine,
                                     " -- File cannot be deleted -- file NOT deleted",
                                     " -- File cannot be moved to trash -- file NOT deleted"};
constexpr EraseLines kLinkEraseLines{" -- Link deleted",
                                     " -- Link moved to trash",
                                     " -- Link changed -- link NOT deleted",
                                     " -- No trash can take it -- link NOT deleted",
                                     " -- Link cannot be deleted -- link NOT deleted",
                                     " -- Link cannot be moved to trash -- link NOT deleted"};

// The outcome of an erase (under --trash, a move to the trash) that was made
// only while the file was the one compared. A file that changed, that the
// host refuses to erase (no permission, an immutable file, a directory that
// takes no change), or that no trash on its own file system can take, stays
// with a line that says so, and the run goes on.
void TellErase(MatchContext& context, const HostStatus& status, const EraseLines& lines) {
  const bool toTrash = context.settings.trash;
  if (status.ok()) {
    if (toTrash) {
      Tell(context, Action::kTrashed, KeptReason::kNone, lines.trashed);
    } else {
      Tell(context, Action::kDeleted, KeptReason::kNone, lines.deleted);
    }
    return;
  }
  context.allDone = false;
  if (status.Changed() || status.NotFound()) {
    Tell(context, Action::kKept, KeptReason::kChanged, lines.changed);
  } else if (status.NoTrash()) {
    Tell(context, Action::kKept, KeptReason::kNoTrash, lines.noTrash);
  } else {
    Tell(context, Action::kKept, KeptReason::kCannotDelete, toTrash ? lines.cannotTrash : lines.cannotDelete);
  }
}

// Erases the file (under --trash, moves it to the trash) while it is the
// one compared.
void Erase(MatchContext& context, const std::string& spelling, const FileIdentity& file) {
  FlushReport(context.platform);
  BaseDirectory& base = context.base;
  TellErase(context,
            context.settings.trash ? base.TrashIfUnchanged(spelling, file) : base.EraseIfUnchanged(spelling, file),
            kFileEraseLines);
}

// Erases the symbolic link while it is the one compared, with its target;
// under --trash the link itself goes to the trash, where the user can
// restore it as it was.
void EraseLink(MatchContext& context, const std::string& spelling, const FileIdentity& link, std::string_view target) {
  FlushReport(context.platform);
  BaseDirectory& base = context.base;
  TellErase(context,
            context.settings.trash ? base.TrashLinkIfUnchanged(spelling, link, target)
                                   : base.EraseLinkIfUnchanged(spelling, link, target),
            kLinkEraseLines);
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

// Under -t: the entry that the real run would mark (under -v, would ask to
// mark).
void WouldMark(MatchContext& context, std::size_t index) {
  LongNameMarks& marks = context.marks;
  marks.wouldMark[index] = true;
  ++marks.wouldCount;
  marks.wouldAsk = context.settings.verify;
}

// The one file that an entry's spellings name: a regular file, or for a
// symbolic-link entry a link (where there is none, a regular file: an
// extractor that keeps no links writes the target as a file's bytes). kNone
// when none or more than one is there; kDirectoryUnreadable when the host could not
// look at a spelling (a directory on the way that cannot be read), for then
// nobody knows which are there. For a link found, target is what it points
// to and isLink is set.
FileFound FindFile(MatchContext& context, const LadderEntry& entry, const std::string*& spelling, FileIdentity& file,
                   std::string& target, bool& isLink) {
  std::size_t existing = 0;
  bool unreadable = false;
  isLink = false;
  context.nowWritable = true;
  if (entry.symbolicLink) {
    for (const std::string& candidate : entry.spellings) {
      FileIdentity link;
      std::string to;
      const HostStatus status = context.base.ReadLink(candidate, link, to);
      if (status.Failed()) unreadable = true;
      if (!status.ok()) continue;
      ++existing;
      spelling = &candidate;
      file = link;
      target = std::move(to);
    }
    if (unreadable) return FileFound::kDirectoryUnreadable;
    if (existing > 0) {
      isLink = true;
      return existing == 1 ? FileFound::kOne : FileFound::kNone;
    }
  }
  for (const std::string& candidate : entry.spellings) {
    NodeInfo here;
    const HostStatus status = context.base.Lookup(candidate, here);
    if (status.Failed()) unreadable = true;
    if (status.ok() && here.kind == NodeKind::kRegular) {
      ++existing;
      spelling = &candidate;
      file = here.identity;
      context.nowWritable = here.writable;
    }
  }
  if (unreadable) return FileFound::kDirectoryUnreadable;
  return existing == 1 ? FileFound::kOne : FileFound::kNone;
}

}  // namespace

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

void FlushReport(Platform& platform) { CheckIo(platform, platform.console.Flush()); }

bool AskLongNames(Platform& platform, Report& report, std::string_view question) {
  Question prompt{question, OtherKeys::kAskAgain, "", kInterruptedLine};
  prompt.lineLeftOpen = true;
  return Ask(platform, report, prompt);
}

std::string_view WithoutClosingSlash(std::string_view name) {
  if (!name.empty() && name.back() == '/') name.remove_suffix(1);
  return name;
}

bool IsDirectoryEntry(std::string_view raw, std::uint8_t madeBy) {
  return !raw.empty() && (raw.back() == '/' || (raw.back() == '\\' && MadeOnDos(madeBy)));
}

void AddDirectories(DirectorySpellings& dirs, std::string_view rawName, const std::vector<std::string>& spellings,
                    std::uint8_t madeBy) {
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
      const HostStatus status = base.Lookup(form, info);
      if (status.Failed()) unreadable = true;
      if (status.ok() && info.kind == NodeKind::kDirectory) {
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
      if (platform.tree != nullptr && platform.tree->ListDirectory(directory + *found, held).ok() && !held.empty()) {
        tell(Action::kKept, KeptReason::kNotEmpty, " -- Directory not empty");
        continue;
      }
      if (!AskLongNames(platform, report, " -- Remove directory?  (Y or N) ")) {
        tell(Action::kKept, KeptReason::kDeclined, " -- Directory NOT removed");
        continue;
      }
    }
    FlushReport(platform);
    const HostStatus removed = base.RemoveDirectory(*found);
    if (removed.ok()) {
      tell(Action::kDeleted, KeptReason::kNone, " -- Directory removed");
    } else if (removed.NotEmpty()) {
      tell(Action::kKept, KeptReason::kNotEmpty, " -- Directory not empty");
    } else if (removed.NotFound()) {
      tell(Action::kKept, KeptReason::kNotFound, " -- Directory not found");
    } else {
      tell(Action::kKept, KeptReason::kCannotDelete, " -- Directory NOT removed");
    }
  }
}

void Tell(MatchContext& context, Action action, KeptReason reason, std::string_view text) {
  context.now.action = action;
  context.now.reason = reason;
  context.now.text = text;
  context.outcomes.Entry(context.now);
}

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
  EntryFacts facts;
  facts.found = FindFile(context, entry, spelling, file, target, isLink);
  // A file removed for an earlier entry, under another name (a hard link
  // on disk), stands for no other entry but one of that entry's set of
  // hard links. The test run lists what the real one would do: there the
  // earlier entry has already deleted the file of this very name.
  bool standsForAnother = false;
  if (facts.found == FileFound::kOne && !options.deleteFromArchive) {
    if (const auto it = context.removed.find({file.device, file.inode}); it != context.removed.end()) {
      if (options.test && it->second.path == *spelling) facts.found = FileFound::kNone;
      standsForAnother = it->second.linkSet != entry.LinkSet();
    }
  }
  if (facts.found == FileFound::kOne) {
    context.now.pathBase = context.archive.directory;
    context.now.path = *spelling;
    context.nowFile = file;
    context.now.file = &context.nowFile;
    facts.difference = isLink ? context.comparison.CompareLink(entry.index, target)
                              : context.comparison.Compare(entry.index, *spelling, file);
    WriteDifference(report, facts.difference);
    context.now.difference = DifferenceWord(facts.difference);
    // The archive itself is no copy of an entry; under /D neither is the
    // response file, nor a file that already stands for another entry, nor
    // one whose name the list cannot hold.
    facts.mayRemove = !file.SameFile(context.archive.identity) && !standsForAnother &&
                      !(options.deleteFromArchive &&
                        (EqualsIgnoringAsciiCase(*spelling, kResponseFileName) || context.markedFiles.Contains(file) ||
                         entry.shown.find_first_of("\r\n") != std::string_view::npos));
    facts.nameShared = entry.nameShared;
    facts.stillToRead = context.archive.stillToRead != nullptr && context.archive.stillToRead->Contains(file);
    // By the lookup that found it: a link found is never read-only, its own
    // bits are no guard on it. A file changed since is left to the erase,
    // which checks it.
    facts.readOnly = !context.nowWritable;
  }

  const LadderStep step = ChooseStep(facts, options, kLongNameLadder);
  if (step.notDone) context.allDone = false;
  if (spelling == nullptr || step.move == LadderMove::kTell) {
    // What the real run would delete or mark stands for this entry (no
    // file found takes more than its line).
    if (spelling != nullptr && step.wouldAct) {
      context.markedFiles.Add(file);
      if (step.wouldCarryOut && options.deleteFromArchive) WouldMark(context, entry.index);
      if (!options.deleteFromArchive) context.removed[{file.device, file.inode}] = {entry.LinkSet(), *spelling};
    }
    Tell(context, Action::kKept, step.reason, step.line);
    return;
  }
  if (step.move == LadderMove::kAsk && !AskLongNames(context.platform, report, step.question)) {
    Tell(context, Action::kKept, KeptReason::kDeclined, step.declinedLine);
    return;
  }
  if (step.act == Action::kMarked) {
    Mark(context, entry.index, *spelling, file, step.markLine);
    return;
  }
  if (isLink) {
    EraseLink(context, *spelling, file, target);
  } else {
    Erase(context, *spelling, file);
  }
  if (context.now.action == Action::kDeleted) context.removed[{file.device, file.inode}] = {entry.LinkSet(), *spelling};
}

void WriteComparingLine(Report& report, const LongNameArchive& archive) {
  WriteComparingHeading(report, ShownEntryName(archive.name), ShownEntryName(archive.directory), NameEncoding::kUtf8);
}

void ReportArchiveLeft(Report& report, const LongNameArchive& archive, std::string_view why) {
  WriteLongNameColumn(report, archive.name);
  report.Write(" -- ");
  report.Write(why);
  report.LineEnd();
}

bool OpenArchiveDirectory(HostTree& tree, Report& report, const LongNameArchive& archive,
                          std::unique_ptr<BaseDirectory>& base, ArchiveEnd& end) {
  const HostStatus status = tree.OpenBase(archive.directory, base);
  if (status.ok()) return true;
  end.why = status.Failed() ? "Directory cannot be read" : "Directory not found";
  ReportArchiveLeft(report, archive, end.why + " -- nothing deleted");
  return false;
}

}  // namespace korvan
