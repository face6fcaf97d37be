// The outcome stream: the JSON text of names, the tally and the summary, and
// the progress line's threshold, rate and end, against the fake host.
#include "cleanup/outcomes.h"

#include <gtest/gtest.h>

#include "test_helpers.h"

namespace korvan {
namespace {

// The input is a std::string so that a case can hold a zero byte. The expected text can be a plain
// C string because the escaped form is printable ASCII only.
struct JsonCase {
  const char* what;
  std::string bytes;
  const char* json;
};

TEST(JsonString, EscapesEverythingButPrintableAscii) {
  const std::vector<JsonCase> cases = {
      {"plain", "a/b.txt", R"("a/b.txt")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"newline, CR, tab, ESC, DEL", "\n\r\t\x1b\x7f", R"("\u000a\u000d\u0009\u001b\u007f")"},
      {"a zero byte", std::string("a\0b", 3), R"("a\u0000b")"},
      {"UTF-8 of two and three bytes", "\xc3\xa9\xe2\x98\x83", R"("\u00e9\u2603")"},
      {"beyond the BMP: a surrogate pair", "\xf0\x9f\x98\x80", R"("\ud83d\ude00")"},
      {"a byte that is not UTF-8",
       "a\xff"
       "b",
       R"("a\ufffdb")"},
      {"an overlong form, byte by byte", "\xc0\x80", R"("\ufffd\ufffd")"},
      {"a cut sequence", "\xe2\x98", R"("\ufffd\ufffd")"},
      {"a surrogate's UTF-8", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
  };
  for (const JsonCase& c : cases) EXPECT_EQ(JsonString(c.bytes), c.json) << c.what;
}

TEST(Base64, PadsToGroupsOfFour) {
  // The last case has bytes above 0x7f, which must not be sign-extended: ff fe 0a splits into the
  // six-bit values 63, 63, 56 and 10, hence "//4K".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe\n", "//4K"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(Base64(bytes), text) << bytes;
}

// The records' keys and values are what scripts read: they stay as they are.
TEST(JsonReportWriter, WritesOneObjectPerLineWithTheDocumentedKeys) {
  FakeHost host;
  JsonReportWriter writer(host.platform, true);
  // The name is given once and repeated in each record up to EndArchive. Its \xff is not UTF-8, so
  // the readable text loses that byte and an archive_base64 key carries the exact name.
  writer.BeginArchive("dir/a\xff.zip");
  FileIdentity file;
  file.size = 5;
  file.modifiedSeconds = 1654589350;
  EntryOutcome deleted;
  deleted.entry = "x/\xe9t\xe9\n.txt";
  deleted.path = "dir/x/\xe9t\xe9\n.txt";
  deleted.action = Action::kDeleted;
  deleted.difference = "none";
  // Size and mtime come from this identity. The outcome holds only a pointer, so the identity has
  // to be alive when Entry is called.
  deleted.file = &file;
  writer.Entry(deleted);
  // With no path, difference or file set, the record leaves those keys out rather than writing
  // them empty. The name is valid UTF-8, so it gets no base64 key either.
  EntryOutcome kept;
  kept.entry = "gone.txt";
  kept.action = Action::kKept;
  kept.reason = KeptReason::kNotFound;
  writer.Entry(kept);
  EntryOutcome directory;
  // The flag changes both the record's type and the word for the action: kDeleted is written as
  // "removed" for a directory.
  directory.directory = true;
  directory.entry = "x";
  directory.path = "dir/x";
  directory.action = Action::kDeleted;
  writer.Entry(directory);
  ArchiveEnd end;
  end.readInFull = false;
  end.processedInFull = false;
  end.why = "central directory not found";
  writer.EndArchive(end);
  // The writer prints the counts it is handed and does not add up the records it wrote, so the
  // tally is filled by hand here.
  Tally tally;
  tally.archivesNotInFull = 1;
  tally.entriesCompared = 2;
  tally.deleted = 1;
  tally.directoriesRemoved = 1;
  tally.keptNotFound = 1;
  writer.EndRun(tally, 1);
  const std::string archive = R"("archive":"dir/a\ufffd.zip","archive_base64":"ZGlyL2H/LnppcA==")";
  // The whole output is compared as one string, which fixes the order of the keys and the line
  // ends as well as the values.
  EXPECT_EQ(
      host.console.output,
      R"({"type":"entry",)" + archive +
          R"(,"entry":"x/\ufffdt\ufffd\u000a.txt","entry_base64":"eC/pdOkKLnR4dA==",)"
          R"("path":"dir/x/\ufffdt\ufffd\u000a.txt","path_base64":"ZGlyL3gv6XTpCi50eHQ=",)"
          R"("action":"deleted","difference":"none","size":5,"mtime":1654589350})"
          "\n"
          R"({"type":"entry",)" +
          archive + R"(,"entry":"gone.txt","action":"kept","reason":"not_found"})" +
          "\n"
          R"({"type":"directory",)" +
          archive + R"(,"entry":"x","path":"dir/x","action":"removed"})" +
          "\n"
          R"({"type":"archive",)" +
          archive +
          R"(,"read_in_full":false,"processed_in_full":false,"cleaned":false,"why":"central directory not found"})"
          "\n"
          R"({"type":"summary","exit_code":1,"archives_read_in_full":0,"archives_not_read_in_full":1,)"
          R"("entries":2,"deleted":1,"trashed":0,"marked":0,"directories_removed":1,"kept_changed":0,)"
          R"("kept_not_found":1,"kept_differs":0,"kept_other":0})"
          "\n");
}

TEST(JsonReportWriter, DosNamesAreCodePage437AndNeedNoBytes) {
  FakeHost host;
  JsonReportWriter writer(host.platform, false);
  writer.BeginArchive(".\\CAF\x90.ZIP");
  EntryOutcome kept;
  kept.entry = "\x90T\x90.TXT";
  kept.action = Action::kKept;
  kept.reason = KeptReason::kNotFound;
  writer.Entry(kept);
  EXPECT_EQ(host.console.output,
            R"({"type":"entry","archive":".\\CAF\u00c9.ZIP","entry":"\u00c9T\u00c9.TXT","action":"kept",)"
            R"("reason":"not_found"})"
            "\n");
}

TEST(LastWordsAfter, TheLastLineWithoutTheNameThatBeginsIt) {
  // The name goes together with its padding and the first " -- "; later separators and inner
  // double spaces stay.
  EXPECT_EQ(LastWordsAfter("\nA.ZIP        -- ZIPing  -- ZIP file has changed, not cleaned\r\n", "A.ZIP"),
            "ZIPing  -- ZIP file has changed, not cleaned");
  // This line does not begin with the name, so it is kept whole, its " -- " included.
  EXPECT_EQ(LastWordsAfter("\nAll files in ZIP file match -- ZIP file has changed, NOT deleted\n", "a.zip"),
            "All files in ZIP file match -- ZIP file has changed, NOT deleted");
  // Blank lines at the end are passed over to find the last one with words, and its trailing space
  // is trimmed.
  EXPECT_EQ(LastWordsAfter("\na.zip        -- ZIPing \n\n", "a.zip"), "ZIPing");
  EXPECT_EQ(LastWordsAfter("", "a.zip"), "");
}

TEST(Outcomes, TallyCountsEachOutcomeOnceAndTheSummarySaysIt) {
  FakeHost host;
  Report report(host.platform);
  TextReportWriter writer(report);
  Outcomes outcomes(writer);
  outcomes.BeginArchive("a.zip", "a.zip");
  auto entry = [&](Action a, KeptReason r, bool directory = false) {
    EntryOutcome o;
    o.action = a;
    o.reason = r;
    o.directory = directory;
    o.text = " -- words";
    outcomes.Entry(o);
  };
  entry(Action::kDeleted, KeptReason::kNone);
  entry(Action::kDeleted, KeptReason::kNone);
  entry(Action::kMarked, KeptReason::kNone);
  entry(Action::kKept, KeptReason::kChanged);
  entry(Action::kKept, KeptReason::kNotFound);
  entry(Action::kKept, KeptReason::kDiffers);
  entry(Action::kKept, KeptReason::kReadOnly);
  // A removed directory has its own count, so the summary says 2 files deleted although kDeleted
  // is passed three times.
  entry(Action::kDeleted, KeptReason::kNone, true);
  // A kept directory enters no kept count: the single "other reasons" is the read-only file.
  entry(Action::kKept, KeptReason::kNotEmpty, true);
  outcomes.EndArchive(ArchiveEnd{});
  ArchiveEnd damaged;
  damaged.readInFull = false;
  outcomes.EndArchive(damaged);
  const Tally& t = outcomes.Counts();
  // Seven is two deleted, one marked and four kept files. The four acted on are the two deleted,
  // the one marked and the removed directory.
  EXPECT_EQ(t.entriesCompared, 7u) << "directories are no entries compared";
  EXPECT_EQ(t.ActedOn(), 4u);
  std::string lines;
  // Nine lines for nine entries, directories included: beginning and ending an archive print
  // nothing here.
  for (int i = 0; i < 9; ++i) lines += " -- words\r\n";
  EXPECT_EQ(host.console.output, lines) << "the text writer ends each line with the outcome's words";
  const std::vector<std::string> expected = {
      "korvan: 2 files deleted, 0 moved to trash, 1 entries marked, 1 directories removed",
      "korvan: kept 1 changed, 1 not found, 1 differing, 1 for other reasons",
      "korvan: 1 archives read in full, 1 not"};
  EXPECT_EQ(SummaryLines(t), expected);
}

TEST(ProgressThreshold, ASecondUnlessTheEnvironmentSaysOtherwise) {
  FakeHost host;
  EXPECT_EQ(ProgressThreshold(host.process), 1000u);
  host.process.environment = testing::EnvironmentWith("KORVAN_PROGRESS_AFTER_MS=250");
  EXPECT_EQ(ProgressThreshold(host.process), 250u);
  // Zero is a valid setting and must not be mistaken for an unset or unreadable value, which falls
  // back to 1000.
  host.process.environment = testing::EnvironmentWith("KORVAN_PROGRESS_AFTER_MS=0");
  EXPECT_EQ(ProgressThreshold(host.process), 0u);
  host.process.environment = testing::EnvironmentWith("KORVAN_PROGRESS_AFTER_MS=soon");
  EXPECT_EQ(ProgressThreshold(host.process), 1000u);
}

TEST(Progress, ShowsAfterTheThresholdAtMostTenTimesASecondAndIsTakenAway) {
  FakeHost host;
  FakeConsole& console = host.console;
  console.errorIsTerminal = true;
  // The clock starts away from zero, before Progress is built, so the test fails if the threshold
  // is measured from zero instead of from the start of the run.
  console.clock = 5000;
  Progress progress(console, 1000);
  Tally tally;
  tally.entriesCompared = 3;
  tally.deleted = 2;
  auto at = [&](std::uint64_t ms) {
    console.clock = 5000 + ms;
    progress.Update("a.zip", tally);
  };
  at(999);
  EXPECT_TRUE(console.statuses.empty()) << "not before a second";
  at(1000);
  ASSERT_EQ(console.statuses.size(), 1u);
  EXPECT_EQ(console.statuses[0], "korvan: a.zip: 3 entries compared, 2 acted on");
  // The interval counts from the last line shown, at 1000: 99 ms later is too soon, and 100 ms
  // later is enough.
  at(1099);
  EXPECT_EQ(console.statuses.size(), 1u) << "at most every tenth of a second";
  tally.entriesCompared = 4;
  at(1100);
  ASSERT_EQ(console.statuses.size(), 2u);
  EXPECT_EQ(console.statuses[1], "korvan: a.zip: 4 entries compared, 2 acted on");
  progress.Clear();
  // The second call finds no line on show and must write nothing, so only one empty status is
  // added.
  progress.Clear();
  ASSERT_EQ(console.statuses.size(), 3u) << "taken away once";
  EXPECT_EQ(console.statuses[2], "");
}

TEST(Progress, NeverWhenStandardErrorIsNoTerminal) {
  FakeHost host;
  host.console.errorIsTerminal = false;
  host.console.clockStep = 5000;
  // A threshold of 0 holds nothing back, which leaves the terminal flag as the reason for silence.
  // Clear stays silent too, as no line was shown.
  Progress progress(host.console, 0);
  progress.Update("a.zip", Tally{});
  progress.Clear();
  EXPECT_TRUE(host.console.statuses.empty());
}

}  // namespace
}  // namespace korvan
