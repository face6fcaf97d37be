#include <gtest/gtest.h>

#include "driver/command_line.h"
#include "test_helpers.h"

namespace korvan {
namespace {

using testing::FakeRun;

struct Parsed {
  int exitCode = -1;  // -1: ParseCommandLine returned
  std::string archiveTemplate, archiveDirectory, targetDirectory;
  RunSettings s;
  std::string output;
};

Parsed Parse(std::vector<std::string> args) {
  FakeRun run;
  run.host.process.arguments = std::move(args);
  Parsed p;
  RunState& st = *run.state;
  p.exitCode = run.Catch([&] {
    ParseCommandLine(st, st.archiveTemplate, st.archiveDirectory, st.targetDirectory, st.settings.verify,
                     st.settings.force, st.settings.test, st.settings.deleteFromArchive);
  });
  p.archiveTemplate = st.archiveTemplate.Str();
  p.archiveDirectory = st.archiveDirectory.Str();
  p.targetDirectory = st.targetDirectory.Str();
  p.s = st.settings;
  p.output = run.host.console.flushed;
  return p;
}

const std::string kUsage =
    "KORVAN 1.0 -- ZIP archive cleanup\r\n"
    "\r\n"
    "KORVAN is used to clean up a directory by deleting the files that came\r\n"
    "out of archive (.ZIP) files, OR (2) clean up an ZIP file by deleting files\r\n"
    "in the ZIP file that exist in a directory.\r\n"
    "\r\n"
    "USAGE:     KORVAN [zip_file_template]{.ZIP}  {/options}\r\n"
    "\r\n"
    "Options must be listed singly, each one prefixed by the slash (\"/\")\r\n"
    "character AND spaced apart.  The options can be used in any combination.\r\n"
    "\r\n"
    "V :  Verify deletion by asking (yes/no) before deleting each file.\r\n"
    "F :  Force delete on matching filename even if there is a mismatch in\r\n"
    "     creation date, time, or file size.\r\n"
    "T :  Test -- no deletions at all, just report what would be deleted. \r\n"
    "D :  Deletes FROM THE ZIP FILE, NOT THE DIRECTORY.\r\n"
    "\r\n";

TEST(ParseCommandLine, UsageScreenForNoArgumentAndHelp) {
  std::vector<std::vector<std::string>> helps = {{}, {"?"}, {"/?"}, {"-h"}, {"--help"}, {"/?", "/t"}};
  for (const auto& args : helps) {
    FakeRun run;
    run.host.process.arguments = args;
    int code = run.Catch([&] {
      RunState& st = *run.state;
      ParseCommandLine(st, st.archiveTemplate, st.archiveDirectory, st.targetDirectory, st.settings.verify,
                       st.settings.force, st.settings.test, st.settings.deleteFromArchive);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(run.host.console.flushed, kUsage) << "everything written reaches standard output";
    EXPECT_EQ(run.host.console.clearCount, 1);
  }
  ASSERT_EQ(std::count(kUsage.begin(), kUsage.end(), '\n'), 17);
}

TEST(ParseCommandLine, Table) {
  struct Case {
    std::vector<std::string> args;
    std::string archiveTemplate, archiveDirectory;
    bool verify, force, test, del;
  } cases[] = {
      {{"backup"}, "BACKUP.ZIP", ".\\", false, false, false, false},
      {{"c:\\arc\\a*.zip", "/v", "/t"}, "C:\\ARC\\A*.ZIP", "C:\\ARC\\", true, false, true, false},
      {{"*.zip", "/VERIFY", "/force"}, "*.ZIP", ".\\", true, true, false, false},
      {{"*.zip", "/d/t"}, "*.ZIP", ".\\", false, false, false, true},
      {{"*.zip", "/x", "q:\\other"}, "*.ZIP", ".\\", false, false, false, false},
      {{"x.*"}, "X.*", ".\\", false, false, false, false},
      {{"name."}, "NAME.", ".\\", false, false, false, false},
      {{"c:\\dir.x\\file"}, "C:\\DIR.X\\FILE.ZIP", "C:\\DIR.X\\", false, false, false, false},
      {{"..\\b*.zip"}, "..\\B*.ZIP", "..\\", false, false, false, false},
      {{"c:*.zip"}, "C:*.ZIP", "C:\\", false, false, false, false},
      {{"c:\\b*.zip"}, "C:\\B*.ZIP", "C:\\\\", false, false, false, false},
      {{"\\b*.zip"}, "\\B*.ZIP", "\\\\", false, false, false, false},
      {{"a.zip", "/", "?", "/?", "/T", "/t"}, "A.ZIP", ".\\", false, false, true, false},
      {{"\x84rger"}, "\x8E" "RGER.ZIP", ".\\", false, false, false, false},
      // POSIX users write "/" between directories; argument 1 gets "\" instead.
      {{"dir/sub/*.zip", "/D"}, "DIR\\SUB\\*.ZIP", "DIR\\SUB\\", false, false, false, true},
      {{"/v"}, "\\V.ZIP", "\\\\", false, false, false, false},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.args);
    std::string label = c.args[0];
    EXPECT_EQ(p.exitCode, -1) << label;
    EXPECT_EQ(p.archiveTemplate, c.archiveTemplate) << label;
    EXPECT_EQ(p.archiveDirectory, c.archiveDirectory) << label;
    EXPECT_EQ(p.targetDirectory, c.archiveDirectory) << label;
    EXPECT_EQ(p.s.verify, c.verify) << label;
    EXPECT_EQ(p.s.force, c.force) << label;
    EXPECT_EQ(p.s.test, c.test) << label;
    EXPECT_EQ(p.s.deleteFromArchive, c.del) << label;
    EXPECT_EQ(p.output, "") << label;
  }
}

TEST(ParseCommandLine, LongTemplateIsCutBeforeAndAfterTheExtension) {
  std::string sixty(63, 'a');  // 63 characters: ".ZIP" is cut to ".Z"
  Parsed p = Parse({sixty});
  EXPECT_EQ(p.archiveTemplate, std::string(63, 'A') + ".Z");
  Parsed q = Parse({std::string(70, 'b')});
  EXPECT_EQ(q.archiveTemplate, std::string(65, 'B')) << "cut to 65, then the extension does not fit";
}

}  // namespace
}  // namespace korvan
