// Long-name mode's matching over the in-memory host tree: names as the host
// spells them, the time records, --crc, hostile names and the directories.
#include "cleanup/long_names.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive/memory_bytes.h"
#include "archive/zip_layout.h"
#include "host_files_stub.h"
#include "host_status_matchers.h"
#include "platform/fake/fake_host_tree.h"
#include "platform/fake/fake_platform.h"
#include "platform/host_files.h"
#include "test_helpers.h"
#include "text/crc32.h"
#include "text/unicode_names.h"
#include "zip_fixtures.h"

namespace korvan {
namespace {

using testing::U16;
using testing::U32;

// 2022-06-07 12:34:56 UTC, and the DOS words of that time.
constexpr std::int64_t kTime = 1654605296;
// Year since 1980 in the top seven bits, then four bits of month and five of day: 42 << 9 | 6 << 5
// | 7 is 0x54C7.
constexpr std::uint16_t kDosDate = ((2022 - 1980) << 9) | (6 << 5) | 7;
// Seconds are kept in steps of two, so 56 is stored as 28. kTime falls on an even second and so
// survives the rounding exactly; an odd one could not be written here.
constexpr std::uint16_t kDosTime = (12 << 11) | (34 << 5) | (56 / 2);
// A DOS time of another day, for entries whose other records decide.
constexpr std::uint16_t kOtherDate = ((2001 - 1980) << 9) | (1 << 5) | 1;

// One entry for Build to write. The constructor's defaults let a test give just name and data,
// which yields an entry with no flags, no extra fields and the DOS words of kTime. The making
// system is no parameter of it: it stays 0 unless MadeOn sets it.
struct Member {
  Member(std::string name_, std::string data_, std::uint16_t flags_ = 0, std::string localExtra_ = "",
         std::string centralExtra_ = "", std::uint16_t date_ = kDosDate, std::uint16_t time_ = kDosTime)
      : name(std::move(name_)),
        data(std::move(data_)),
        flags(flags_),
        localExtra(std::move(localExtra_)),
        centralExtra(std::move(centralExtra_)),
        date(date_),
        time(time_) {}
  std::string name;
  std::string data;
  std::uint16_t flags = 0;
  std::string localExtra;
  std::string centralExtra;
  std::uint16_t date = kDosDate;
  std::uint16_t time = kDosTime;
  std::uint8_t madeBy = 0;  // the system that made it: 0 FAT, 3 Unix, 11 NTFS
};

// Takes the member by value and hands back the changed copy, so that a row of a table can wrap a
// braced member in place.
Member MadeOn(std::uint8_t system, Member m) {
  m.madeBy = system;
  return m;
}

// The payload is five bytes: a flag byte, whose lowest bit says that a modification time follows,
// and that time as 32 bits of Unix seconds.
std::string ExtendedTime(std::int64_t t) {
  return U16(0x5455) + U16(5) + std::string(1, '\x01') + U32(static_cast<std::uint32_t>(t));
}
// NTFS counts ticks of 100 ns from 1601, which lies 11644473600 seconds before 1970. The 1234567
// ticks added are a fraction of about 0.12 s, so the test of this record also shows that a file on
// the whole second still matches. The 32 bytes are 4 reserved, 2 of tag, 2 of size and 24 for
// three times, of which the first is the modification time.
std::string NtfsTime(std::int64_t t) {
  const std::uint64_t ticks = static_cast<std::uint64_t>(t + 11644473600) * 10000000 + 1234567;
  return U16(0x000A) + U16(32) + U32(0) + U16(1) + U16(24) + testing::U64(ticks) + testing::U64(0) + testing::U64(0);
}
// The access time comes first and is left 0; the modification time is the second of the two 32-bit
// values.
std::string UnixTime(std::int64_t t) { return U16(0x5855) + U16(8) + U32(0) + U32(static_cast<std::uint32_t>(t)); }

// An archive of the members behind prefix; its offsets count from its own
// start, or from the file's when absolute.
std::string Build(const std::vector<Member>& members, const std::string& prefix = "", bool absolute = false) {
  // Zero leaves the offsets relative to the archive's own start, so that a reader has to work out
  // the length of the prefix. The absolute form adds that length here, and the recorded offsets
  // are then true positions in the file.
  const std::uint32_t shift = absolute ? static_cast<std::uint32_t>(prefix.size()) : 0;
  std::string bytes, central;
  for (const Member& m : members) {
    // Entries are stored (method 0), so the CRC and the one size serve for the packed and the
    // unpacked data alike.
    const std::uint32_t crc = Crc32Update(0, reinterpret_cast<const unsigned char*>(m.data.data()), m.data.size());
    const std::uint32_t size = static_cast<std::uint32_t>(m.data.size());
    // Taken before the local header is appended, since it must point at that header. With
    // "docs/a.txt" holding one byte first, the next entry is at 30 + 10 + 1 = 41, or at 58 when a
    // 17-byte stub is counted in.
    const std::uint32_t offset = static_cast<std::uint32_t>(bytes.size()) + shift;
    bytes += "PK\x03\x04" + U16(20) + U16(m.flags) + U16(0) + U16(m.time) + U16(m.date) + U32(crc) + U32(size) +
             U32(size) + U16(static_cast<std::uint16_t>(m.name.size())) +
             U16(static_cast<std::uint16_t>(m.localExtra.size())) + m.name + m.localExtra + m.data;
    // The high byte of the version-made-by word carries the system, which decides how some names
    // are read. The shift binds tighter than the |, so system 3 gives 0x0314.
    central += "PK\x01\x02" + U16(static_cast<std::uint16_t>(20 | m.madeBy << 8)) + U16(20) + U16(m.flags) + U16(0) +
               U16(m.time) + U16(m.date) + U32(crc) + U32(size) + U32(size) +
               U16(static_cast<std::uint16_t>(m.name.size())) + U16(static_cast<std::uint16_t>(m.centralExtra.size())) +
               U16(0) + U16(0) + U16(0) + U32(0) + U32(offset) + m.name + m.centralExtra;
  }
  // The central directory begins where the local entries end, so its position is taken while bytes
  // holds nothing else, with the same shift as the entries' offsets.
  const std::uint32_t at = static_cast<std::uint32_t>(bytes.size()) + shift;
  return prefix + bytes + central +
         testing::EndRecord(static_cast<std::uint16_t>(members.size()), static_cast<std::uint32_t>(central.size()), at);
}

// One archive "A.zip" in /work, matched against the tree.
struct Archive {
  FakeHost host;
  FakeHostTree tree;
  RunSettings settings;
  // Filled by the matching when settings.deleteFromArchive is set: one flag for each entry of the
  // archive and the number of flags set.
  LongNameMarks marks;
  bool done = false;  // what the matching gave: no file to be deleted stayed

  // The directory must be there even for a case that puts no file on disk, or OpenBase would have
  // nothing to open.
  Archive() { tree.AddDirectory("work"); }
  // Paths are given relative to /work, as the archive's names are; a file gets the time that a
  // default Member records, so the two match unless a test says otherwise.
  void File(const std::string& path, const std::string& data, std::int64_t seconds = kTime, std::int32_t ns = 0) {
    tree.AddFile("work/" + path, data, seconds, ns);
  }
  // Builds the archive in memory, reads its layout, runs the matching in /work and returns what
  // the console shows, without the heading. Settings, files and fault hooks have to be in place
  // before the call; done and marks are to be read after it.
  std::string Match(const std::vector<Member>& members, const std::string& prefix = "") {
    const std::string bytes = Build(members, prefix);
    MemoryByteSource source(bytes);
    LayoutOptions options;
    // Needed for the archives built behind a prefix; for the others it changes nothing that the
    // tests expect.
    options.allowPrefix = true;
    const ZipLayout layout = ReadZipLayout(source, options);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. The fault can be null, hence the choice of an empty text.
    EXPECT_TRUE(layout.complete) << (layout.fault ? layout.fault : "");
    std::unique_ptr<BaseDirectory> base;
    EXPECT_THAT(tree.OpenBase("work", base), IsOk());
    LongNameArchive archive = LongNameArchiveOf("A.zip");
    // The archive exists just as bytes in memory and has no node in the tree, so it is given an
    // identity that no file in /work can share.
    archive.identity.device = 99;  // no file of the tree
    Report report(host.platform);
    done = MatchLongNames(host.platform, report, tree, *base, layout, source, archive, settings, marks);
    // The heading is cut from a copy. The console keeps the whole text, which the tests of an
    // empty archive and of an interrupted run compare directly.
    std::string out = host.console.output;
    const std::string heading = "Comparing A.zip to files in current directory\r\n\r\n";
    if (out.rfind(heading, 0) == 0) out.erase(0, heading.size());
    return out;
  }
};

// The expected line for one entry: the name filled with blanks to 12 columns, then the texts.
// "a.txt" gets 7 blanks and a name of 12 columns or more gets none. The blanks are counted with
// TerminalColumns; the test of the name column below checks against literal numbers instead.
std::string Line(const std::string& shown, const std::string& texts) {
  std::string padded = shown;
  for (std::size_t columns = TerminalColumns(shown); columns < 12; ++columns) padded += ' ';
  return padded + texts + "\r\n";
}

// Each text begins with the blank that parts it from the name column, so a name wider than the
// column is still set off from it.
const std::string kDeleted = " -- File deleted";
const std::string kNotFound = " -- Matching file not found";
const std::string kTimeDiffers = " -- File time differs -- file NOT deleted";

// One row of the table of names and times. The files on disk each hold the single byte "d", so an
// entry with other data differs in size. shown is the name as the line prints it, which may be
// neither the entry's raw bytes nor the name on disk. Files of disk that are not listed in gone
// must still exist after the run.
struct Case {
  const char* what;
  std::vector<std::pair<std::string, std::int64_t>> disk;  // name beneath work, its time
  Member entry;
  std::string shown;
  std::string outcome;
  std::vector<std::string> gone;
};

TEST(LongNames, EachRuleOfNamesAndTimes) {
  // The same word in four spellings: the accented letter is 0x82 in code page 437, C3 A9 in UTF-8,
  // E9 in ISO 8859-1, and a plain e followed by the combining accent CC 81 when decomposed.
  const std::string cafe437 = "caf\x82.txt", cafeUtf8 = "caf\xC3\xA9.txt";
  // What unzip writes for a FAT-made CP437 name; a decomposed name.
  const std::string cafeIso = "caf\xE9.txt", cafeNfd = "cafe\xCC\x81.txt";
  // The DOS rows allow for steps of two seconds: a file at kTime + 1 is still in the entry's step,
  // one at kTime + 2 is in the next. The rows for the other records carry kOtherDate, so that the
  // DOS words cannot be what matched. Where two files could each be the entry's copy, the expected
  // outcome is that neither is touched, as nothing tells which one was extracted.
  std::vector<Case> cases = {
      {"nested, DOS time",
       {{"docs/guide/intro.txt", kTime}},
       {"docs/guide/intro.txt", "d"},
       "docs/guide/intro.txt",
       kDeleted,
       {"docs/guide/intro.txt"}},
      {"DOS time, file one second later", {{"a.txt", kTime + 1}}, {"a.txt", "d"}, "a.txt", kDeleted, {"a.txt"}},
      {"DOS time, two seconds off", {{"a.txt", kTime + 2}}, {"a.txt", "d"}, "a.txt", kTimeDiffers, {}},
      {"case differs", {{"Readme.TXT", kTime}}, {"readme.txt", "d"}, "readme.txt", kNotFound, {}},
      {"local extended time",
       {{"l.txt", kTime + 7}},
       {"l.txt", "d", 0, ExtendedTime(kTime + 7), "", kOtherDate},
       "l.txt",
       kDeleted,
       {"l.txt"}},
      {"central extended time",
       {{"c.txt", kTime + 9}},
       {"c.txt", "d", 0, "", ExtendedTime(kTime + 9), kOtherDate},
       "c.txt",
       kDeleted,
       {"c.txt"}},
      {"NTFS time",
       {{"n.txt", kTime + 3}},
       {"n.txt", "d", 0, "", NtfsTime(kTime + 3), kOtherDate},
       "n.txt",
       kDeleted,
       {"n.txt"}},
      {"Unix time",
       {{"u.txt", kTime + 5}},
       {"u.txt", "d", 0, UnixTime(kTime + 5), "", kOtherDate},
       "u.txt",
       kDeleted,
       {"u.txt"}},
      {"no record agrees",
       {{"x.txt", kTime + 100}},
       {"x.txt", "d", 0, ExtendedTime(kTime), "", kOtherDate},
       "x.txt",
       kTimeDiffers,
       {}},
      {"size differs", {{"s.txt", kTime}}, {"s.txt", "dd"}, "s.txt", " -- File size differs -- file NOT deleted", {}},
      {"UTF-8 flag", {{cafeUtf8, kTime}}, {cafeUtf8, "d", 0x800}, cafeUtf8, kDeleted, {cafeUtf8}},
      {"UTF-8 flag on bytes that are no UTF-8",
       {{cafeUtf8, kTime}, {cafe437, kTime}},
       {cafe437, "d", 0x800},
       cafeUtf8,
       kNotFound,
       {}},
      {"CP437 name found by its conversion", {{cafeUtf8, kTime}}, {cafe437, "d"}, cafeUtf8, kDeleted, {cafeUtf8}},
      {"CP437 name found by its bytes", {{cafe437, kTime}}, {cafe437, "d"}, cafeUtf8, kDeleted, {cafe437}},
      {"both spellings exist: neither", {{cafe437, kTime}, {cafeUtf8, kTime}}, {cafe437, "d"}, cafeUtf8, kNotFound, {}},
      {"control bytes shown as glyphs", {}, {"a\x1b[2K\r", "d"}, "a\xE2\x86\x90[2K\xE2\x99\xAA", kNotFound, {}},
      {"a directory of the name", {{"dir/f", kTime}}, {"dir", ""}, "dir", kNotFound, {}},
      // The names that extractors write in place of the archive's.
      {"unzip's ISO 8859-1 form of a FAT-made name",
       {{cafeIso, kTime}},
       MadeOn(0, {cafe437, "d"}),
       cafeUtf8,
       kDeleted,
       {cafeIso}},
      {"... of an HPFS-made one", {{cafeIso, kTime}}, MadeOn(6, {cafe437, "d"}), cafeUtf8, kDeleted, {cafeIso}},
      {"... not of a Unix-made one", {{cafeIso, kTime}}, MadeOn(3, {cafe437, "d"}), cafeUtf8, kNotFound, {}},
      {"... nor of an NTFS-made one", {{cafeIso, kTime}}, MadeOn(11, {cafe437, "d"}), cafeUtf8, kNotFound, {}},
      {"ISO and UTF-8 forms both exist: neither",
       {{cafeIso, kTime}, {cafeUtf8, kTime}},
       MadeOn(0, {cafe437, "d"}),
       cafeUtf8,
       kNotFound,
       {}},
      {"backslashes made directories (unzip, FAT)",
       {{"d/e/f.txt", kTime}},
       MadeOn(0, {"d\\e\\f.txt", "d"}),
       "d\\e\\f.txt",
       kDeleted,
       {"d/e/f.txt"}},
      {"backslashes made directories (bsdtar, any system)",
       {{"p/q.txt", kTime}},
       MadeOn(3, {"p\\q.txt", "d"}),
       "p\\q.txt",
       kDeleted,
       {"p/q.txt"}},
      {"backslashes and ISO 8859-1 together",
       {{"d/" + cafeIso, kTime}},
       MadeOn(0, {"d\\" + cafe437, "d"}),
       "d\\" + cafeUtf8,
       kDeleted,
       {"d/" + cafeIso}},
  };
#ifdef KORVAN_HAVE_UTF8PROC
  // Composing a name needs utf8proc, so these two rows exist only in a build that has it.
  cases.push_back({"bsdtar's composed form of a decomposed name",
                   {{cafeUtf8, kTime}},
                   MadeOn(3, {cafeNfd, "d", 0x800}),
                   cafeNfd,
                   kDeleted,
                   {cafeUtf8}});
  // This entry has no UTF-8 flag, yet its name is expected unchanged and not converted from code
  // page 437, since its bytes are valid UTF-8. The composed form is a second candidate on disk,
  // and with both present neither goes.
  cases.push_back({"decomposed and composed both exist: neither",
                   {{cafeUtf8, kTime}, {cafeNfd, kTime}},
                   MadeOn(3, {cafeNfd, "d"}),
                   cafeNfd,
                   kNotFound,
                   {}});
#endif
  // A fresh tree and console for each row, so that no file or text of one row can decide another.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Archive run;
    for (const auto& [name, t] : c.disk) run.File(name, "d", t);
    const std::string out = run.Match({c.entry});
    // Only the first line is compared, because a directory emptied by the deletion adds lines of
    // its own, as docs/guide does in the first row. With no line end in the output, npos + 2 wraps
    // to 1 and the one character left cannot equal a whole line, so the check fails as it should.
    EXPECT_EQ(out.substr(0, out.find("\r\n") + 2), Line(c.shown, c.outcome));
    for (const auto& [name, t] : c.disk) {
      const bool gone = std::find(c.gone.begin(), c.gone.end(), name) != c.gone.end();
      // Checks both directions: the files listed must be gone and the others must have stayed,
      // which catches a wrong file deleted behind a correct line.
      EXPECT_EQ(run.tree.Exists("work/" + name), !gone) << name;
    }
  }
}

// The name column is filled by the columns a terminal gives the name, so
// that the texts after it line up under one another.
TEST(LongNames, TheNameColumnIsFilledByTerminalColumns) {
  struct Case {
    const char* what;
    std::string name;
    // The blanks expected up to 12 columns. The accented "caf\xC3\xA9.txt" has 9 bytes but 8
    // columns, so 4; three CJK letters and ".txt" take 6 + 4 = 10, so 2; five wide letters and
    // ".x" take exactly 12, so none.
    std::size_t blanks;
  } cases[] = {
      {"ASCII", "abc", 9},
      {"a precomposed letter is one column", "caf\xC3\xA9.txt", 4},
      {"twelve columns or more: none", "thirteen.txt1", 0},
#ifdef KORVAN_HAVE_UTF8PROC
      {"CJK is two columns each", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", 2},
      {"a combining mark is none", "cafe\xCC\x81.txt", 4},
      {"five wide characters and a dot: none", "\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5.x", 0},
#endif
  };
  for (const Case& c : cases) {
    FakeHost host;
    Report report(host.platform);
    WriteLongNameColumn(report, c.name);
    EXPECT_EQ(host.console.output, c.name + std::string(c.blanks, ' ')) << c.what;
  }
}

// Each name leads out of /work, passes through a link or is malformed, and for many of them a file
// with the right data and time stands where a careless lookup would end up. Any that got through
// would therefore match and be deleted. What is checked is the not-found line for each, that
// nothing is erased, and that the files stay.
TEST(LongNames, HostileNamesAreNeverLookedUp) {
  Archive run;
  run.tree.AddFile("x", "d", kTime);
  run.File("a/b", "d");
  // On the host a backslash and a colon are ordinary characters, so these two files exist under
  // exactly those names. The entry C:x must not be matched even so.
  run.File("a\\b", "d");
  run.File("C:x", "d");
  run.tree.AddDirectory("elsewhere");
  run.tree.AddFile("elsewhere/f", "d", kTime);
  // One link to a directory and one to a file, both with targets outside /work: link/f tests a
  // link on the way, lf a link as the last part.
  run.tree.AddLink("work/link", "/elsewhere");
  run.tree.AddLink("work/lf", "/x");
  std::vector<Member> members;
  std::string expected;
  // A backslash is a separator to the extractors ("a\\b" is their a/b): one
  // can lead outside as well as "/" can.
  for (const char* name :
       {"../x", "/x", "a/../../x", "..\\x", "a\\..\\..\\x", "\\x", "C:x", "a//b", "./a/b", "link/f", "lf", ""}) {
    members.push_back({name, "d"});
    // The lines are expected in the order of the entries. The empty name gives a line that starts
    // with twelve blanks.
    expected += Line(name, kNotFound);
  }
  // The hook sees each operation before its result is settled; returning kNone lets it go on, so
  // the hook observes and does not hinder.
  run.tree.fault = [](std::string_view op, std::string_view path) {
    EXPECT_NE(op, "erase") << path;
    return dos_error::kNone;
  };
  const std::string out = run.Match(members);
  // Compares the lines of the entries and leaves open what follows them, such as lines about
  // directories that the names imply.
  EXPECT_EQ(out.substr(0, expected.size()), expected);
  EXPECT_TRUE(run.tree.Exists("x") && run.tree.Exists("work/a/b") && run.tree.Exists("elsewhere/f"));
}

TEST(LongNames, CrcReplacesTheTimeAndASizeThatDiffersIsNeverRead) {
  Archive run;
  run.settings.crc = true;
  // Time 1 is decades away from the entries' time, so a match can come from the CRC alone.
  run.File("same.txt", "same", 1);
  // Four bytes, as in the entry, so that the size cannot tell them apart and the data has to be
  // read.
  run.File("other.txt", "OTHR", 1);
  run.File("short.txt", "s", 1);
  std::vector<std::string> read;
  // Records the path of each read, to prove which files were opened up for their bytes and in what
  // order.
  run.tree.fault = [&read](std::string_view op, std::string_view path) {
    if (op == "read") read.emplace_back(path);
    return dos_error::kNone;
  };
  const std::string out = run.Match({{"same.txt", "same"}, {"other.txt", "othr"}, {"short.txt", "long"}});
  EXPECT_EQ(out, Line("same.txt", kDeleted) + Line("other.txt", " -- File CRC differs -- file NOT deleted") +
                     Line("short.txt", " -- File size differs -- file NOT deleted"));
  // short.txt is missing from the list: its one byte against the entry's four settles it before
  // any read.
  EXPECT_EQ(read, (std::vector<std::string>{"same.txt", "other.txt"}));
  EXPECT_FALSE(run.tree.Exists("work/same.txt"));
  EXPECT_TRUE(run.tree.Exists("work/other.txt"));
}

TEST(LongNames, AFileChangedBeforeItsEraseStays) {
  Archive run;
  run.File("a.txt", "d");
  // Moves the file's time by 5 ns at the moment the erase is asked for, when the match is already
  // made. The second stays the same, so the entry would still match; the file is kept because it
  // is no longer exactly the one that was looked at.
  run.tree.fault = [&run](std::string_view op, std::string_view) {
    if (op == "erase") run.tree.SetTime("work/a.txt", kTime, 5);
    return dos_error::kNone;
  };
  EXPECT_EQ(run.Match({{"a.txt", "d"}}), Line("a.txt", " -- File changed -- file NOT deleted"));
  EXPECT_TRUE(run.tree.Exists("work/a.txt"));
  EXPECT_FALSE(run.done) << "a file to be deleted stayed";
}

// A file its owner may not write stays, as the lookup that found it tells;
// the test run says so too. Its writable neighbour goes.
TEST(LongNames, AReadOnlyFileStays) {
  for (const bool test : {false, true}) {
    SCOPED_TRACE(test ? "-t" : "deleting");
    Archive run;
    run.settings.test = test;
    run.File("ro.txt", "r");
    run.File("rw.txt", "w");
    // The nodes are keyed by the absolute path with its leading slash, unlike the paths given to
    // File.
    run.tree.nodes()["/work/ro.txt"].readOnly = true;
    const std::string readOnly = " -- File is read-only -- file NOT deleted";
    EXPECT_EQ(run.Match({{"ro.txt", "r"}, {"rw.txt", "w"}}),
              Line("ro.txt", readOnly) +
                  Line("rw.txt", test ? " -- File found, but NOT deleted from directory" : kDeleted) +
                  (test ? "\r\nTest specified -- directory files not deleted\r\n" : ""));
    EXPECT_TRUE(run.tree.Exists("work/ro.txt"));
    EXPECT_EQ(run.tree.Exists("work/rw.txt"), test);
    // In the deleting run a file that should have gone stayed, so the result is false. The test
    // run had nothing to delete and therefore gives true, although its line for ro.txt is the
    // same.
    EXPECT_EQ(run.done, test) << "a file to be deleted stayed";
  }
}

TEST(LongNames, EveryFileDeletedIsARunDone) {
  Archive run;
  run.File("a.txt", "d");
  // An entry without a file on disk gets its line but does not count as a failure, as nothing that
  // should be deleted was left.
  EXPECT_EQ(run.Match({{"a.txt", "d"}, {"gone.txt", "g"}}), Line("a.txt", kDeleted) + Line("gone.txt", kNotFound));
  EXPECT_TRUE(run.done);
}

// One file on disk (device and inode) is the copy of one entry: a second
// name of the file deleted for a.txt (a hard link on disk) stays for b.txt,
// also where it matches; the test run says the same.
TEST(LongNames, AFileDeletedForOneEntryStandsForNoOther) {
  for (const bool test : {false, true}) {
    SCOPED_TRACE(test ? "-t" : "deleting");
    Archive run;
    run.settings.test = test;
    run.File("a.txt", "same");
    run.tree.AddFile("work/b.txt", "");
    // Copying the node gives b.txt the identity, data and time of a.txt, which is how a hard link
    // looks to the matching. The tree still holds two nodes, so erasing a.txt leaves b.txt in
    // place.
    run.tree.nodes()["/work/b.txt"] = *run.tree.Find("work/a.txt");
    EXPECT_EQ(run.Match({{"a.txt", "same"}, {"b.txt", "same"}}),
              Line("a.txt", test ? " -- File found, but NOT deleted from directory" : kDeleted) +
                  Line("b.txt", " -- file NOT deleted") +
                  (test ? "\r\nTest specified -- directory files not deleted\r\n" : ""));
    EXPECT_NE(run.tree.Exists("work/a.txt"), !test);
    EXPECT_TRUE(run.tree.Exists("work/b.txt"));
    // The second name stays by rule and not by failure, so the run counts as done.
    EXPECT_TRUE(run.done);
  }
}

// A file that the host refuses to erase or to read keeps its line, with the
// reason, and the run goes on to the next entry; it ends with exit code 1.
TEST(LongNames, AHostRefusalIsALineAndTheRunGoesOn) {
  struct Case {
    const char* what;
    bool crc;
    // The operation that the hook refuses, by the name under which the tree reports it.
    const char* op;
    const char* line;
  } cases[] = {
      {"an erase refused", false, "erase", " -- File cannot be deleted -- file NOT deleted"},
      {"an erase refused under --crc", true, "erase", " -- File cannot be deleted -- file NOT deleted"},
      {"a file that cannot be read under --crc", true, "read", " -- File cannot be read -- file NOT deleted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Archive run;
    run.settings.crc = c.crc;
    run.File("locked.txt", "l");
    run.File("free.txt", "f");
    // Refuses one operation on locked.txt alone. free.txt comes after it in the archive, so its
    // deletion shows that the refusal did not end the run.
    run.tree.fault = [&c](std::string_view op, std::string_view path) {
      return op == c.op && path.find("locked.txt") != std::string_view::npos ? dos_error::kAccessDenied
                                                                             : dos_error::kNone;
    };
    EXPECT_EQ(run.Match({{"locked.txt", "l"}, {"free.txt", "f"}}),
              Line("locked.txt", c.line) + Line("free.txt", kDeleted));
    EXPECT_TRUE(run.tree.Exists("work/locked.txt"));
    EXPECT_FALSE(run.tree.Exists("work/free.txt"));
    EXPECT_FALSE(run.done);
  }
}

// Under -v a key that is neither Y nor N asks again; after a no the line
// says what was decided. A key that gives no character, and a run without a
// keyboard, are a no.
TEST(LongNames, VerifyAsksUntilYesOrNo) {
  struct Case {
    const char* what;
    std::deque<char> keys;
    std::string close;
    bool deleted;
    // Counts the attempts to read, so a run without a keyboard still has one. For x, ?, return and
    // Y it is 4.
    int keysRead;
  } cases[] = {
      {"yes", {'y'}, kDeleted, true, 1},
      {"other keys, then yes", {'x', '?', '\r', 'Y'}, kDeleted, true, 4},
      {"no", {'n'}, " -- file NOT deleted", false, 1},
      {"another key, then no", {' ', 'N'}, " -- file NOT deleted", false, 2},
      {"a key that gives no character", {'\0'}, " -- file NOT deleted", false, 1},
      {"no keyboard", {}, " -- file NOT deleted", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Archive run;
    run.settings.verify = true;
    run.File("a.txt", "d");
    run.host.console.keys = c.keys;
    // The question appears once however many keys are needed: further keys are awaited on the same
    // line without printing it again.
    EXPECT_EQ(run.Match({{"a.txt", "d"}}), Line("a.txt", " -- Delete file?  (Y or N) " + c.close));
    EXPECT_EQ(run.tree.Exists("work/a.txt"), !c.deleted);
    EXPECT_EQ(run.host.console.keysRead, c.keysRead);
  }
}

TEST(LongNames, AStopAtAQuestionEndsItsLine) {
  Archive run;
  run.settings.verify = true;
  run.File("a.txt", "d");
  run.File("b.txt", "b");
  run.host.console.keys = {'y'};
  // With one key taken, the wait for the second question ends in the interrupt.
  run.host.console.interruptAfterKeys = 1;  // the first question is answered, the second interrupted
  // 130 is the customary 128 plus 2, the number of SIGINT. Match never returns here, so its text
  // is lost and the console has to be compared with the heading included.
  EXPECT_EQ(testing::CatchExit(run.host.platform, [&] { run.Match({{"a.txt", "d"}, {"b.txt", "b"}}); }), 130);
  EXPECT_EQ(run.host.console.output, "Comparing A.zip to files in current directory\r\n\r\n" +
                                         Line("a.txt", " -- Delete file?  (Y or N) " + kDeleted) +
                                         Line("b.txt", " -- Delete file?  (Y or N)  -- interrupted"));
  // An unanswered question must leave the file alone. The deletion of a.txt, answered before the
  // interrupt, is not taken back.
  EXPECT_TRUE(run.tree.Exists("work/b.txt"));
}

TEST(LongNames, AnEmptyArchiveHasAHeadingAndOneLine) {
  Archive run;
  const std::string out = run.Match({});
  // The whole console is compared here, since Match cuts off the heading and could not show that
  // it was printed.
  EXPECT_EQ(run.host.console.output,
            "Comparing A.zip to files in current directory\r\n\r\nZIP file has no entries\r\n");
  EXPECT_TRUE(run.done);
  EXPECT_EQ(out, "ZIP file has no entries\r\n");
}

TEST(LongNames, DirectoriesDeepestFirstAndOnlyWhenEmpty) {
  Archive run;
  run.File("d/e/f.txt", "d");
  run.File("d/keep/other.txt", "x");  // not in the archive
  run.File("g/h.txt", "d");
  run.tree.AddDirectory("work/empty");
  const std::string out = run.Match({{"d/", ""}, {"d/e/f.txt", "d"}, {"g/h.txt", "d"}, {"empty/", ""}, {"gone/", ""}});
  // Directories come after the files' lines. d/e and g have no entries of their own and are known
  // from the paths of their files; d/e goes before d, which could otherwise not be empty. d stays
  // because of d/keep/other.txt, and gone is named by an entry but missing on disk.
  EXPECT_EQ(out, Line("d/e/f.txt", kDeleted) + Line("g/h.txt", kDeleted) + Line("d/e", " -- Directory removed") +
                     Line("d", " -- Directory not empty") + Line("empty", " -- Directory removed") +
                     Line("g", " -- Directory removed") + Line("gone", " -- Directory not found"));
  EXPECT_TRUE(run.tree.Exists("work/d/keep/other.txt"));
  EXPECT_FALSE(run.tree.Exists("work/d/e"));
  // The directory the archive was compared with is never a candidate, whatever is removed beneath
  // it.
  EXPECT_TRUE(run.tree.Exists("work"));
}

// A FAT-made archive names its directories with backslashes; unzip and
// bsdtar make them directories, which the cleanup removes once empty (the
// directory entry "d\\e\\" was left behind before).
TEST(LongNames, DirectoriesOfBackslashedNamesAreRemovedWhenEmptied) {
  Archive run;
  run.File("d/e/f.txt", "d");
  run.File("d/g.txt", "d");
  const std::string out = run.Match({MadeOn(0, {"d\\", ""}), MadeOn(0, {"d\\e\\", ""}), MadeOn(0, {"d\\e\\f.txt", "d"}),
                                     MadeOn(0, {"d\\g.txt", "d"})});
  // File lines keep the backslashes of the archive's names, while directory lines show the path on
  // disk with slashes. d can go only after both of its files and d/e are gone.
  EXPECT_EQ(out, Line("d\\e\\f.txt", kDeleted) + Line("d\\g.txt", kDeleted) + Line("d/e", " -- Directory removed") +
                     Line("d", " -- Directory removed"));
  EXPECT_FALSE(run.tree.Exists("work/d"));
  // A Unix-made name that ends in a backslash is no directory entry, and
  // names no directory either.
  Archive unix;
  // Empty and of the name without its backslash, so it would be removed if the entry were taken
  // for a directory.
  unix.tree.AddDirectory("work/x");
  EXPECT_EQ(unix.Match({MadeOn(3, {"x\\", ""})}), Line("x\\", kNotFound));
  EXPECT_TRUE(unix.tree.Exists("work/x"));
}

TEST(LongNames, TestModeNamesDirectoriesAndRemovesNothing) {
  Archive run;
  run.settings.test = true;
  run.File("d/f.txt", "d");
  // The directory is reported as one that would go, although d/f.txt is still in it: the test run
  // reckons with the files that it only names as found.
  EXPECT_EQ(run.Match({{"d/f.txt", "d"}}), Line("d/f.txt", " -- File found, but NOT deleted from directory") +
                                               Line("d", " -- Directory found, but NOT removed") +
                                               "\r\nTest specified -- directory files not deleted\r\n");
  EXPECT_TRUE(run.tree.Exists("work/d/f.txt"));
}

// With deleteFromArchive the matching marks entries and erases nothing on disk; the directory
// lines are absent too, even for the entry src/.
TEST(LongNames, UnderDMarksByWholeNameAndLeavesDirectoriesAlone) {
  Archive run;
  run.settings.deleteFromArchive = true;
  run.File("src/MAIN.C", "d");
  // A file with the same last part as lib/MAIN.C but in another directory: a comparison by the
  // last part alone would wrongly mark that entry.
  run.File("MAIN.C", "d");
  run.File("ZIPFILE.RSP", "d");
  const std::string out =
      run.Match({{"src/", ""}, {"src/MAIN.C", "d"}, {"lib/MAIN.C", "d"}, {"ZIPFILE.RSP", "d"}, {"a\nb", "d"}});
  // ZIPFILE.RSP is on disk and matches, yet is not marked: but for its case it is the name of the
  // list file that the cleanup writes beside the archive. The line feed in the last name is shown
  // as its code page 437 glyph, so it cannot break the line.
  EXPECT_EQ(out, Line("src/MAIN.C", " -- File marked for deletion") + Line("lib/MAIN.C", kNotFound) +
                     Line("ZIPFILE.RSP", " -- file NOT deleted") +
                     Line("a\xE2\x97\x99"
                          "b",
                          kNotFound));
  EXPECT_EQ(run.marks.count, 1u);
  // The marks are indexed by entry, directories included, so src/MAIN.C is at 1 and not at 0.
  EXPECT_EQ(run.marks.marked, (std::vector<bool>{false, true, false, false, false}));
  EXPECT_TRUE(run.tree.Exists("work/src/MAIN.C"));
}

TEST(LongNames, AnArchiveBehindAPrefixIsReadWithShiftedOffsets) {
  Archive run;
  run.File("docs/a.txt", "d");
  // The length is passed because the prefix ends in three NUL bytes, at which a plain literal
  // would be cut. The offsets count from the archive's own start, so the entry recorded at 0
  // really begins at byte 10.
  EXPECT_EQ(run.Match({{"docs/a.txt", "d"}}, std::string("MZ stub\0\0\0", 10)),
            Line("docs/a.txt", kDeleted) + Line("docs", " -- Directory removed"));
}

// The host files that the cleanup of one archive touches: the archive's
// identity, and the response file, made in the tree and removed.
class ArchiveFilesForCleanup final : public testing::NoHostFiles {
 public:
  explicit ArchiveFilesForCleanup(FakeHostTree& tree) : tree_(tree) {}
  // Returned by Status for any path. The test sets it to the identity of the archive in the tree
  // before the cleanup runs.
  FileIdentity identity;
  std::vector<std::string> created, removed;

  // Answers for the archive whatever the path, so a test must not ask it about another file.
  HostStatus Status(const std::string&, HostFileInfo& info) override {
    info.identity = identity;
    info.regular = true;
    return {};
  }
  HostStatus LinkStatus(const std::string& path, HostFileInfo& info) override { return Status(path, info); }
  // The list made last, as the tree holds it.
  HostStatus StatusOfOpen(HostFile, HostFileInfo& info) override {
    // The handle is ignored: the file meant is the one created last. Its identity comes from the
    // tree, so it agrees with what a lookup of the same path gives.
    NodeInfo node;
    info = HostFileInfo{};
    if (created.empty() || !tree_.Stat(created.back(), node).ok()) return dos_error::kAccessDenied;
    info.identity = node.identity;
    info.regular = true;
    return {};
  }
  // The parameter hides the member of the same name, so this path is handed to the caller but not
  // recorded among the files created.
  HostStatus CreateTemporary(HostFile& file, std::string& created) override {
    created = "tmp/korvan-marked";
    file = 8;
    return {};
  }
  // Makes a real node in the tree, so that the list can be identified and then erased there. Write
  // keeps nothing, so the node stays empty.
  HostStatus CreateExclusive(const std::string& path, HostFile& file) override {
    created.push_back(path);
    tree_.AddFile(path, "");
    file = 7;
    return {};
  }
  HostStatus SetModifiedTime(const std::string&, std::int64_t, std::int32_t) override { return {}; }
  HostStatus Write(HostFile, const void*, std::size_t) override { return {}; }
  HostStatus Close(HostFile) override { return {}; }
  // Records the request and leaves the tree as it is, so that a removal by path can be told from
  // an erase through the tree.
  void Remove(const std::string& path) override { removed.push_back(path); }

 private:
  FakeHostTree& tree_;
};

// When each entry is marked, the archive may be deleted without the archiver, but only if no
// foreign bytes stand before its first entry, as those would be lost with it. Both ways of
// counting offsets behind a stub are tried, because with absolute ones the archive reads correctly
// without any shift.
TEST(LongNames, OnlyAnArchiveWithNothingInFrontIsDeletedWhole) {
  const std::vector<Member> members = {{"docs/a.txt", "d"}, {"b.txt", "bb"}};
  const std::string stub = "#!/bin/sh\nexit 0\n";
  struct Case {
    const char* what;
    std::string bytes;
    bool deletedWhole;
  } cases[] = {
      {"nothing in front", Build(members), true},
      {"offsets behind a stub", Build(members, stub), false},
      {"absolute offsets behind a stub", Build(members, stub, true), false},
  };
  for (const Case& c : cases) {
    FakeHost host;
    FakeHostTree tree;
    ArchiveFilesForCleanup files(tree);
    host.platform.tree = &tree;
    host.platform.hostFiles = &files;
    // The archiver refuses what it is given.
    host.process.environment = testing::EnvironmentWith("COMSPEC=C:\\COMMAND.COM");
    // The return value 0 says that the command was started, and the exit status 2 that it then
    // failed.
    host.process.run = [&host](std::string_view, std::string_view) -> DosError {
      host.process.exitStatus = 2;
      return 0;
    };
    tree.AddDirectory("work");
    tree.AddFile("work/A.zip", c.bytes);
    tree.AddFile("work/docs/a.txt", "d", kTime);
    tree.AddFile("work/b.txt", "bb", kTime);

    MemoryByteSource source(c.bytes);
    const ZipLayout layout = ReadZipLayout(source, {.allowPrefix = true});
    ASSERT_TRUE(layout.complete) << c.what << ": " << (layout.fault ? layout.fault : "");
    std::unique_ptr<BaseDirectory> base;
    ASSERT_THAT(tree.OpenBase("work", base), IsOk());
    NodeInfo info;
    ASSERT_THAT(base->Lookup("A.zip", info), IsOk());
    LongNameArchive archive = LongNameArchiveOf("work/A.zip");
    // The matching and the cleanup must agree on which file is the archive, so the identity found
    // in the tree goes both to the archive and to the host files.
    archive.identity = info.identity;
    files.identity = info.identity;
    RunSettings settings;
    settings.deleteFromArchive = true;
    LongNameMarks marks;
    Report report(host.platform);
    MatchLongNames(host.platform, report, tree, *base, layout, source, archive, settings, marks);
    // Both entries have to be marked, otherwise deleting the archive whole would not be in
    // question and the cases would prove nothing.
    ASSERT_EQ(marks.count, 2u) << c.what;
    // Drops the matching's lines, so that the comparisons below see the text of the cleanup alone.
    host.console.output.clear();

    const bool cleaned = CleanLongNameArchive(host.platform, report, files, *base, layout, marks, archive, false);
    report.Flush();
    if (c.deletedWhole) {
      EXPECT_TRUE(cleaned) << c.what;
      EXPECT_EQ(host.console.output, "\r\nAll files in ZIP file match -- ZIP file is deleted\r\n") << c.what;
      EXPECT_FALSE(tree.Exists("work/A.zip")) << c.what;
      EXPECT_TRUE(host.process.runs.empty()) << c.what;
    } else {
      // Comes from the archiver's exit status; the archive itself is untouched.
      EXPECT_FALSE(cleaned) << c.what;
      EXPECT_EQ(host.console.output, "\r\n" + Line("A.zip", " -- ZIPing ")) << c.what;
      EXPECT_TRUE(tree.Exists("work/A.zip")) << c.what << ": never deleted whole";
      EXPECT_EQ(host.process.runs.size(), 1u) << c.what << ": the archiver, which refuses it, decides";
      EXPECT_EQ(files.created, std::vector<std::string>{"work/ZipFile.Rsp"}) << c.what;
      // The list is cleared away even though the archiver failed, so that no leftover stands in
      // the way of the next run.
      EXPECT_FALSE(tree.Exists("work/ZipFile.Rsp")) << c.what << ": the list written is erased";
      EXPECT_TRUE(files.removed.empty()) << c.what << ": never by its name alone";
    }
  }
}

TEST(LongNames, WholeNameCommandEscapesEveryByteTheInterpreterWouldSplit) {
  // The space and the percent sign of the name become %20 and %25. Escaping the percent sign too
  // keeps the result unambiguous, and the slash stays because it parts the path.
  EXPECT_EQ(WholeNameArchiverCommand("dl/my archive%.zip", "dl/ZipFile.Rsp"),
            "Pkzip -d -w dl/my%20archive%25.zip @dl/ZipFile.Rsp >NUL");
  // Works byte by byte, so one accented letter of two UTF-8 bytes gives two escapes.
  EXPECT_EQ(EscapePathWord("caf\xC3\xA9<>|\""), "caf%C3%A9%3C%3E%7C%22");
}

// C0 controls become their glyphs; the C1 controls of UTF-8 names, which
// a terminal takes as CSI, OSC, DCS or ST, become visible escapes.
TEST(LongNames, ControlsInNamesAreShownVisibly) {
  struct Case {
    const char* what;
    // Some of these literals are split after a hex escape, because a digit or a letter from a to f
    // that followed directly would be read as part of it.
    std::string raw;
    std::string shown;
  } cases[] = {
      {"CSI",
       "a\xC2\x9B"
       "2Jb",
       "a\\u009B2Jb"},
      {"OSC and ST",
       "\xC2\x9D"
       "0;title\xC2\x9C",
       "\\u009D0;title\\u009C"},
      {"the first and the last", "\xC2\x80\xC2\x9F", "\\u0080\\u009F"},
      {"NEL between letters", "x\xC2\x85y", "x\\u0085y"},
      {"no-break space and letters stay", "\xC2\xA0\xC3\xA9", "\xC2\xA0\xC3\xA9"},
      {"C0 as glyphs", "\x1B[2J", "\xE2\x86\x90[2J"},
      {"code page 437 bytes are no C1", "\x9B\x85", "\xC2\xA2\xC3\xA0"},
  };
  // The range of the C1 controls in UTF-8 is C2 80 to C2 9F; C2 A0, the next character, is left as
  // it is. The bytes 9B 85 alone are not valid UTF-8 and are converted from code page 437, to a
  // cent sign and an accented a.
  for (const Case& c : cases) EXPECT_EQ(ShownEntryName(c.raw), c.shown) << c.what;
  FakeHost host;
  Report report(host.platform);
  WriteLongNameColumn(report, "a\xC2\x9B");
  report.Flush();
  // The column is measured on the text shown: the letter and the six characters of the escape make
  // 7, so 5 blanks follow.
  EXPECT_EQ(host.console.output, "a\\u009B     ");
}

// The good strings run from the empty one to a sequence of four bytes.
TEST(LongNames, Utf8Validity) {
  for (const char* good : {"", "abc", "caf\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80"})
    EXPECT_TRUE(IsValidUtf8(good)) << good;
  // In order: a continuation byte alone, a lead byte with nothing after it, an overlong form of
  // the slash, a surrogate, a value above U+10FFFF, and a sequence of three bytes cut short. The
  // overlong slash matters for names, as it could hide a separator.
  for (const char* bad : {"\x82", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE6\x97"}) {
    EXPECT_FALSE(IsValidUtf8(bad)) << bad;
  }
}

}  // namespace
}  // namespace korvan
