#include "driver/command_line.h"

#include <array>
#include <cstddef>
#include <optional>

#include "text/names.h"

namespace korvan {
namespace {

constexpr std::array<std::string_view, 17> kUsageLines = {
    kBanner,
    "",
    "KORVAN is used to clean up a directory by deleting the files that came",
    "out of archive (.ZIP) files, OR (2) clean up an ZIP file by deleting files",
    "in the ZIP file that exist in a directory.",
    "",
    "USAGE:     KORVAN [zip_file_template]{.ZIP}  {/options}",
    "",
    "Options must be listed singly, each one prefixed by the slash (\"/\")",
    "character AND spaced apart.  The options can be used in any combination.",
    "",
    "V :  Verify deletion by asking (yes/no) before deleting each file.",
    "F :  Force delete on matching filename even if there is a mismatch in",
    "     creation date, time, or file size.",
    "T :  Test -- no deletions at all, just report what would be deleted. ",
    "D :  Deletes FROM THE ZIP FILE, NOT THE DIRECTORY.",
    "",
};

// What a POSIX user needs beyond the DOS screen.
constexpr std::array<std::string_view, 32> kHostLines = {
    "ON THIS SYSTEM",
    "",
    "Options may also be written with a dash, before or after the template:",
    "  -t, -T, --test      as /T         -v, -V, --verify    as /V",
    "  -f, -F, --force     as /F         -d, -D, --delete    as /D",
    "  -l, --long-names    long-name mode: ZIP, and tar (any compression), 7z,",
    "                      cpio, ISO, ar, cab, lha, rar where libarchive reads",
    "                      them; a file by size and time to the second",
    "  --content, --crc    with -l: by its bytes instead (ZIP: size and CRC)",
    "  --trash             move each file to the trash instead of deleting it;",
    "                      with -d the archive's former version goes there too",
    "  -h, --help          this screen   --version           the first line alone",
    "  --json              the report as JSON Lines on standard output (no -v)",
    "  --summary           the counts of the run on standard error, even when it",
    "                      is no terminal (a terminal gets them anyway)",
    "Letters may be combined (-td); \"--\" ends the options.",
    "",
    "Put the template in quotes (korvan '*.zip') so that korvan expands it:",
    "without -l only the first template is used.  Without -l a file is seen",
    "only by a DOS name of at most 12 characters (8, a dot, 3), in any case;",
    "-l takes long names and paths below the archive's directory, and every",
    "argument that is not an option as a template.  With -l a template that",
    "names a file is that file, brackets and all ('report [final].zip'); only",
    "one that names no file is a pattern of *, ? and [...].",
    "",
    "Exit codes:  0    every archive was processed in full",
    "             1    a fatal error, an unknown option, or an archive that was",
    "                  not processed in full (not read whole, not cleaned)",
    "             130  interrupted",
    "             141  with -l: standard output was closed (korvan -l ... | head)",
    "             any other: the number of a \"Runtime error\" line",
    "",
};

void WriteLines(RunState& state, std::string_view const* lines, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    state.report.Write(lines[i]);
    state.report.LineEnd();
  }
}

[[noreturn]] void EndWithUnknownOption(RunState& state, std::string_view argument, std::string_view hint) {
  WorkText line("korvan: unknown option \"");
  line.Append(argument);
  line.Append("\"");
  line.Append(hint);
  line.Append(" (korvan --help lists the options)");
  state.platform.console.WriteErrorLine(line);
  EndProgram(1);
}

// What the dash arguments asked for.
struct DashRequests {
  bool help = false;
  bool version = false;
  bool crc = false;
  std::optional<std::size_t> unknown;  // the first argument that is no option
  std::optional<std::size_t> crcAt;    // where --crc stands
};

// The options that set one of the run's settings: the word after "--",
// and the letter after "-" (in either case, where upper is given), if any.
struct DashOption {
  std::string_view word;
  char letter;
  char upper;
  bool RunSettings::*setting;
};
constexpr DashOption kDashOptions[] = {
    {"test", 't', 'T', &RunSettings::test},
    {"verify", 'v', 'V', &RunSettings::verify},
    {"force", 'f', 'F', &RunSettings::force},
    {"delete", 'd', 'D', &RunSettings::deleteFromArchive},
    {"long-names", 'l', 0, &RunSettings::longNames},
    {"trash", 0, 0, &RunSettings::trash},
    {"json", 0, 0, &RunSettings::json},
    {"summary", 0, 0, &RunSettings::summary},
};

// Takes one argument that begins with "-" (and is not "--"). False when it
// is no option.
bool TakeDashOption(Process& process, std::string_view arg, RunSettings& s, DashRequests& r) {
  if (process.IsHostHelpRequest(arg)) {
    r.help = true;
    return true;
  }
  if (arg.size() > 2 && arg[1] == '-') {
    const std::string_view word = arg.substr(2);
    for (const DashOption& option : kDashOptions) {
      if (word == option.word) {
        s.*option.setting = true;
        return true;
      }
    }
    if (word == "crc" || word == "content") {
      r.crc = true;
    } else if (word == "help") {
      r.help = true;
    } else if (word == "version") {
      r.version = true;
    } else {
      return false;
    }
    return true;
  }
  if (arg.size() < 2) return false;  // "-" alone
  // One or more letters; none is taken unless every one is known.
  RunSettings letters = s;
  bool help = false;
  for (const char c : arg.substr(1)) {
    if (c == 'h') {
      help = true;
      continue;
    }
    const DashOption* taken = nullptr;
    for (const DashOption& option : kDashOptions) {
      if (option.letter != 0 && (c == option.letter || (option.upper != 0 && c == option.upper))) taken = &option;
    }
    if (taken == nullptr) return false;
    letters.*taken->setting = true;
  }
  s = letters;
  r.help = r.help || help;
  return true;
}

// A slash followed by letters alone ("/D", "/test"): an option word, which
// names no file and is never read as a path from the root.
bool IsOptionWord(std::string_view arg) {
  if (arg.empty() || arg[0] != '/') return false;
  for (char c : arg.substr(1)) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

// The questions of -v (or /V) would stand among the records that a script
// reads: nothing is read or touched.
[[noreturn]] void EndWithJsonAndVerify(RunState& state) {
  state.platform.console.WriteErrorLine("korvan: --json cannot be used with -v: its report asks no questions");
  EndProgram(1);
}

void TakeSlashOption(std::string_view arg, RunSettings& s) {
  PathText t(UpperString(arg).View());
  if (t.Length() < 2 || t[0] != '/') return;  // "/" alone selects nothing
  switch (t[1]) {
    case 'V':
      s.verify = true;
      break;
    case 'F':
      s.force = true;
      break;
    case 'T':
      s.test = true;
      break;
    case 'D':
      s.deleteFromArchive = true;
      break;
    default:
      break;
  }
}

}  // namespace

void ShowUsage(RunState& state) {
  state.platform.console.ClearScreen();
  WriteLines(state, kUsageLines.data(), kUsageLines.size());
  state.report.Close();
  EndProgram(0);
}

void ShowHelp(RunState& state) {
  state.platform.console.ClearScreen();
  WriteLines(state, kUsageLines.data(), kUsageLines.size());
  WriteLines(state, kHostLines.data(), kHostLines.size());
  state.report.Close();
  EndProgram(0);
}

void ParseCommandLine(RunState& state, PathText& archiveTemplate, PathText& archiveDirectory, PathText& targetDirectory,
                      RunSettings& settings) {
  settings = RunSettings{};
  Process& process = state.platform.process;
  std::vector<std::string> args = process.Arguments();
  if (args.empty()) ShowUsage(state);
  // Long-name mode takes its templates in the host's own bytes.
  std::vector<std::string> hostArgs = process.HostArguments();
  if (hostArgs.size() != args.size()) hostArgs = args;

  // The dash options count wherever they stand, up to "--"; every other
  // argument keeps its place among the rest.
  std::vector<std::string> rest, hostRest;
  DashRequests requests;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.empty() || arg[0] != '-') {
      rest.push_back(arg);
      hostRest.push_back(hostArgs[i]);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (!TakeDashOption(process, arg, settings, requests)) {
      if (!requests.unknown) requests.unknown = i;
    } else if (requests.crc && !requests.crcAt) {
      requests.crcAt = i;
    }
  }
  // Nothing is read or touched after a command line with a word it does not
  // know: the user meant something else.
  settings.crc = requests.crc && settings.longNames;
  if (requests.crcAt && !settings.longNames && (!requests.unknown || *requests.crcAt < *requests.unknown)) {
    EndWithUnknownOption(state, args[*requests.crcAt], " without -l");
  }
  if (requests.unknown) EndWithUnknownOption(state, args[*requests.unknown], "");
  if (settings.json && settings.verify && !requests.help && !requests.version) EndWithJsonAndVerify(state);
  if (requests.help) ShowHelp(state);
  if (requests.version) {
    state.report.Write(kBanner);
    state.report.LineEnd();
    state.report.Close();
    EndProgram(0);
  }
  if (rest.empty()) ShowUsage(state);

  const std::string& first = rest[0];
  if (first == "?" || first == "/?") ShowUsage(state);

  if (settings.longNames) {
    // Every argument is a template, one beginning with "/" a host path.
    settings.templates = hostRest;
  } else {
    // As in DOS, an option word names no file.
    if (IsOptionWord(first)) FatalError(state.report, "No file found matching file specification");
    settings.templates.push_back(first);
    state.hostTemplate = hostRest[0];
    std::optional<std::size_t> passedOver;
    for (std::size_t i = 1; i < rest.size(); ++i) {
      if (!rest[i].empty() && rest[i][0] == '/') {
        TakeSlashOption(rest[i], settings);
      } else if (!passedOver) {
        passedOver = i;
      }
    }
    if (settings.json && settings.verify) EndWithJsonAndVerify(state);
    if (passedOver) {
      // The shell has expanded an unquoted template: say so where it is
      // seen, and leave the report as DOS would write it.
      WorkText line("korvan: only the first template, \"");
      line.Append(first);
      line.Append("\", is used; \"");
      line.Append(rest[*passedOver]);
      line.Append("\" is passed over. Put a template in quotes (korvan '*.zip') so that korvan expands it");
      state.platform.console.WriteErrorLine(line);
    }
  }

  archiveTemplate = UpperString(process.HostPathToDos(first)).View();
  archiveTemplate = WithDefaultExtension(archiveTemplate, "ZIP").View();

  PathText directory(DirectoryOfPath(archiveTemplate).View());
  if (directory.Empty()) {
    archiveDirectory = ".\\";
  } else {
    archiveDirectory = directory;
    archiveDirectory.Append('\\');
  }
  targetDirectory = archiveDirectory;
}

}  // namespace korvan
