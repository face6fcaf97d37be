// DOS mode's part of the loop over the archives: the archives by DOS name
// (BuildArchiveList), each read into the entry table (the ZIP reader),
// matched through the DOS view of the directory (MatchEntries) and, under
// /D, cleaned (CleanArchive).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive_list.h"
#include "archive/entry_table.h"
#include "cleanup/archive_run.h"
#include "cleanup/match_entries.h"
#include "platform/platform.h"
#include "report/report.h"
#include "text/fixed_text.h"

namespace korvan {

// What DOS mode's turns work on: the run's own table, archive file, names
// and list of archives, which the run keeps.
struct DosModePlaces {
  const PathText& archiveTemplate;
  const PathText& archiveDirectory;
  const PathText& targetDirectory;
  PathText& archiveName;
  EntryTable& entryTable;
  FileHandle& archiveFile;
  ArchiveNameNode*& listHead;
};

class DosMode final : public ArchiveMode {
 public:
  DosMode(Platform& platform, Report& report, const RunSettings& settings, const DosModePlaces& places)
      : platform_(platform), report_(report), settings_(settings), at_(places) {}
  void FindArchives() override;
  bool TakeNext(ArchiveTaken& taken) override;
  ArchiveEnd Turn(Outcomes& outcomes) override;
  void LetGo() override;
  // The entries of the run's archives whose names DOS mode passed over or
  // took by their last component alone.
  std::uint64_t PassedOver() const { return passedOver_; }
  // The run's files that are no ZIP archive but an archive of a format that
  // libarchive reads (long-name mode reads them): each one's name as the
  // report shows it (UTF-8) and the name of its format.
  struct OtherFormat {
    std::string shown;
    std::string format;
  };
  const std::vector<OtherFormat>& OtherFormats() const { return otherFormats_; }

 private:
  Platform& platform_;
  Report& report_;
  const RunSettings& settings_;
  DosModePlaces at_;
  FullPathText path_;
  std::uint64_t passedOver_ = 0;
  std::vector<OtherFormat> otherFormats_;
};

}  // namespace korvan
