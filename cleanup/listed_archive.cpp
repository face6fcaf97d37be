#include "cleanup/listed_archive.h"

#include <map>
#include <optional>
#include <set>

#include "cleanup/long_name_ladder.h"
#include "text/cp437.h"
#include "text/entry_path.h"
#include "text/unicode_names.h"

namespace korvan {
namespace {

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
  // compared, unchanged since, is its copy; bytes not compared make none.
  Difference Of(std::size_t at, const FileIdentity& file) const {
    if (at >= contents_.match.size()) return Difference::kChanged;
    const ContentMatch match = contents_.match[at];
    if (match == ContentMatch::kDiffers) return Difference::kContent;
    if (match == ContentMatch::kUnreadable) return Difference::kUnreadable;
    const bool copy = match == ContentMatch::kEqual && contents_.file[at] == file;
    return copy ? Difference::kNone : Difference::kChanged;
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
    if (!base_.Lookup(path, there).ok() || !there.identity.SameFile(file)) return Difference::kContent;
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
  // Only the paths a hard link joins share a set; every other entry is a
  // set of its own, and takes no room beside its index.
  std::set<std::string_view> joined;
  for (const auto& [name, target] : parent) {
    joined.insert(name);
    joined.insert(target);
  }
  std::map<std::string_view, std::size_t> first;
  std::vector<std::size_t> sets(listing.entries.size());
  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    const std::string_view name = listing.Name(listing.entries[i]);
    sets[i] = joined.count(name) == 0 ? i : first.emplace(root(name), i).first->second;
  }
  return sets;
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

}  // namespace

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

}  // namespace korvan
