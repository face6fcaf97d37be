#include "cleanup/archive_run.h"

namespace korvan {

bool RunArchives(Platform& platform, Report& report, ArchiveMode& mode, Outcomes& outcomes) {
  mode.FindArchives();
  platform.console.ClearScreen();
  // Exit code 0 tells a script that every archive was read whole, every
  // entry compared and, under -d, every archive cleaned.
  bool allInFull = true;
  ArchiveTaken taken;
  while (mode.TakeNext(taken)) {
    report.LineEnd();
    outcomes.BeginArchive(taken.path, taken.shown);
    const ArchiveEnd end = mode.Turn(outcomes);
    if (!end.processedInFull) allInFull = false;
    outcomes.EndArchive(end);
    mode.LetGo();
    report.LineEnd();
  }
  return allInFull;
}

void CleanAndTell(Report& report, ArchiveEnd& end, std::string_view nameShown, std::uint64_t markedCount,
                  const std::function<bool()>& clean, bool wouldClean) {
  std::string words;
  report.Capture(&words);
  const bool cleaned = clean();
  report.Capture(nullptr);
  if (!cleaned || wouldClean) end.why = LastWordsAfter(words, nameShown);
  if (!cleaned) {
    end.processedInFull = false;
  } else {
    end.cleaned = markedCount > 0;
  }
}

}  // namespace korvan
