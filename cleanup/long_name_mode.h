// Long-name mode's part of the one loop over the archives (RunArchives).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cleanup/archive_run.h"
#include "cleanup/long_names.h"
#include "cleanup/match_entries.h"
#include "cleanup/outcomes.h"
#include "platform/host_files.h"
#include "platform/platform.h"
#include "report/report.h"

namespace korvan {

// Long-name mode's part of the loop over the archives: the archives of the
// templates by host path (ExpandTemplates), those still to be read by their
// identity; each read as a ZIP layout (or, where the host reads other
// formats, as a listing), its entries found in the host tree beneath its
// directory, compared, acted on and, under -d, the archive cleaned. An
// archive not read in full gets one line that says why, and nothing is
// compared, deleted or changed for it.
class LongNameMode final : public ArchiveMode {
 public:
  // Ends the run on a host without long names.
  LongNameMode(Platform& platform, Report& report, const RunSettings& settings);
  void FindArchives() override;
  bool TakeNext(ArchiveTaken& taken) override;
  ArchiveEnd Turn(Outcomes& outcomes) override;
  void LetGo() override;

 private:
  Platform& platform_;
  Report& report_;
  const RunSettings& settings_;
  std::vector<std::string> archives_;
  std::vector<FileIdentity> identities_;
  ArchivesStillToRead stillToRead_;
  std::size_t next_ = 0;
  LongNameArchive archive_;
  HostFile file_ = kNoHostFile;
};

// Long-name mode over every archive of the templates (host paths), through
// the one loop. True when every archive was read in full and every file to
// be deleted was.
// Each outcome is told to told, where given (without it, the text report
// alone is written).
bool RunLongNameMode(Platform& platform, Report& report, const RunSettings& settings, Outcomes* told = nullptr);

}  // namespace korvan
