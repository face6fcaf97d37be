#include "cleanup/dos_mode.h"

#include <string>

#include "archive/dos_byte_source.h"
#include "archive/libarchive_source.h"
#include "archive/zip_reader.h"
#include "cleanup/clean_archive.h"
#include "text/cp437.h"

namespace korvan {
namespace {

// The entries whose names DOS mode passes over or takes by their last
// component alone: long names and paths, which long-name mode compares whole.
std::uint64_t EntriesDosPassesOver(const EntryTable& table) {
  std::uint64_t count = 0;
  for (std::uint16_t i = 0; i < table.entryCount; ++i) {
    const ArchiveEntry& e = table.slots[i];
    if (e.nameCut || e.inDirectory) ++count;
  }
  return count;
}

}  // namespace

void DosMode::FindArchives() { BuildArchiveList(platform_, report_, at_.archiveTemplate, at_.listHead); }

bool DosMode::TakeNext(ArchiveTaken& taken) {
  if (at_.listHead == nullptr) return false;
  at_.archiveName = at_.listHead->name.View();
  path_ = ArchivePath(at_.archiveDirectory, at_.archiveName);
  taken.path = std::string(path_.View());
  taken.shown.clear();
  AppendNameAsUtf8(taken.shown, at_.archiveName.View());
  return true;
}

ArchiveEnd DosMode::Turn(Outcomes& outcomes) {
  EntryTable& table = at_.entryTable;
  table.entryCount = 0;
  table.complete = false;
  OpenArchive(platform_, report_, path_, at_.archiveFile);
  ReadZipDirectory(platform_, report_, table, path_, at_.archiveFile);
  ArchiveEnd end;
  end.readInFull = table.complete;
  end.processedInFull = table.complete;
  passedOver_ += EntriesDosPassesOver(table);
  // No ZIP archive was found in the file: one of another format is told
  // from its bytes, where the host reads other formats.
  if (!table.complete && table.entryCount == 0 && ArchiveFormatsAvailable()) {
    DosByteSource source(platform_.files, at_.archiveFile);
    std::string format = OtherArchiveFormat(source);
    if (!format.empty() && source.error() == dos_error::kNone) {
      std::string shown;
      AppendNameAsUtf8(shown, at_.archiveName.View());
      otherFormats_.push_back({std::move(shown), std::move(format)});
    }
  }
  if (!MatchEntries(platform_, report_, table, at_.archiveDirectory, at_.archiveName, at_.targetDirectory, settings_,
                    &outcomes)) {
    end.processedInFull = false;
  }
  if (settings_.deleteFromArchive) {
    CleanAndTell(report_, end, at_.archiveName.View(), table.markedCount, [&] {
      return CleanArchive(platform_, report_, table, at_.archiveDirectory, at_.archiveName, at_.archiveFile,
                          settings_.test, settings_.trash);
    });
  }
  return end;
}

void DosMode::LetGo() {
  // Under /D the cleanup closed it.
  if (!settings_.deleteFromArchive) {
    CheckIo(platform_, platform_.files.Close(at_.archiveFile));
    at_.archiveFile = kNoFile;
  }
  at_.listHead = at_.listHead->next;
}

}  // namespace korvan
