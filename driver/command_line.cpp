#include "driver/command_line.h"

#include <array>

#include "text/names.h"

namespace korvan {

void ShowUsage(RunState& state) {
  static constexpr std::array<std::string_view, 17> kLines = {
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
  state.platform.console.ClearScreen();
  for (std::string_view line : kLines) {
    state.report.Write(line);
    state.report.LineEnd();
  }
  state.report.Close();
  EndProgram(state.platform, 0);
}

void ParseCommandLine(RunState& state, PathText& archiveTemplate, PathText& archiveDirectory,
                      PathText& targetDirectory, bool& verify, bool& force, bool& test,
                      bool& deleteFromArchive) {
  verify = force = test = deleteFromArchive = false;
  Process& process = state.platform.process;
  std::vector<std::string> args = process.Arguments();
  if (args.empty()) ShowUsage(state);
  const std::string& first = args[0];
  if (first == "?" || first == "/?" || process.IsHostHelpRequest(first)) ShowUsage(state);

  archiveTemplate = UpperString(process.HostPathToDos(first)).View();
  archiveTemplate = WithDefaultExtension(archiveTemplate, "ZIP").View();

  PathText directory(DirectoryOfPath(archiveTemplate).View());
  if (directory.Empty()) {
    archiveDirectory = ".\\";
  } else {
    archiveDirectory = directory;
    archiveDirectory.Append('\\');
  }

  for (std::size_t i = 1; i < args.size(); ++i) {
    PathText t(UpperString(args[i]).View());
    if (t.Length() < 2 || t[0] != '/') continue;  // "/" alone selects nothing
    switch (t[1]) {
      case 'V': verify = true; break;
      case 'F': force = true; break;
      case 'T': test = true; break;
      case 'D': deleteFromArchive = true; break;
      default: break;
    }
  }
  targetDirectory = archiveDirectory;
}

}  // namespace korvan
