// The one loop over a run's archives, for both modes: the screen cleared,
// each archive taken in turn and its end told, the run's "all in full" kept
// for the exit code. A mode supplies what differs, as an ArchiveMode: how
// its archives are found, and the turn of one archive (read it through its
// source of entries, find each entry's file through its view, compare, act
// and, under -d, clean the archive).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "cleanup/outcomes.h"
#include "platform/platform.h"
#include "report/report.h"

namespace korvan {

// The archive a mode takes next: its path, as the outcomes name it, and its
// name as the progress line shows it (UTF-8).
struct ArchiveTaken {
  std::string path;
  std::string shown;
};

// What a mode supplies to the loop.
class ArchiveMode {
 public:
  virtual ~ArchiveMode() = default;
  // Finds the archives of the run, before the screen is cleared; a template
  // that names none ends the run there.
  virtual void FindArchives() = 0;
  // Takes the next archive in turn; false when none is left.
  virtual bool TakeNext(ArchiveTaken& taken) = 0;
  // The turn of the archive taken: its lines, each entry's outcome told to
  // outcomes, and its end.
  virtual ArchiveEnd Turn(Outcomes& outcomes) = 0;
  // After its end is told: the archive is let go (its file closed).
  virtual void LetGo() = 0;
};

// Runs every archive the mode finds through its turn. True when each was
// processed in full: exit code 0.
bool RunArchives(Platform& platform, Report& report, ArchiveMode& mode, Outcomes& outcomes);

// Under -d, the archive's cleanup (clean: true when it was cleaned), with
// why it was not in the report's own words: the last line's words after the
// archive's name as the report wrote it (nameShown). markedCount: the
// entries marked, of which a cleaned archive lost any. wouldClean: under -t,
// the real run would clean it: the words of the line that says so go into
// why, as for an archive not cleaned.
void CleanAndTell(Report& report, ArchiveEnd& end, std::string_view nameShown, std::uint64_t markedCount,
                  const std::function<bool()>& clean, bool wouldClean = false);

}  // namespace korvan
