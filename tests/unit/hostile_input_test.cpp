// Hostile input through the whole run on the fake host: command lines and
// archives made to reach past the directory, to name several files at once,
// or to slip lines into the report and the response file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/command_line.h"
#include "test_helpers.h"

namespace korvan {
namespace {

using namespace testing;  // the fake run, its time stamps, archives and environment

std::vector<std::string> Erased(const FakeDosFiles& files) {
  std::vector<std::string> out;
  for (const std::string& line : files.log) {
    if (line.rfind("erase ", 0) == 0) out.push_back(line.substr(6));
  }
  return out;
}

// Sets COMSPEC and has the archiver's run keep the response file's text in
// list.
void KeepResponseFile(FakeRun& run, std::string& list) {
  run.host.process.environment = EnvironmentWithComspec();
  run.host.process.run = [&run, &list](std::string_view, std::string_view) -> DosError {
    list = run.host.files.Find("ZipFile.Rsp")->data;
    return 0;
  };
}

// Entry names that must never name a file other than the one of that plain
// name in the archive's directory, each beside a file that such a name could
// reach: in the parent directory, in a subdirectory, through a wildcard, on
// a drive, the archive itself. Under /F even a name alone would do.
const std::vector<std::pair<std::string, std::string>> kReachingEntries = {
    {"..\\UP.TXT", "up"},      {"DOCS\\IN.TXT", "in"}, {"*.*", "x"}, {"?.TXT", "x"},
    {"C:X.TXT", "x"},          {"\\ROOT.TXT", "root"}, {"..", ""},   {".", ""},
    {"dir/SAMPLE.ZIP", "old"}, {"PLAIN.TXT", "plain"},
};

void AddReachableFiles(FakeDosFiles& files) {
  files.AddFile("..\\UP.TXT", "up", kStamp);
  files.AddFile("DOCS\\IN.TXT", "in", kStamp);
  files.AddFile("X.TXT", "x", kStamp);
  files.AddFile("\\ROOT.TXT", "root", kStamp);
  files.AddFile("PLAIN.TXT", "plain", kStamp);
}

TEST(HostileArchive, NoEntryNameReachesBeyondItsOwnFile) {
  for (const char* option : {"/F", "/V"}) {
    SCOPED_TRACE(option);
    FakeRun run;
    FakeDosFiles& files = run.host.files;
    files.AddFile("SAMPLE.ZIP", Zip(kReachingEntries), kArchiveStamp);
    AddReachableFiles(files);
    run.host.console.keys.assign(32, 'y');

    EXPECT_EQ(run.RunWith({"sample", option}), 0);
    EXPECT_EQ(Erased(files), std::vector<std::string>{".\\PLAIN.TXT"});
    for (const char* kept : {"..\\UP.TXT", "DOCS\\IN.TXT", "X.TXT", "\\ROOT.TXT", "SAMPLE.ZIP"}) {
      EXPECT_TRUE(files.Exists(kept)) << kept;
    }
  }
}

TEST(HostileArchive, UnderDOnlyThePlainEntryIsMarkedAndListed) {
  FakeRun run;
  FakeDosFiles& files = run.host.files;
  files.AddFile("SAMPLE.ZIP", Zip(kReachingEntries), kArchiveStamp);
  AddReachableFiles(files);
  std::string list = "(not run)";
  KeepResponseFile(run, list);

  EXPECT_EQ(run.RunWith({"sample", "/D", "/F"}), 0);
  EXPECT_EQ(list, "PLAIN.TXT\r\n");
  EXPECT_TRUE(files.Exists("SAMPLE.ZIP"));
  EXPECT_EQ(Erased(files), std::vector<std::string>{".\\ZipFile.Rsp"});
}

// A name with a line end in it would add a line of its own to the response
// file, and so have the archiver remove an entry that was never marked.
TEST(HostileArchive, ANameWithALineEndIsNeverMarked) {
  FakeRun run;
  FakeDosFiles& files = run.host.files;
  const std::string smuggled = "A.TXT\r\nB.TXT";  // 12 bytes: kept whole
  files.AddFile("SAMPLE.ZIP", Zip({{smuggled, "a"}, {"C.TXT", "c"}, {"B.TXT", "b"}}), kArchiveStamp);
  files.AddFile(smuggled, "a", kStamp);
  files.AddFile("C.TXT", "c", kStamp);
  std::string list = "(not run)";
  KeepResponseFile(run, list);

  EXPECT_EQ(run.RunWith({"sample", "/D", "/F"}), 0);
  EXPECT_EQ(list, "C.TXT\r\n");
  EXPECT_TRUE(files.Exists(smuggled));
}

// Found by fuzz_names: a template of 65 characters whose last is ":" is its
// own directory part, so the backslash behind it is cut off and
// archiveDirectory ends in ":". Its name part is empty, so the search finds
// nothing and the run ends before any file is touched.
TEST(HostileCommandLine, ATemplateEndingInAColonAt65FindsNothing) {
  const std::string argument = std::string(64, 'a') + ":";
  FakeRun run;
  run.host.files.AddFile("A.ZIP", Zip({{"A.TXT", "a"}}), kArchiveStamp);
  run.host.files.AddFile("A.TXT", "a", kStamp);
  EXPECT_EQ(run.RunWith({argument, "/F"}), 1);
  EXPECT_EQ(run.state->archiveTemplate.View(), std::string(64, 'A') + ":");
  EXPECT_EQ(run.state->archiveDirectory.View(), std::string(64, 'A') + ":");
  EXPECT_EQ(run.host.console.flushed, "\a\r\nNo file found matching file specification\r\n\r\n");
  EXPECT_TRUE(Erased(run.host.files).empty());
}

}  // namespace
}  // namespace korvan
