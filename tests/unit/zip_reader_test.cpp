/*
 * Checks how OpenArchive and ReadZipDirectory turn the bytes of an archive into the entry table,
 * its complete flag, console text and an exit code. Most tests build an archive with ZipBuilder or
 * the header helpers, let ReadArchive run it over fake files in a fresh FakeRun, and compare the
 * returned Outcome. Where seeks and reads matter, RecordingFiles wraps the fake files and
 * OtherFilesRun runs the reader over that wrapper. Damaged archives are expected to give fewer
 * entries or a one-line message while the run goes on. A failed open, seek or read is expected to
 * end the run with an exit code.
 */
#include "archive/zip_reader.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "test_helpers.h"

namespace korvan {
namespace {

using testing::CatchExit;
using testing::CentralFields;
using testing::CentralHeader;
using testing::Descriptor;
using testing::EndRecord;
using testing::FakeRun;
using testing::kDescriptorFlag;
using testing::LocalHeader;
using testing::RunOver;
using testing::SparseFiles;
using testing::U16;
using testing::U32;
using testing::U64;
using testing::Zip64EndRecord;
using testing::Zip64Extra;
using testing::Zip64Locator;
using testing::ZipBuilder;

// In a 32-bit ZIP size or offset field this value says that the real number stands in a ZIP64
// structure. As a plain number it is also the largest size the field can hold, 4 GiB - 1, and the
// ZIP64 size cases below tell the two apart.
constexpr std::uint32_t kMarker = 0xFFFFFFFFu;

// ---- running the reader

struct Outcome {
  int exitCode = -1;  // -1: the run went on
  std::string output;
  std::vector<ArchiveEntry> entries;
  // False does not mean that nothing was read: a directory that is cut short leaves its entries in
  // place and prints nothing, so this flag is the only sign of it.
  bool complete = false;

  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const ArchiveEntry& e : entries) out.push_back(e.name.Str());
    return out;
  }
};

// Opens and reads the archive at path in this run.
Outcome RunReader(RunState& st, const FakeConsole& console, std::string_view path) {
  Outcome o;
  // Only the count is reset. The complete flag keeps what an earlier run in the same state left,
  // so a test that reads two archives can see whether the reader itself clears it.
  st.entryTable.entryCount = 0;
  // Open and read share one catch, so a failed open skips the read and its exit code lands in the
  // same field as a failed read.
  o.exitCode = CatchExit(st.platform, [&] {
    OpenArchive(st.platform, st.report, path, st.archiveFile);
    ReadZipDirectory(st.platform, st.report, st.entryTable, path, st.archiveFile);
  });
  o.output = console.output;
  // Only the first entryCount slots belong to this archive. They are copied after an exit too, so
  // entries read before a failure stay visible.
  o.entries.assign(st.entryTable.slots.begin(), st.entryTable.slots.begin() + st.entryTable.entryCount);
  o.complete = st.entryTable.complete;
  return o;
}

Outcome RunReader(FakeRun& run, std::string_view path) { return RunReader(*run.state, run.host.console, path); }

// Each call has a FakeRun of its own, so no state passes from one archive to the next. The default
// path is the one spelled out in kNoDirectory; a test that passes another path needs its own
// message.
Outcome ReadArchive(const std::string& bytes, const std::string& path = ".\\A.ZIP") {
  FakeRun run;
  run.host.files.AddFile(path, bytes);
  return RunReader(run, path);
}

const std::string kNoDirectory = "Failed to find central ZIP directory for .\\A.ZIP\r\n";

// A walk that goes round would never end: past this many seeks the files
// refuse, and the run stops with a runtime error instead of hanging.
constexpr std::size_t kSeekLimit = 100000;
// Any status other than 0 would make the seek fail. The run then ends with a runtime error, whose
// text and exit code differ from what the wrap tests expect, so an endless walk shows as a failed
// check.
constexpr DosError kTooManySeeks = 99;

// Forwards to another DosFiles and records every seek and read.
class RecordingFiles final : public DosFiles {
 public:
  // Keeps a reference, so the wrapped files must outlive this object. The tests declare the fake
  // first, then the recorder, then the run.
  explicit RecordingFiles(DosFiles& inner) : inner_(inner) {}
  std::vector<std::uint32_t> seeks;
  std::vector<std::size_t> reads;  // bytes asked for

  HostStatus FindFirst(std::string_view p, std::uint8_t m, SearchResult& r) override {
    return inner_.FindFirst(p, m, r);
  }
  HostStatus FindNext(SearchResult& r) override { return inner_.FindNext(r); }
  HostStatus GetAttributes(std::string_view p, std::uint16_t& a) override { return inner_.GetAttributes(p, a); }
  HostStatus Open(std::string_view p, FileHandle& h) override { return inner_.Open(p, h); }
  HostStatus Create(std::string_view p, FileHandle& h) override { return inner_.Create(p, h); }
  // Positions are 32 bits wide, so an offset past 4 GiB would arrive here already wrapped round.
  // The wrap tests look for that in the recorded list.
  HostStatus Seek(FileHandle h, std::uint32_t position) override {
    // A refused seek is neither recorded nor passed on, so the list stops growing at kSeekLimit.
    if (seeks.size() >= kSeekLimit) return kTooManySeeks;
    seeks.push_back(position);
    return inner_.Seek(h, position);
  }
  HostStatus FileSize(FileHandle h, std::uint64_t& s) override { return inner_.FileSize(h, s); }
  HostStatus Read(FileHandle h, void* b, std::size_t n, std::size_t& d) override {
    // Notes the size asked for, before the call and whatever its result; the number of bytes
    // delivered in d may be smaller near the end of the file.
    reads.push_back(n);
    return inner_.Read(h, b, n, d);
  }
  HostStatus WriteBytes(FileHandle h, std::string_view b) override { return inner_.WriteBytes(h, b); }
  HostStatus Close(FileHandle h) override { return inner_.Close(h); }
  HostStatus GetFileTime(FileHandle h, DosDateTime& t) override { return inner_.GetFileTime(h, t); }
  HostStatus SetFileTime(FileHandle h, DosDateTime t) override { return inner_.SetFileTime(h, t); }
  HostStatus Erase(std::string_view p) override { return inner_.Erase(p); }
  HostStatus Identify(std::string_view p, FileIdentity& i) override { return inner_.Identify(p, i); }
  HostStatus IdentifyOpen(FileHandle h, FileIdentity& i) override { return inner_.IdentifyOpen(h, i); }
  HostStatus CreateNew(std::string_view p, FileHandle& h) override { return inner_.CreateNew(p, h); }
  HostStatus EraseIfUnchanged(std::string_view p, const FileIdentity& i) override {
    return inner_.EraseIfUnchanged(p, i);
  }

 private:
  DosFiles& inner_;
};

// A run over another DosFiles.
struct OtherFilesRun : RunOver {
  using RunOver::RunOver;

  Outcome Read(std::string_view path = ".\\A.ZIP") { return RunReader(*state, console, path); }
};

// Equal neighbours count as a failure, since a walk that seeks to the same place twice has not
// moved forward. A list of no or one element passes.
bool StrictlyIncreasing(const std::vector<std::uint32_t>& v) {
  for (std::size_t i = 1; i < v.size(); ++i) {
    if (v[i] <= v[i - 1]) return false;
  }
  return true;
}

// ---- names and fields

TEST(ReadZipDirectory, NamesAfterTheLastSlashCutTo12) {
  // The limit is 12 characters, as in ABCDEFGH.TXT, which fits whole. ABCDEFGHI.TXT has 13 and
  // loses its last T, which sets cut. DOCS/ has nothing after its slash and still takes a slot,
  // with an empty name that does not count as cut.
  struct Case {
    std::string stored, name;
    bool cut;
  } cases[] = {
      {"DOCS/README.TXT", "README.TXT", false},
      {"DATA/2/FILE.DAT", "FILE.DAT", false},
      {"DOCS/", "", false},
      {"DOCS\\README.TXT", "DOCS\\README.", true},  // only "/" separates directories
      {"LONGFILENAME.TXT", "LONGFILENAME", true},
      {"ABCDEFGH.TXT", "ABCDEFGH.TXT", false},
      {"A/VERYLONGNAME/X.TXT", "X.TXT", false},
      {"A/ABCDEFGHI.TXT", "ABCDEFGHI.TX", true},
  };
  ZipBuilder zip;
  // The data repeat the stored name, so the expected size follows from it: DOCS/README.TXT has 15
  // characters and "data of " has 8, which makes 23.
  for (const Case& c : cases) zip.Add(c.stored, "data of " + c.stored);
  Outcome o = ReadArchive(zip.Finish());
  EXPECT_EQ(o.output, "");
  ASSERT_EQ(o.entries.size(), std::size(cases));
  for (std::size_t i = 0; i < o.entries.size(); ++i) {
    EXPECT_EQ(o.entries[i].name.Str(), cases[i].name) << cases[i].stored;
    EXPECT_EQ(o.entries[i].nameCut, cases[i].cut) << cases[i].stored;
    EXPECT_EQ(o.entries[i].uncompressedSize, ("data of " + cases[i].stored).size());
  }
  EXPECT_TRUE(o.complete);
}

TEST(ReadZipDirectory, SizeDateAndTimeComeFromTheCentralHeader) {
  ZipBuilder zip;
  zip.Add("A.TXT", "12345", 0x1234, 0x5678);
  // Changed after Add and before Finish writes the central directory, so only the central header
  // carries the new size; the local one still says 5.
  zip.central[0].size = 0x89ABCDEF;  // the local header holds other values
  Outcome o = ReadArchive(zip.Finish());
  ASSERT_EQ(o.entries.size(), 1u);
  const ArchiveEntry& e = o.entries[0];
  EXPECT_EQ(e.uncompressedSize, 0x89ABCDEFu);
  EXPECT_EQ(e.date, 0x1234);
  EXPECT_EQ(e.time, 0x5678);
  EXPECT_FALSE(e.marked);
  EXPECT_FALSE(e.sizeOver32Bits);
}

TEST(ReadZipDirectory, ANameOfMoreThan255BytesKeeps255AndTheWalkMovesPastAllOfIt) {
  ZipBuilder zip;
  // 300 bytes in all, with the slash at position 298. The 255 bytes that are kept hold no slash,
  // so the name is taken from the run of N and cut to 12, not read as X.
  zip.Add(std::string(298, 'N') + "/X", "a");
  // The 255 bytes kept end in "/B.TX". Four characters are well under 12, yet nameCut must be set
  // because the last T was lost.
  zip.Add(std::string(250, 'd') + "/B.TXT", "b");  // 256 bytes: the name after the slash is cut short
  zip.Add("LAST.TXT", "c");
  // With the comment below, this makes the first central header 46 + 300 + 5 + 7 = 358 bytes long.
  // A walk that stepped by the 255 bytes kept would land 45 bytes short and miss the second
  // header.
  zip.central[0].extra = "EXTRA";
  zip.central[0].comment = "COMMENT";
  Outcome o = ReadArchive(zip.Finish());
  ASSERT_EQ(o.Names(), (std::vector<std::string>{std::string(12, 'N'), "B.TX", "LAST.TXT"}));
  // What the table holds of a name longer than 255 bytes is not the entry's name.
  EXPECT_TRUE(o.entries[0].nameCut);
  EXPECT_TRUE(o.entries[1].nameCut);
  EXPECT_FALSE(o.entries[2].nameCut);
  EXPECT_TRUE(o.complete);
}

TEST(ReadZipDirectory, ExtraFieldsAndCommentsAreSkippedByTheirLengths) {
  ZipBuilder zip;
  // 65535 is the largest length the 16-bit field can hold, so the sum of the lengths has to be
  // worked out in more than 16 bits.
  zip.Raw(LocalHeader({"A", "aaa", std::string(65535, 'x')}));
  zip.Raw(LocalHeader({"B", "", "PK\x01\x02"}));  // a signature inside an extra field is no record
  // Raw adds bytes without listing an entry, so the central directory is written by hand here. The
  // first entry keeps its default local offset of 0, where its record stands.
  zip.central = {{"A", 3, 1, 2, "PK\x05\x06", std::string(65535, 'c')}, {"B", 0, 3, 4, "", "C"}};
  // The second local record follows the first one's 30 fixed bytes, 1 of name, 65535 of extra
  // field and 3 of data, at offset 65569. The offset has to be right for the archive to count as
  // complete.
  zip.central[1].localOffset = 30 + 1 + 65535 + 3;
  Outcome o = ReadArchive(zip.Finish());
  EXPECT_EQ(o.output, "");
  EXPECT_EQ(o.Names(), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(o.complete);
}

// ---- where no central directory is found

TEST(ReadZipDirectory, NoCentralDirectoryGivesOneLineAndAnEmptyTable) {
  std::string one = LocalHeader({"A.TXT", "hello"});
  std::string central = CentralHeader({"A.TXT", 5});
  std::string valid = ZipBuilder().Add("A.TXT", "hello").Finish();
  // Each case breaks the path from offset 0 over the local records to a central header. In the
  // descriptor case, for example, the local header gives size 0 without the flag, so a step of 30
  // + 5 bytes lands on "hello", where no signature stands.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"shorter than a local header", valid.substr(0, 29)},
      {"a self-extracting program in front", "MZ" + std::string(510, '\x90') + valid},
      {"a central header at offset 0", central + EndRecord(1, static_cast<std::uint32_t>(central.size()), 0)},
      {"a record of no known kind after a local header", one + std::string(40, 'Q')},
      {"sizes left to a descriptor without flag bit 3",
       LocalHeader({"A.TXT", "hello", "", 0, 0}) + Descriptor(5) + central + EndRecord(1, 0, 0)},
      {"a short block after a local header", one + "PK\x03\x04"},
      {"the end of the file after a local header", one},
      {"the end record where a local header should stand", one + EndRecord(0, 0, 0)},
      {"a signature in the wrong words", "KP\x03\x04" + valid.substr(4)},
  };
  for (const Case& c : cases) {
    Outcome o = ReadArchive(c.bytes);
    // An archive without a directory is no fatal error: the line is printed and the run goes on.
    EXPECT_EQ(o.exitCode, -1) << c.what;
    EXPECT_EQ(o.output, kNoDirectory) << c.what;
    EXPECT_TRUE(o.entries.empty()) << c.what;
    EXPECT_FALSE(o.complete) << c.what;
  }
}

TEST(ReadZipDirectory, AnEndRecordAloneIsACompleteEmptyArchive) {
  for (const std::string& comment : {std::string(), std::string("an archive of nothing")}) {
    // The arguments are the number of entries, the directory's size, its offset and an optional
    // comment. All zeros describe an archive with no entries, whose end record itself starts at
    // offset 0.
    Outcome o = ReadArchive(EndRecord(0, 0, 0, comment));
    EXPECT_EQ(o.output, "") << comment;
    EXPECT_TRUE(o.entries.empty()) << comment;
    EXPECT_TRUE(o.complete) << comment;
  }
  // Not so when anything else is in the file, or the record counts entries.
  for (const std::string& bytes : {"x" + EndRecord(0, 0, 0), EndRecord(1, 0, 0), EndRecord(0, 0, 0) + "x"}) {
    Outcome o = ReadArchive(bytes);
    EXPECT_EQ(o.output, kNoDirectory);
    EXPECT_FALSE(o.complete);
  }
}

// ---- a central directory that ends early

TEST(ReadZipDirectory, ACentralDirectoryCutShortKeepsTheEntriesBeforeIt) {
  ZipBuilder base;
  base.Add("A.TXT", "a").Add("B.TXT", "bb");
  // Appends the central directory and returns the offset where it starts. Cutting the bytes at
  // that offset leaves the local records alone, ready for another directory to be put behind them.
  std::uint32_t at = base.CentralDirectory();
  std::string entriesAB = base.bytes;
  std::string nameB = CentralHeader({"B.TXT", 2, 0, 0, "", "", 20});  // the name runs past the end
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> names;
  } cases[] = {
      {"a name running past the end of the file",
       entriesAB.substr(0, at) + CentralHeader({"A.TXT", 1}) + nameB,
       {"A.TXT"}},
      {"a short block", entriesAB + "PK\x01\x02" + std::string(20, '\0'), {"A.TXT", "B.TXT"}},
      {"a record of another kind", entriesAB + LocalHeader({"C.TXT", "c"}), {"A.TXT", "B.TXT"}},
      {"the end of the file", entriesAB, {"A.TXT", "B.TXT"}},
  };
  for (const Case& c : cases) {
    Outcome o = ReadArchive(c.bytes);
    // Entries were found, so no line is printed; only the complete flag tells that the directory
    // broke off.
    EXPECT_EQ(o.output, "") << c.what;
    EXPECT_EQ(o.Names(), c.names) << c.what;
    EXPECT_FALSE(o.complete) << c.what;
  }
}

// ---- completeness

TEST(ReadZipDirectory, CompleteOnlyWhenAnEndRecordCountsTheEntriesRead) {
  // Makes a new builder for each case, because CentralDirectory and Finish add their bytes to the
  // builder they are called on.
  auto two = [] { return ZipBuilder().Add("A.TXT", "a").Add("B.TXT", "b"); };
  struct Case {
    const char* what;
    std::string bytes;
    bool complete;
  } cases[] = {
      {"end record of 22 bytes at the end of the file", two().Finish(), true},
      {"end record with a comment", two().Finish(std::nullopt, "a comment of some length for the block"), true},
      {"end record counting more entries", two().Finish(3), false},
      {"end record counting fewer entries", two().Finish(1), false},
      {"end record cut to 12 bytes", two().Finish().substr(0, two().Finish().size() - 10), false},
      {"no end record",
       [&] {
         // The directory is written without an end record, so the entries can be read but nothing
         // confirms how many there should be.
         auto z = two();
         z.CentralDirectory();
         return z.bytes + "junk";
       }(),
       false},
  };
  for (const Case& c : cases) {
    Outcome o = ReadArchive(c.bytes);
    EXPECT_EQ(o.Names(), (std::vector<std::string>{"A.TXT", "B.TXT"})) << c.what;
    EXPECT_EQ(o.complete, c.complete) << c.what;
  }
}

TEST(ReadZipDirectory, NotCompleteWhenTheEndOfTheFileNamesAnotherDirectory) {
  // An archive appended to: the first directory and its end record stay in
  // the middle, and the end record at the file's end names a new directory
  // that lists one entry more.
  ZipBuilder z;
  // Finish leaves its directory and end record in the builder, so the next Add writes B.TXT behind
  // them, just as appending to a finished archive would.
  z.Add("A.TXT", "a").Finish();
  const std::string appended = z.Add("B.TXT", "b").Finish();
  Outcome o = ReadArchive(appended);
  EXPECT_EQ(o.Names(), (std::vector<std::string>{"A.TXT"}));
  // The first end record counts 1 and one entry was read, so the count alone would agree. What
  // makes the result incomplete is that this record is not the one at the end of the file.
  EXPECT_FALSE(o.complete);
}

TEST(ReadZipDirectory, CompletenessIsClearedForAnArchiveWithoutDirectory) {
  FakeRun run;
  run.host.files.AddFile(".\\A.ZIP", ZipBuilder().Add("A", "a").Finish());
  run.host.files.AddFile(".\\B.ZIP", "not an archive");
  // The order matters: the first archive sets the flag in the shared state, so the false after the
  // second can only come from the reader clearing it.
  EXPECT_TRUE(RunReader(run, ".\\A.ZIP").complete);
  EXPECT_FALSE(RunReader(run, ".\\B.ZIP").complete);
}

// ---- capacity

std::string ManyEntries(int count) {
  ZipBuilder zip;
  // An entry takes at most 30 + 5 bytes for its local header and 46 + 5 for its central one, 86 in
  // all with five-digit names, so 90 each leaves room for the end record too.
  zip.bytes.reserve(static_cast<std::size_t>(count) * 90);
  for (int i = 0; i < count; ++i) zip.Add(std::to_string(i), "");
  // The count field has 16 bits. Without the cap, 65536 would be stored as 0; with it the record
  // says 65535.
  return zip.Finish(static_cast<std::uint16_t>(count > 0xFFFF ? 0xFFFF : count));
}

TEST(ReadZipDirectory, At65536CentralHeadersReadingStopsWithALine) {
  Outcome o = ReadArchive(ManyEntries(65536));
  EXPECT_EQ(o.output, "Too many entries in .\\A.ZIP -- only the first 65535 are compared\r\n");
  ASSERT_EQ(o.entries.size(), 65535u);
  EXPECT_EQ(o.entries.back().name.Str(), "65534");
  // The end record says 65535 and 65535 entries were kept, so the numbers agree. The directory
  // goes on after them, though, and that must keep the flag false.
  EXPECT_FALSE(o.complete);
}

TEST(ReadZipDirectory, Exactly65535EntriesFitAndAreComplete) {
  Outcome o = ReadArchive(ManyEntries(65535));
  EXPECT_EQ(o.output, "");
  EXPECT_EQ(o.entries.size(), 65535u);
  // The count field holds 0xFFFF here, which is also the ZIP64 marker. With no ZIP64 record in the
  // file it has to be taken as a plain count.
  EXPECT_TRUE(o.complete);
}

// ---- data descriptors

TEST(ReadZipDirectory, DataDescriptorsAreFoundThroughTheEndRecord) {
  // The last argument of Add leaves the sizes to a descriptor behind the data. The local header
  // then does not tell how far to step, so the directory has to be reached from the end record.
  // PLAIN.TXT in front keeps its sizes, so both kinds stand in one archive.
  auto streamed = [] {
    ZipBuilder z;
    z.Add("PLAIN.TXT", "plain").Add("A.TXT", "streamed a", 1, 2, true).Add("B.TXT", "streamed b", 3, 4, true);
    return z;
  };
  struct Case {
    const char* what;
    std::string bytes;
    bool complete;
  } cases[] = {
      {"end record at the end", streamed().Finish(), true},
      {"end record with a comment", streamed().Finish(std::nullopt, std::string(1000, 'c')), true},
      // The last end-record signature of the file is not the archive's own.
      {"a false end record in the comment", streamed().Finish(std::nullopt, "x" + EndRecord(1, 0, 7) + "y"), false},
      {"the longest comment", streamed().Finish(std::nullopt, std::string(65535, 'c')), true},
  };
  for (const Case& c : cases) {
    Outcome o = ReadArchive(c.bytes);
    EXPECT_EQ(o.output, "") << c.what;
    EXPECT_EQ(o.Names(), (std::vector<std::string>{"PLAIN.TXT", "A.TXT", "B.TXT"})) << c.what;
    EXPECT_EQ(o.complete, c.complete) << c.what;
  }
}

TEST(ReadZipDirectory, AnEndRecordThatNamesNoCentralHeaderBehindTheLocalHeaderIsRefused) {
  // The first member's data hold bytes that look like a central header; the
  // second member leaves its sizes to a descriptor.
  std::string fakeCentral = CentralHeader({"FAKE.TXT", 1});
  ZipBuilder behind;
  behind.Add("A.TXT", fakeCentral).Add("B.TXT", "b", 0, 0, true);
  std::uint32_t realAt = behind.CentralDirectory();
  // Points one byte into the first central header, where no signature stands.
  std::string noCentral = behind.bytes + EndRecord(2, 0, realAt + 1);
  // Offset 35 is where the data of A.TXT begin, and so the imitation header. It does carry the
  // signature but lies in front of the local header of B.TXT at 89, so it cannot be the directory
  // that follows the members.
  std::string pointsBack = behind.bytes + EndRecord(2, 0, 30 + 5);
  ZipBuilder unreachable;
  unreachable.Add("A.TXT", "a", 0, 0, true);
  // An end record is 22 bytes and its comment at most 65535, so the record can start no further
  // than 65557 bytes from the end. That many bytes added behind it push it out of reach.
  std::string tooFar = unreachable.Finish() + std::string(65557, 'j');
  for (const std::string& bytes : {noCentral, pointsBack, tooFar}) {
    Outcome o = ReadArchive(bytes);
    EXPECT_EQ(o.output, kNoDirectory);
    EXPECT_TRUE(o.entries.empty());
  }
}

// ---- ZIP64

TEST(ReadZipDirectory, Zip64SizesComeFromTheExtraField) {
  // The first block in some cases is 9 bytes long and has to be stepped over by its own length to
  // reach the ZIP64 one. Its text is split in two literals because "\x03abcd" would be read as one
  // long hex escape.
  struct Case {
    const char* what;
    std::string extra;
    std::uint32_t size;
    // Also true when the size is unknown: with no usable ZIP64 block the marker stays as the size
    // and the flag is set. A block that gives exactly 0xFFFFFFFF fits in 32 bits, so there the
    // same size comes without the flag.
    bool over32Bits;
    // Only a central header that agrees with the local one, whose sizes are 5.
    bool complete = false;
  } cases[] = {
      {"a small size", Zip64Extra(5, 5), 5, false, true},
      {"a size of 5 GiB", Zip64Extra(5ull << 30, 1000), kMarker, true},
      {"a size of exactly 4 GiB - 1", Zip64Extra(kMarker, 1000), kMarker, false},
      {"behind another block",
       U16(0x5455) + U16(5) +
           "\x03"
           "abcd" +
           Zip64Extra(5, 5),
       5, false, true},
      {"behind another block, other sizes",
       U16(0x5455) + U16(5) +
           "\x03"
           "abcd" +
           Zip64Extra(7, 7),
       7, false},
      {"no ZIP64 block",
       U16(0x5455) + U16(5) +
           "\x03"
           "abcd",
       kMarker, true},
      {"a ZIP64 block too short", U16(0x0001) + U16(4) + U32(9), kMarker, true},
      {"a ZIP64 block longer than the field", U16(0x0001) + U16(16) + U64(9), kMarker, true},
      {"no extra field", "", kMarker, true},
  };
  for (const Case& c : cases) {
    ZipBuilder zip;
    // The local header is the same in every case and has a sound ZIP64 block, so the walk can step
    // over the data; only the central extra field varies.
    zip.Raw(LocalHeader({"BIG.DAT", "12345", U16(0x0001) + U16(16) + U64(5) + U64(5), 0, kMarker}));
    zip.Add("NEXT.TXT", "n");
    // Raw did not list BIG.DAT, so it is put in front of NEXT.TXT by hand, in the order of the
    // local records. Its default local offset of 0 is right because its record comes first.
    zip.central.insert(zip.central.begin(), CentralFields{"BIG.DAT", kMarker, 1, 2, c.extra, "remark"});
    Outcome o = ReadArchive(zip.Finish());
    ASSERT_EQ(o.Names(), (std::vector<std::string>{"BIG.DAT", "NEXT.TXT"})) << c.what;
    EXPECT_EQ(o.entries[0].uncompressedSize, c.size) << c.what;
    EXPECT_EQ(o.entries[0].sizeOver32Bits, c.over32Bits) << c.what;
    // The flag belongs to one entry and must not carry over to the next.
    EXPECT_FALSE(o.entries[1].sizeOver32Bits);
    EXPECT_EQ(o.complete, c.complete) << c.what;
  }
}

TEST(ReadZipDirectory, Zip64EndRecordIsFollowedThroughItsLocator) {
  // Builds two entries, the first with ZIP64 sizes and the second with a descriptor. The
  // descriptor blocks the way forward from the start, so the directory can be reached only through
  // the end records.
  auto archive = [](std::uint64_t zip64Total, bool withLocator) {
    ZipBuilder zip;
    zip.Raw(LocalHeader({"A.TXT", "a", U16(0x0001) + U16(16) + U64(1) + U64(1), 0, kMarker}));
    zip.Raw(LocalHeader({"B.TXT", "b", "", kDescriptorFlag, 0}) + Descriptor(1));
    zip.central = {{"A.TXT", kMarker, 1, 1, Zip64Extra(1, 1)}, {"B.TXT", 1, 2, 2}};
    // 30 fixed bytes, 5 of name, 20 of extra field (a 4-byte block head and two 8-byte sizes) and
    // 1 of data put the second local record at 56.
    zip.central[1].localOffset = 30 + 5 + 20 + 1;
    std::uint32_t at = zip.CentralDirectory();
    // The ZIP64 end record starts where the central directory ends, so this offset serves both as
    // the locator's target and, less the directory's start, as the directory's size.
    std::uint32_t end64 = static_cast<std::uint32_t>(zip.bytes.size());
    zip.bytes += Zip64EndRecord(zip64Total, end64 - at, at);
    if (withLocator) zip.bytes += Zip64Locator(end64);
    // The ordinary end record has markers for its counts, size and offset, so it says nothing
    // itself and sends the reader to the ZIP64 record.
    zip.bytes += "PK\x05\x06" + U16(0) + U16(0) + U16(0xFFFF) + U16(0xFFFF) + U32(kMarker) + U32(kMarker) + U16(0);
    return zip.bytes;
  };
  Outcome o = ReadArchive(archive(2, true));
  EXPECT_EQ(o.output, "");
  EXPECT_EQ(o.Names(), (std::vector<std::string>{"A.TXT", "B.TXT"}));
  EXPECT_TRUE(o.complete) << "the walk ended at the ZIP64 end record, which counts 2";

  EXPECT_FALSE(ReadArchive(archive(3, true)).complete);
  // Without the locator the markers lead nowhere, and the descriptor keeps the walk from the start
  // from getting there either.
  EXPECT_EQ(ReadArchive(archive(2, false)).output, kNoDirectory);
}

TEST(ReadZipDirectory, Zip64MarkerInALocalHeaderWithoutEndRecordEndsTheWalk) {
  // Stepping by 0xFFFFFFFF would wrap round to the start of the file.
  std::string bytes = LocalHeader({"A.TXT", "a", "", 0, kMarker}) + std::string(64, 'z');
  FakeDosFiles fake;
  fake.AddFile(".\\A.ZIP", bytes);
  // Used here for its seek limit alone: a walk that went round would be stopped by it instead of
  // hanging the test.
  RecordingFiles files(fake);
  OtherFilesRun run(files);
  Outcome o = run.Read();
  EXPECT_EQ(o.output, kNoDirectory);
}

// ---- positions that wrap

TEST(ReadZipDirectory, ALocalWalkThatWouldWrapEndsInsteadOfGoingRound) {
  // Both sizes bring the 32-bit sum back to 0. In the first case 30 + 0xFFFFFFE2 is exactly 2^32.
  // In the second the first record is 30 + 1 + 69 = 100 bytes long, the next header ends at 131,
  // and its size is 2^32 - 131.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"back to the start", LocalHeader({"", "", "", 0, 0xFFFFFFE2u})},
      {"back to the first header",
       LocalHeader({"A", std::string(69, 'a')}) + LocalHeader({"B", "", "", 0, 0xFFFFFFFFu - 131 + 1})},
  };
  for (const Case& c : cases) {
    FakeDosFiles fake;
    fake.AddFile(".\\A.ZIP", c.bytes + std::string(100, 'p'));
    RecordingFiles files(fake);
    OtherFilesRun run(files);
    Outcome o = run.Read();
    EXPECT_EQ(o.output, kNoDirectory) << c.what;
    // The structure from the end finds no end record in the file's tail;
    // then the walk from the start only ever moves forward.
    ASSERT_GE(files.seeks.size(), 2u) << c.what;
    // The file is shorter than the 65557 bytes of tail the reader looks at, so the tail starts at
    // offset 0.
    EXPECT_EQ(files.seeks[0], 0u) << c.what;
    // The first seek is left out because the walk starts at 0 as well, and two equal positions
    // would fail the strict comparison.
    EXPECT_TRUE(StrictlyIncreasing(std::vector<std::uint32_t>(files.seeks.begin() + 1, files.seeks.end()))) << c.what;
  }
}

TEST(ReadZipDirectory, ACentralWalkThatWouldWrapEndsAfterTheEntry) {
  // A central header near 4 GiB whose comment would carry the position past
  // 4 GiB and round to offset 100, where another central header stands.
  constexpr std::uint32_t kCommentLength = 0x200;
  // Works out to 2^32 - 459. The header is 46 + 1 + 512 = 559 bytes long with its comment, so the
  // next position would be 2^32 + 100, which is 100 in 32 bits.
  constexpr std::uint64_t kAt = (1ull << 32) + 100 - (46 + 1 + kCommentLength);
  SparseFiles sparse;
  // The size makes the local walk reach the far header in one step: 30 + 1 + (kAt - 31) = kAt.
  sparse.pieces[0] = LocalHeader({"X", "", "", 0, static_cast<std::uint32_t>(kAt - 31)});
  sparse.pieces[100] = CentralHeader({"WRAPPED", 1});
  std::string far = CentralHeader({"X", 1, 0, 0, "", std::string(kCommentLength, 'c')});
  // Only the fixed part and the one-byte name are in the file; the comment is announced but
  // absent. The file thus ends below 4 GiB, at 2^32 - 412.
  sparse.pieces[kAt] = far.substr(0, 47);
  sparse.size = kAt + 47;
  RecordingFiles files(sparse);
  OtherFilesRun run(files);
  Outcome o = run.Read();
  EXPECT_EQ(o.output, "");
  EXPECT_EQ(o.Names(), (std::vector<std::string>{"X"}));
  EXPECT_FALSE(o.complete);
  // The file's tail holds no end record; the local walk finds the central
  // header; the central walk reads it, checks the local record it names
  // (its name, then the record at 0) and goes no further.
  EXPECT_EQ(files.seeks, (std::vector<std::uint32_t>{static_cast<std::uint32_t>(sparse.size - 65557), 0,
                                                     static_cast<std::uint32_t>(kAt), static_cast<std::uint32_t>(kAt),
                                                     static_cast<std::uint32_t>(kAt + 46), 0}));
}

// ---- the cost per entry

TEST(ReadZipDirectory, ReadsOnlyHeadersAndNames) {
  FakeDosFiles fake;
  fake.AddFile(".\\A.ZIP", ZipBuilder()
                               .Add("A.TXT", std::string(50000, 'a'))
                               .Add("B.TXT", std::string(70000, 'b'))
                               .Add("C.TXT", std::string(90000, 'c'))
                               .Finish());
  RecordingFiles files(fake);
  OtherFilesRun run(files);
  Outcome o = run.Read();
  ASSERT_EQ(o.entries.size(), 3u);
  // The structure from the end, in one pass: the file's tail, the central
  // directory in one block, and each local header with what follows it in
  // one block of its own; never the data, and no second walk.
  const std::size_t size = fake.Find(".\\A.ZIP")->data.size();
  const std::size_t tail = std::min<std::size_t>(size, 65557);
  ASSERT_EQ(files.reads.size(), 1u + 1 + 3);
  EXPECT_EQ(files.reads[0], tail);
  std::size_t bytes = 0;
  for (std::size_t n : files.reads) bytes += n;
  // The bound is 65557 + 65536 + 12288 = 143381 bytes, well under the 210000 bytes of member data,
  // so a reader that went through the data would exceed it.
  EXPECT_LE(bytes, tail + 65536 + 3 * 4096);
}

// ---- opening

TEST(OpenArchive, FailuresAreFatal) {
  struct Case {
    const char* what;
    std::function<void(FakeDosFiles&)> setUp;
    std::string message;
  } cases[] = {
      {"a directory", [](FakeDosFiles& f) { f.AddDirectory(".\\A.ZIP"); },
       "Error -- input file .\\A.ZIP does not exist in current directory"},
      {"a read-only directory",
       [](FakeDosFiles& f) { f.AddDirectory(".\\A.ZIP", attribute::kDirectory | attribute::kReadOnly); },
       "Error -- input file .\\A.ZIP does not exist in current directory"},
      {"nothing of that name", [](FakeDosFiles&) {}, "Error -- cannot open input file .\\A.ZIP"},
      {"a read-only file",
       [](FakeDosFiles& f) { f.AddFile(".\\A.ZIP", "", {}, attribute::kArchive | attribute::kReadOnly); },
       "Error -- cannot open input file .\\A.ZIP"},
      {"an open that fails",
       [](FakeDosFiles& f) {
         f.AddFile(".\\A.ZIP", "");
         // Fails the open alone; 0 lets every other operation through, so the message can only
         // come from the refused open.
         f.fault = [](FakeOp op, std::string_view) { return op == FakeOp::kOpen ? DosError{4} : DosError{0}; };
       },
       "Error -- cannot open input file .\\A.ZIP"},
  };
  for (const Case& c : cases) {
    FakeRun run;
    c.setUp(run.host.files);
    int code =
        run.Catch([&] { OpenArchive(run.host.platform, run.state->report, ".\\A.ZIP", run.state->archiveFile); });
    // These errors end the run with code 1, unlike a failed seek or read, where the DOS error
    // number becomes the exit code.
    EXPECT_EQ(code, 1) << c.what;
    EXPECT_EQ(run.host.console.flushed, "\a\r\n" + c.message + "\r\n\r\n") << c.what;
  }
}

TEST(OpenArchive, OpensForReadingFromTheStart) {
  FakeRun run;
  run.host.files.AddFile(".\\A.ZIP", "PK\x03\x04");
  // Set beforehand so that the check below proves OpenArchive stored a handle.
  run.state->archiveFile = kNoFile;
  EXPECT_EQ(run.Catch([&] { OpenArchive(run.host.platform, run.state->report, ".\\A.ZIP", run.state->archiveFile); }),
            -1);
  ASSERT_NE(run.state->archiveFile, kNoFile);
  char buffer[4];
  std::size_t got = 0;
  // Reading through the stored handle without a seek shows that it stands at the start of the
  // file.
  EXPECT_EQ(run.host.files.Read(run.state->archiveFile, buffer, 4, got), 0);
  EXPECT_EQ(std::string(buffer, got), "PK\x03\x04");
}

TEST(OpenArchive, PathsOf77CharactersAreHeldWhole) {
  std::string directory = std::string(64, 'D') + "\\";  // the longest archive directory
  std::string path = directory + "ABCDEFGH.ZIP";
  ASSERT_EQ(path.size(), 77u);
  {
    FakeRun run;
    run.host.files.AddFile(path, ZipBuilder().Add("REAL.TXT", "r").Finish());
    // The name of this file is the path cut off after its 65-character directory part. A reader
    // that lost the rest of the path would open it and report DECOY.TXT.
    run.host.files.AddFile(path.substr(0, 65), ZipBuilder().Add("DECOY.TXT", "d").Finish());
    Outcome o = RunReader(run, path);
    EXPECT_EQ(o.Names(), (std::vector<std::string>{"REAL.TXT"}));
  }
  {
    FakeRun run;
    run.host.files.AddFile(path, "no archive");
    EXPECT_EQ(RunReader(run, path).output, "Failed to find central ZIP directory for " + path + "\r\n");
  }
  {
    FakeRun run;
    EXPECT_EQ(RunReader(run, path).output, "\a\r\nError -- cannot open input file " + path + "\r\n\r\n");
  }
  {
    FakeRun run;
    run.host.files.AddDirectory(path);
    EXPECT_EQ(RunReader(run, path).output,
              "\a\r\nError -- input file " + path + " does not exist in current directory\r\n\r\n");
  }
}

// ---- DOS refusing a seek or a read

TEST(ReadZipDirectory, AFailedSeekOrReadStopsTheRun) {
  std::string streamed = ZipBuilder().Add("A.TXT", "a", 0, 0, true).Add("B.TXT", "b").Finish();
  std::string plain = ZipBuilder().Add("A.TXT", "a").Add("B.TXT", "b").Finish();
  // Not complete (bytes after the end record), so the walk reads it as well.
  std::string walked = plain + "junk";
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {{"plain", plain}, {"with a descriptor", streamed}, {"read by the walk too", walked}};
  for (const Case& c : cases) {
    for (FakeOp op : {FakeOp::kRead, FakeOp::kSeek}) {
      // How many operations of that kind a run without faults makes; the
      // one that fails may be any of them.
      int total = 0;
      {
        FakeRun run;
        run.host.files.AddFile(".\\A.ZIP", c.bytes);
        // Counts and returns 0, so this first run meets no fault and gives the number of
        // operations that can be made to fail.
        run.host.files.fault = [&](FakeOp o, std::string_view) -> DosError {
          if (o == op) ++total;
          return 0;
        };
        ASSERT_EQ(RunReader(run, ".\\A.ZIP").exitCode, -1) << c.what;
      }
      // Guards the loop below, which would check next to nothing if the reader made hardly any
      // such operations.
      ASSERT_GE(total, 3) << c.what;
      for (int after = 0; after < total; ++after) {
        FakeRun run;
        run.host.files.AddFile(".\\A.ZIP", c.bytes);
        // Starts again at 0 for each run, since it numbers the operations within that run.
        int count = 0;
        run.host.files.fault = [&](FakeOp o, std::string_view) -> DosError {
          // The count goes up only for operations of the kind under test, because && skips the
          // right side for others. With after at 2, the first two pass, the third gets error 25,
          // and later ones would pass again.
          return o == op && count++ == after ? 25 : 0;
        };
        Outcome o = RunReader(run, ".\\A.ZIP");
        EXPECT_EQ(o.exitCode, 25) << c.what << ", operation " << after;
        // The error number is printed with three digits, so 25 appears as 025. The address is
        // matched by its form only, four hex digits on each side, as its value is not what is
        // tested.
        EXPECT_TRUE(std::regex_match(run.host.console.flushed,
                                     std::regex("Runtime error 025 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
            << c.what << ", operation " << after << ": " << run.host.console.flushed;
      }
    }
  }
}

}  // namespace
}  // namespace korvan
