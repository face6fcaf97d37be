// The run: command line, archive list, and each archive in turn through the
// reader, the matching and, under /D, the archive cleanup.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "cleanup/archive_run.h"
#include "cleanup/dos_mode.h"
#include "cleanup/long_name_mode.h"
#include "cleanup/match_entries.h"
#include "cleanup/outcomes.h"
#include "dos/dos_names.h"
#include "driver/command_line.h"
#include "driver/run_end.h"
#include "driver/run_state.h"
#include "platform/host_tree.h"
#include "text/cp437.h"

namespace korvan {
namespace {

// The options that compare a file's contents in place of its time, and the
// archives each takes.
struct ContentOption {
  std::string_view option;
  std::string_view archives;
};
constexpr ContentOption kContentOptions[] = {{"--crc", "ZIP archives"}};

// After a run in which files of their entry's size differed in time alone,
// a line on standard error says why they stayed and what compares them
// otherwise; the report itself is unchanged.
void TellOfTimesAlone(Platform& platform, const TimeTally& tally, const RunSettings& s) {
  if (tally.files == 0 || s.force) return;
  const bool one = tally.files == 1;
  std::string line = "korvan: " + std::to_string(tally.files) +
                     (one ? " file has its entry's size" : " files have their entries' sizes") + " but another time (" +
                     std::to_string(tally.oneHourOff) +
                     " exactly one hour off, as an extraction in another time zone or season leaves " +
                     (one ? "it" : "them") + "); to compare contents instead:";
  // Archives of other formats (long-name mode alone reads them) have their
  // bytes compared by --content, which is --crc for ZIP.
  if (tally.otherFormats) {
    line += " --content (archives of every format)";
  } else {
    for (std::size_t i = 0; i < std::size(kContentOptions); ++i) {
      line += i == 0 ? " " : " or ";
      if (!s.longNames) line += "-l ";
      line += std::string(kContentOptions[i].option) + " (" + std::string(kContentOptions[i].archives) + ")";
    }
  }
  platform.console.WriteErrorLine(line);
}

// The template in quotes for the shell, as the user would type it again,
// its controls shown as the report shows them (UTF-8).
std::string Quoted(std::string_view hostTemplate) {
  std::string quoted = "'";
  for (char c : ShownEntryName(hostTemplate)) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// In DOS mode, a line on standard error before the search when the template
// names files on the host that DOS does not see, having long names: -l takes
// them. True when it was written.
bool PointToLongNamesForFiles(Platform& platform, const std::string& hostTemplate) {
  if (platform.tree == nullptr) return false;
  std::vector<std::string> unseen;
  for (const std::string& path : ExpandTemplate(*platform.tree, hostTemplate)) {
    const std::size_t slash = path.find_last_of(platform.tree->Separators());
    const std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    if (!IsListableDosName(name)) unseen.push_back(path);
  }
  if (unseen.empty()) return false;
  std::string line = "korvan: ";
  line += unseen.size() == 1 ? "\"" + ShownEntryName(unseen[0]) + "\" has a long name"
                             : std::to_string(unseen.size()) + " files of the template have long names";
  line += ", which DOS mode does not see; korvan -l " + Quoted(hostTemplate) +
          " takes long names and paths below the archive's directory";
  // The host's names, UTF-8 as they are.
  platform.console.WriteErrorLineUtf8(line);
  return true;
}

// In DOS mode, after the report: a line on standard error when files of the
// run are archives of a format other than ZIP, which DOS mode takes for no
// archive and long-name mode reads.
void PointToLongNamesForFormats(Platform& platform, const std::vector<DosMode::OtherFormat>& others,
                                const std::function<std::string()>& longNameTemplate) {
  if (others.empty()) return;
  std::vector<std::string> formats;
  for (const DosMode::OtherFormat& other : others) {
    if (std::find(formats.begin(), formats.end(), other.format) == formats.end()) formats.push_back(other.format);
  }
  std::string named;
  for (const std::string& format : formats) named += (named.empty() ? "" : ", ") + format;
  std::string line = "korvan: ";
  line += others.size() == 1 ? others[0].shown + " is an archive of another format"
                             : std::to_string(others.size()) + " files are archives of other formats";
  line += " (" + named + "), which DOS mode does not read; korvan -l " + longNameTemplate() + " reads archives of " +
          (formats.size() == 1 ? "that format" : "those formats");
  platform.console.WriteErrorLineUtf8(line);
}

}  // namespace

void AnnounceDone(RunState& state, std::string_view message) {
  WorkText text(message);
  state.report.LineEnd();
  state.report.Write(text);
  state.report.LineEnd();
  state.report.LineEnd();
  Console& console = state.platform.console;
  console.Sound(560);
  console.Delay(50);
  console.NoSound();
}

namespace {

// The end of a run that went through its archives: the report's end, the
// hints on standard error (afterReport), then the summary where it is seen.
[[noreturn]] void EndRun(RunState& state, Outcomes& outcomes, int exitCode, const std::function<void()>& afterReport) {
  Platform& platform = state.platform;
  outcomes.EndRun(exitCode);
  platform.heap.Release(state.heapMark);
  AnnounceDone(state, "Processing done.");
  state.report.Close();
  afterReport();
  if (state.settings.summary || platform.console.ErrorIsTerminal()) {
    for (const std::string& line : SummaryLines(outcomes.Counts())) platform.console.WriteErrorLine(line);
  }
  EndProgram(exitCode);
}

void RunThrough(RunState& state) {
  Platform& platform = state.platform;
  state.heapMark = platform.heap.TakeMark();

  RunSettings& s = state.settings;
  ParseCommandLine(state, state.archiveTemplate, state.archiveDirectory, state.targetDirectory, s);
  TimeTally timeTally;
  s.timeTally = &timeTally;
  if (s.longNames) state.report.UseHostConventions();
  // The report's form: the text lines, or JSON Lines in their place.
  TextReportWriter text(state.report);
  JsonReportWriter json(platform, s.longNames);
  if (s.json) state.report.SilenceText();
  Progress progress(platform.console, ProgressThreshold(platform.process));
  Outcomes outcomes(s.json ? static_cast<ReportWriter&>(json) : text, &progress);
  if (s.longNames) {
    LongNameMode longNames(platform, state.report, s);
    const bool inFull = RunArchives(platform, state.report, longNames, outcomes);
    EndRun(state, outcomes, inFull ? 0 : 1, [&] { TellOfTimesAlone(platform, timeTally, s); });
  }

  const bool pointedToLongNames = PointToLongNamesForFiles(platform, state.hostTemplate);
  DosMode dos(platform, state.report, s,
              {state.archiveTemplate, state.archiveDirectory, state.targetDirectory, state.archiveName,
               state.entryTable, state.archiveFile, state.archiveListHead});
  const bool allInFull = RunArchives(platform, state.report, dos, outcomes);
  const std::uint64_t passedOver = dos.PassedOver();

  EndRun(state, outcomes, allInFull ? 0 : 1, [&] {
    // The template as typed, where long-name mode finds an archive by it
    // (its names are case-sensitive).
    auto longNameTemplate = [&] {
      const bool sameTemplate = platform.tree != nullptr && !ExpandTemplate(*platform.tree, state.hostTemplate).empty();
      return sameTemplate ? Quoted(state.hostTemplate) : std::string("with the archive's name");
    };
    if (passedOver != 0 && !pointedToLongNames) {
      platform.console.WriteErrorLineUtf8(
          "korvan: " + std::to_string(passedOver) + (passedOver == 1 ? " entry has" : " entries have") +
          " a long name or a path, which DOS mode passes over or takes by its last part alone; korvan -l " +
          longNameTemplate() + " compares whole names and paths below the archive's directory");
    }
    PointToLongNamesForFormats(platform, dos.OtherFormats(), longNameTemplate);
    TellOfTimesAlone(platform, timeTally, s);
  });
}

}  // namespace

void RunKorvan(RunState& state) {
  RunToEnd(state.platform, [&] { RunThrough(state); });
  std::abort();  // the run ends through FinishRun
}

}  // namespace korvan
