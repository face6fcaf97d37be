#include "cleanup/long_name_mode.h"

#include <algorithm>
#include <memory>

#include "archive/libarchive_source.h"
#include "cleanup/content_match.h"
#include "cleanup/listed_archive.h"
#include "cleanup/long_name_ladder.h"
#include "text/cp437.h"

namespace korvan {
namespace {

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
    return Succeeded(host_.ReadAt(file_, offset, buffer, count, got), error);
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

}  // namespace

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
    if (!tree.Stat(archives_[i], info).ok()) continue;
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
  if (!Succeeded(files.OpenForReading(archive.path, file_, info), error) || !info.regular) {
    if (file_ != kNoHostFile) Succeeded(files.Close(file_), error);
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
      comparer = std::make_unique<ContentComparer>(*base, contents);
    }
    const ArchiveListing listing = ReadArchiveListing(source, comparer.get());
    const bool compared = comparer != nullptr;
    comparer.reset();
    // What the bytes showed, kept for each entry only where they were
    // compared: an entry beyond them was not compared.
    if (compared) {
      contents.match.resize(listing.entries.size(), ContentMatch::kNotCompared);
      contents.file.resize(listing.entries.size());
    }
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
  Succeeded(files.Close(file_), error);
  file_ = kNoHostFile;
  if (settings.deleteFromArchive) {
    CleanAndTell(
        report, end, ShownEntryName(archive.name), marks.count,
        [&] {
          return CleanLongNameArchive(platform_, report, files, *base, layout, marks, archive, settings.test,
                                      settings.trash);
        },
        settings.test && marks.wouldCount > 0);
  }
  return end;
}

void LongNameMode::LetGo() {
  if (file_ == kNoHostFile) return;
  std::string error;
  Succeeded(platform_.hostFiles->Close(file_), error);
  file_ = kNoHostFile;
}

bool RunLongNameMode(Platform& platform, Report& report, const RunSettings& settings, Outcomes* told) {
  TextOutcomes text(report);
  Outcomes& outcomes = told != nullptr ? *told : text.outcomes;
  LongNameMode mode(platform, report, settings);
  return RunArchives(platform, report, mode, outcomes);
}

}  // namespace korvan
