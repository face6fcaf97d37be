// Hostile input through the whole run on the fake host: command lines and
// archives made to reach past the directory, to name several files at once,
// or to slip lines into the report and the response file. Also the cases
// that the fuzzers found.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "platform/dos_names.h"
#include "test_helpers.h"

namespace korvan {
namespace {

using testing::FakeRun;

constexpr DosDateTime kStamp{0x4000, 0x54C7};
constexpr DosDateTime kArchiveStamp{0x3A46, 0x4EA6};

std::string U16(std::uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string U32(std::uint32_t v) { return U16(v & 0xFFFF) + U16(static_cast<std::uint16_t>(v >> 16)); }

// A stored archive of these members (names as raw bytes), all with one date
// and time, with a complete central directory and end record.
std::string Zip(const std::vector<std::pair<std::string, std::string>>& members, DosDateTime dt = kStamp) {
  std::string bytes, central;
  for (const auto& [name, data] : members) {
    const auto offset = static_cast<std::uint32_t>(bytes.size());
    const auto size = static_cast<std::uint32_t>(data.size());
    const auto nameLength = static_cast<std::uint16_t>(name.size());
    bytes += "PK\x03\x04" + U16(20) + U16(0) + U16(0) + U16(dt.time) + U16(dt.date) + U32(0) + U32(size) +
             U32(size) + U16(nameLength) + U16(0) + name + data;
    central += "PK\x01\x02" + U16(20) + U16(20) + U16(0) + U16(0) + U16(dt.time) + U16(dt.date) + U32(0) +
               U32(size) + U32(size) + U16(nameLength) + U16(0) + U16(0) + U16(0) + U16(0) + U32(0) +
               U32(offset) + name;
  }
  const auto count = static_cast<std::uint16_t>(members.size());
  return bytes + central + "PK\x05\x06" + U16(0) + U16(0) + U16(count) + U16(count) +
         U32(static_cast<std::uint32_t>(central.size())) + U32(static_cast<std::uint32_t>(bytes.size())) + U16(0);
}

std::vector<std::uint8_t> EnvironmentWithComspec() {
  std::string text = "COMSPEC=C:\\COMMAND.COM";
  std::vector<std::uint8_t> block(text.begin(), text.end());
  for (std::uint8_t b : {0, 0, 1, 0}) block.push_back(b);
  for (char c : std::string_view("C:\\KORVAN.EXE")) block.push_back(static_cast<std::uint8_t>(c));
  block.push_back(0);
  return block;
}

std::vector<std::string> Erased(const FakeDosFiles& files) {
  std::vector<std::string> out;
  for (const std::string& line : files.log) {
    if (line.rfind("erase ", 0) == 0) out.push_back(line.substr(6));
  }
  return out;
}

// Entry names that must never name a file other than the one of that plain
// name in the archive's directory, each beside a file that such a name could
// reach: in the parent directory, in a subdirectory, through a wildcard, on
// a drive, the archive itself. Under /F even a name alone would do.
const std::vector<std::pair<std::string, std::string>> kReachingEntries = {
    {"..\\UP.TXT", "up"},       {"DOCS\\IN.TXT", "in"}, {"*.*", "x"},   {"?.TXT", "x"},
    {"C:X.TXT", "x"},           {"\\ROOT.TXT", "root"}, {"..", ""},     {".", ""},
    {"dir/SAMPLE.ZIP", "old"},  {"PLAIN.TXT", "plain"},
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
  run.host.process.environment = EnvironmentWithComspec();
  std::string list = "(not run)";
  run.host.process.run = [&](std::string_view, std::string_view) -> DosError {
    list = files.Find("ZipFile.Rsp")->data;
    return 0;
  };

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
  run.host.process.environment = EnvironmentWithComspec();
  std::string list = "(not run)";
  run.host.process.run = [&](std::string_view, std::string_view) -> DosError {
    list = files.Find("ZipFile.Rsp")->data;
    return 0;
  };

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

// The fake host looks names without a wildcard up directly; what it finds
// must be what the search rules give for every name of the directory.
TEST(FakeSearch, ALookUpFindsWhatTheWildcardRulesFind) {
  const std::vector<std::string> names = {"A", "A.", "A..", "ABC", "ABC.", "B.TXT", "b.txt2", "..X", "DOCS\\A"};
  const std::vector<std::string> patterns = {"A", "A.", "A..", "ABC", "abc.", "B.TXT", "B.TXT.", "..X", ".X", "DOCS\\A.",
                                             ".\\A", "\\A", "X"};
  for (const std::string& pattern : patterns) {
    SCOPED_TRACE(pattern);
    FakeDosFiles files;
    for (const std::string& n : names) files.AddFile(n, "", kStamp);
    files.AddFile("\\A", "", kStamp);
    std::vector<std::string> found;
    SearchResult r;
    for (DosError e = files.FindFirst(pattern, attribute::kAnyEntry, r); e == 0; e = files.FindNext(r)) {
      found.push_back(r.name.Str());
    }
    // What a scan of every name with the search rules finds.
    std::string directory = pattern.find('\\') == std::string::npos ? "" : pattern.substr(0, pattern.rfind('\\'));
    if (directory == ".") directory.clear();
    std::string namePart = pattern.substr(pattern.find('\\') == std::string::npos ? 0 : pattern.rfind('\\') + 1);
    std::vector<std::string> expected;
    std::vector<std::string> all = names;
    all.push_back("\\A");
    std::sort(all.begin(), all.end(), [](const std::string& a, const std::string& b) { return DosUpper(a) < DosUpper(b); });
    for (const std::string& n : all) {
      std::string d = n.find('\\') == std::string::npos ? "" : n.substr(0, n.rfind('\\'));
      std::string base = n.substr(n.find('\\') == std::string::npos ? 0 : n.rfind('\\') + 1);
      if (DosUpper(d) == DosUpper(directory) && DosWildcardMatch(namePart, base)) expected.push_back(DosUpper(base));
    }
    EXPECT_EQ(found, expected);
  }
}

}  // namespace
}  // namespace korvan
