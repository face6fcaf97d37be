// The layout of an archive read from its end, the strict rule of a complete
// table, and the raw-copy rewrite built on it.
#include "archive/zip_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/memory_bytes.h"
#include "archive/zip_rewrite.h"
#include "platform/file_identity.h"
#include "zip_fixtures.h"

namespace korvan {
namespace {

using testing::CentralFields;
using testing::CentralHeader;
using testing::EndRecord;
using testing::kDescriptorFlag;
using testing::LocalHeader;
using testing::U16;
using testing::U32;
using testing::U64;
using testing::Zip64EndRecord;
using testing::Zip64Extra;
using testing::Zip64Locator;
using testing::ZipBuilder;

// In a 32-bit size or offset field this value says that the real number stands elsewhere, in the
// ZIP64 extra field or the ZIP64 end record. The tests write it by hand wherever they need a ZIP64
// form.
constexpr std::uint32_t kMarker = 0xFFFFFFFFu;

// The source lives only for the length of the call, so what a test does with the result afterwards
// rests on what the layout itself holds. Default options are the strict reading, with no bytes
// allowed in front.
ZipLayout Layout(const std::string& bytes, LayoutOptions options = {}) {
  MemoryByteSource source(bytes);
  return ReadZipLayout(source, options);
}

// A member whose sizes follow in a descriptor of the given form.
std::string Streamed(const std::string& name, const std::string& data, bool signature, bool wide) {
  // The descriptor is an optional signature, a CRC and two equal sizes, since the data are stored
  // uncompressed. It takes 16 bytes with a signature and 4-byte sizes, 24 with 8-byte sizes, and
  // 12 or 20 without the signature. Nothing in the bytes says which form was used, so a reader has
  // to find out by what fits.
  std::string d = signature ? "PK\x07\x08" : "";
  d += U32(0);
  d += wide ? U64(data.size()) + U64(data.size()) : U32(data.size()) + U32(data.size());
  return LocalHeader({name, data, "", kDescriptorFlag, 0}) + d;
}

// Writes the central headers exactly as given and computes only the count, size and start of the
// directory. Offsets, names and sizes are not checked against the locals, which is what lets a
// test describe a record wrongly. The count is cut to 16 bits, so this serves only archives of up
// to 65535 entries.
std::string WithDirectory(std::string locals, const std::vector<CentralFields>& central,
                          const std::string& comment = "") {
  // Taken before the loop appends to the same string: here the locals end and the directory
  // starts. The directory's size is later the growth since this point.
  std::uint32_t at = static_cast<std::uint32_t>(locals.size());
  for (const CentralFields& c : central) locals += CentralHeader(c);
  return locals + EndRecord(static_cast<std::uint16_t>(central.size()), static_cast<std::uint32_t>(locals.size() - at),
                            at, comment);
}

// Works on its own copy, so a braced list can be given an offset in place, without spelling out
// the fields between the size and the offset.
CentralFields At(CentralFields c, std::uint32_t offset) {
  c.localOffset = offset;
  return c;
}

// Each case is a whole archive with the one verdict expected of it. The complete ones show which
// variations are tolerated; the others mostly differ from a good archive in a single respect, so a
// wrong verdict points at the rule that failed.
TEST(ReadZipLayout, CompleteOnlyWhenEveryByteIsAccounted) {
  // Gives a fresh builder at each call, so the variants below differ only in what they pass to
  // Finish. The return type is a plain value, so the builder outlives the temporary that it was
  // built from.
  auto two = [] { return ZipBuilder().Add("A.TXT", "aaa").Add("dir/B.TXT", "bb"); };
  const std::string plain = two().Finish();
  // Joined behind another archive, the small one leaves the first end record within 65557 bytes of
  // the end of the file, the farthest that one can start with the longest comment (22 + 65535).
  // The 70000 data bytes of the large one push it out of that range. Both joins must be refused,
  // whichever end records a search comes upon.
  const std::string small = ZipBuilder().Add("C.TXT", "c").Finish();
  const std::string large = ZipBuilder().Add("D.BIN", std::string(70000, 'd')).Finish();
  // One builder is finished, added to and finished again, so its final bytes are not those of an
  // archive written in one go.
  std::string appended = [] {
    ZipBuilder z;
    z.Add("A.TXT", "aaa").Finish();
    return z.Add("B.TXT", "bb").Finish();
  }();
  // The fixed part of a local header, the name and the data: 38 bytes. A second record directly
  // behind A.TXT starts here, and one behind a three-byte gap starts at 41.
  const std::uint32_t sizeA = 30 + 5 + 3;

  // Descriptors: the second entry's record begins where the first one's ends.
  auto streamed = [&](bool signature, bool wide) {
    // With a signature and 4-byte sizes this record is 30 + 5 + 3 + 16 = 54 bytes long. That
    // length becomes the second entry's offset, so a descriptor measured in the wrong form leaves
    // a gap or an overlap between the two records.
    std::string first = Streamed("A.TXT", "aaa", signature, wide);
    std::string locals = first + Streamed("B.TXT", "bb", signature, wide);
    return WithDirectory(locals, {At({"A.TXT", 3}, 0), At({"B.TXT", 2}, static_cast<std::uint32_t>(first.size()))});
  };
  // Both headers carry the marker as their size and the true size of 5 in the extra field. The end
  // record stays an ordinary one, so ZIP64 sizes are tried here without ZIP64 end records.
  const std::string zip64Local = WithDirectory(LocalHeader({"BIG.DAT", "12345", Zip64Extra(5, 5), 0, kMarker}),
                                               {{"BIG.DAT", kMarker, 0, 0, Zip64Extra(5, 5)}});
  // The opposite case: ordinary headers, but an end record whose counts, size and offset are all
  // markers. The reader has to go from the locator to the ZIP64 end record to learn where the
  // directory is.
  const std::string zip64Records = [] {
    std::string locals = LocalHeader({"A.TXT", "a"});
    std::string central = CentralHeader({"A.TXT", 1});
    std::string end64 = Zip64EndRecord(1, central.size(), locals.size());
    // The ZIP64 end record follows the directory directly: the local record takes 36 bytes and the
    // central header 51, so the locator must say 87.
    std::uint64_t end64At = locals.size() + central.size();
    return locals + central + end64 + Zip64Locator(end64At) + "PK\x05\x06" + U16(0) + U16(0) + U16(0xFFFF) +
           U16(0xFFFF) + U32(kMarker) + U32(kMarker) + U16(0);
  }();
  // The headers name B.TXT at 38 first and A.TXT at 0 second. Together the records still cover the
  // file without a gap, so only the order differs.
  std::string reordered = WithDirectory(LocalHeader({"A.TXT", "aaa"}) + LocalHeader({"B.TXT", "bb"}),
                                        {At({"B.TXT", 2}, sizeA), At({"A.TXT", 3}, 0)});

  // In the forged and copied comment cases two end records both reach exactly to the end of the
  // file, so neither can be preferred and the archive is refused. In the gap cases the offsets are
  // right and the extra bytes belong to no record. The descriptor cases set the flag, and then
  // give sizes of 4 for three bytes of data, or no descriptor at all.
  struct Case {
    const char* what;
    std::string bytes;
    bool complete;
  } cases[] = {
      {"two entries", plain, true},
      {"with a comment", two().Finish(std::nullopt, "a comment"), true},
      {"an end record alone", EndRecord(0, 0, 0), true},
      {"an end record alone, with a comment", EndRecord(0, 0, 0, "nothing here"), true},
      {"zero bytes of padding after the end record", plain + std::string(3000, '\0'), true},
      {"central order other than file order", reordered, true},
      {"descriptors with signature, 4-byte sizes", streamed(true, false), true},
      {"descriptors with signature, 8-byte sizes", streamed(true, true), true},
      {"descriptors without signature, 4-byte sizes", streamed(false, false), true},
      {"descriptors without signature, 8-byte sizes", streamed(false, true), true},
      {"ZIP64 local sizes in the extra field", zip64Local, true},
      {"ZIP64 end record and locator", zip64Records, true},

      {"appended to in place", appended, false},
      {"cat a.zip b.zip, b under 64 KiB", plain + small, false},
      {"cat a.zip b.zip, b larger", plain + large, false},
      {"a forged end record in the comment", two().Finish(std::nullopt, "x" + EndRecord(2, 0, 0)), false},
      {"a copy of the end record as the comment, ending the file",
       two().Finish(std::nullopt, plain.substr(plain.size() - 22)), false},
      {"bytes after the end record", plain + "x", false},
      {"padding that is not zero", plain + std::string(100, '\0') + "x", false},
      {"a gap between local records",
       WithDirectory(LocalHeader({"A.TXT", "aaa"}) + "gap" + LocalHeader({"B.TXT", "bb"}),
                     {At({"A.TXT", 3}, 0), At({"B.TXT", 2}, sizeA + 3)}),
       false},
      {"a gap before the central directory",
       WithDirectory(LocalHeader({"A.TXT", "aaa"}) + "gap", {At({"A.TXT", 3}, 0)}), false},
      {"two central headers for one local record",
       WithDirectory(LocalHeader({"A.TXT", "aaa"}), {At({"A.TXT", 3}, 0), At({"A.TXT", 3}, 0)}), false},
      {"a local record that no central header names",
       WithDirectory(LocalHeader({"A.TXT", "aaa"}) + LocalHeader({"B.TXT", "bb"}), {At({"A.TXT", 3}, 0)}), false},
      {"central and local names differ", WithDirectory(LocalHeader({"A.TXT", "aaa"}), {{"X.TXT", 3}}), false},
      {"central and local sizes differ", WithDirectory(LocalHeader({"A.TXT", "aaa"}), {{"A.TXT", 4}}), false},
      {"a descriptor that disagrees",
       WithDirectory(LocalHeader({"A.TXT", "aaa", "", kDescriptorFlag, 0}) + "PK\x07\x08" + U32(0) + U32(4) + U32(4),
                     {{"A.TXT", 3}}),
       false},
      {"a descriptor left out", WithDirectory(LocalHeader({"A.TXT", "aaa", "", kDescriptorFlag, 0}), {{"A.TXT", 3}}),
       false},
      {"a prefix in front", "MZ stub" + plain, false},
      {"an end record that counts more", two().Finish(3), false},
      {"an end record cut short", plain.substr(0, plain.size() - 1), false},
      {"nothing", "", false},
  };
  for (const Case& c : cases) {
    ZipLayout layout = Layout(c.bytes);
    // The fault is a null pointer in a complete layout, so the message puts an empty string in its
    // place for the case where an archive is complete against expectation.
    EXPECT_EQ(layout.complete, c.complete) << c.what << ": " << (layout.fault ? layout.fault : "");
    // Bad bytes and a failed read are told apart. These sources are all in memory, so even the
    // empty and the cut archives must be judged incomplete and not reported as unreadable.
    EXPECT_FALSE(layout.readFailed) << c.what;
    if (c.complete) {
      EXPECT_EQ(layout.fault, nullptr) << c.what;
    }
  }
}

// Pins down the values of a complete layout: entries follow the directory, while their offsets and
// ends describe the file. The directory lists the second record first, so a mix-up of the two
// orders shows up in the names and in the offsets.
TEST(ReadZipLayout, EntriesInCentralOrderWithTheirRecords) {
  std::string first = Streamed("A.TXT", "aaa", true, false);
  std::string bytes = WithDirectory(
      first + LocalHeader({"dir/B.TXT", "bb"}),
      {At({"dir/B.TXT", 2, 0x1234, 0x5678}, static_cast<std::uint32_t>(first.size())), At({"A.TXT", 3}, 0)},
      "the comment");
  ZipLayout layout = Layout(bytes);
  ASSERT_TRUE(layout.complete) << layout.fault;
  ASSERT_EQ(layout.entries.size(), 2u);
  const LayoutEntry& b = layout.entries[0];
  EXPECT_EQ(layout.Name(b), "dir/B.TXT");
  EXPECT_EQ(b.localOffset, first.size());
  // The first record is 54 bytes, so this one runs from 54 to 54 + 30 + 9 + 2 = 95. That is also
  // where the directory must begin, as checked below.
  EXPECT_EQ(b.localEnd, first.size() + 30 + 9 + 2);
  EXPECT_EQ(b.date, 0x1234);
  EXPECT_EQ(b.time, 0x5678);
  EXPECT_EQ(layout.entries[1].localEnd, first.size()) << "the descriptor is part of the record";
  EXPECT_EQ(layout.centralStart, b.localEnd);
  EXPECT_EQ(layout.commentLength, 11);
  EXPECT_EQ(bytes.substr(layout.CommentOffset(), 11), "the comment");
  // The lengths of the headers add up to the whole directory, 55 + 51 = 106 bytes, so no byte
  // between its start and end is left unclaimed.
  EXPECT_EQ(layout.CentralLength(0) + layout.CentralLength(1), layout.centralEnd - layout.centralStart);
}

// Records of every size side by side: headers a few bytes apart, headers
// far apart, names longer than a header's usual room, descriptors, and
// central headers in another order than their records. Each record is read
// whole and checked, wherever the reads of its neighbours ended.
TEST(ReadZipLayout, RecordsNearAndFarAreEachCheckedWhole) {
  // 308 bytes, so the name alone is about ten times the fixed part of a local header.
  const std::string longName = "dir/" + std::string(300, 'n') + ".TXT";
  struct Member {
    std::string name;
    std::size_t size;
    bool descriptor;
  };
  const std::vector<std::vector<Member>> cases = {
      {{"A", 0, false}, {"B", 1, false}, {"C", 2, true}, {"D", 0, true}, {"E", 3, false}},
      {{"A", 20000, false}, {"B", 5, false}, {"C", 70000, true}, {"D", 4000, false}, {"E", 4200, true}},
      {{longName, 10, false}, {longName + "2", 0, true}, {"S", 1, false}, {longName + "3", 9000, true}},
      {{"A", 300000, false}, {longName, 1, true}, {"B", 0, false}},
  };
  // Each set of members is read in four ways: directory in file order or reversed, intact or with
  // one byte changed. The intact runs show that every boundary is found; the broken ones show that
  // the last record is truly compared, however far the records before it reach.
  for (std::size_t k = 0; k < cases.size(); ++k) {
    for (bool reversed : {false, true}) {
      for (bool broken : {false, true}) {
        ZipBuilder zip;
        for (std::size_t i = 0; i < cases[k].size(); ++i) {
          const Member& m = cases[k][i];
          zip.Add(m.name, std::string(m.size, static_cast<char>('a' + i)), 0x5A21, 0x6B3C, m.descriptor);
        }
        // The expected end of a record is the start of the next one, and for the last it is the
        // size of the bytes before a directory is added. These come from the builder's offsets and
        // not from the reader, so they check it independently. They are in file order, as is
        // zip.central.
        std::vector<std::uint64_t> ends;
        for (std::size_t i = 1; i < zip.central.size(); ++i) ends.push_back(zip.central[i].localOffset);
        ends.push_back(zip.bytes.size());
        // The last name's last byte differs between its two headers.
        const std::size_t lastName = zip.central.back().localOffset + 30 + zip.central.back().name.size() - 1;
        // Changes the lowest bit in the local header's copy of the name only, so a final E becomes
        // D while the central header keeps E. The length stays the same, and a check that stops
        // short of the name's last byte would miss it.
        if (broken) zip.bytes[lastName] ^= 1;
        // The reversal is done on a copy, because zip.central is used below in file order to look
        // up the expected offsets.
        std::vector<CentralFields> central = zip.central;
        if (reversed) std::reverse(central.begin(), central.end());
        const std::string bytes = WithDirectory(zip.bytes, central);
        const ZipLayout layout = Layout(bytes);
        const std::string what =
            "case " + std::to_string(k) + (reversed ? ", reversed" : "") + (broken ? ", broken" : "");
        if (broken) {
          EXPECT_FALSE(layout.complete) << what;
          // The exact fault matters: any other one would mean that the reader lost its place in an
          // earlier record instead of reaching the changed name.
          EXPECT_STREQ(layout.fault, "a local name differs from its central one") << what;
          continue;
        }
        ASSERT_TRUE(layout.complete) << what << ": " << layout.fault;
        ASSERT_EQ(layout.entries.size(), cases[k].size()) << what;
        for (std::size_t i = 0; i < cases[k].size(); ++i) {
          // Member i of a reversed directory is found at size - 1 - i: with five members, member 0
          // is entry 4.
          const LayoutEntry& e = layout.entries[reversed ? cases[k].size() - 1 - i : i];
          EXPECT_EQ(layout.Name(e), cases[k][i].name) << what;
          EXPECT_EQ(e.localOffset, zip.central[i].localOffset) << what << ", entry " << i;
          EXPECT_EQ(e.localEnd, ends[i]) << what << ", entry " << i;
        }
      }
    }
  }
}

// Records every entry given to it, starting over at index 0.
struct SeenEntries final : LayoutVisitor {
  std::vector<std::string> names;
  std::vector<std::uint64_t> offsets;
  // The name arrives as a view and is copied into a string of its own, so it can be compared after
  // the reading is over.
  void Entry(std::uint64_t index, const LayoutEntry& e, std::string_view name) override {
    // Both clears hang on the condition, through the comma. Should a reading hand out its entries
    // a second time from the start, the lists then hold only the last pass.
    if (index == 0) names.clear(), offsets.clear();
    // The index must equal the number of names so far, so a skipped or repeated entry is noticed
    // at the call itself.
    EXPECT_EQ(index, names.size());
    names.emplace_back(name);
    offsets.push_back(e.localOffset);
  }
};

// Reads each archive twice, once keeping the entries and once handing them to a visitor, and
// requires the same verdict, order and offsets. Directories in and out of the records' order are
// both covered, as records that do not follow one another are harder to check without a list of
// them.
TEST(ReadZipLayout, OneEntryAtATimeJudgesAsTheWholeReading) {
  std::string first = Streamed("A.TXT", "aaa", true, false);
  const std::uint32_t second = static_cast<std::uint32_t>(first.size());
  const std::string locals = first + LocalHeader({"dir/B.TXT", "bb"});
  // Records longer than what a check reads at once at first.
  const std::string wideExtra = U16(0xCAFE) + U16(296) + std::string(296, 'e');
  const std::string firstWide = LocalHeader({"A.TXT", "aaa", wideExtra});
  const auto secondAfterWide = static_cast<std::uint32_t>(firstWide.size());
  const std::string longName = "dir/" + std::string(300, 'n') + ".TXT";
  const std::string firstLong = Streamed(longName, "aaa", true, false);
  // 30 + 308 + 3 + 16 = 357. The case whose local name ends in X uses the same offset, since
  // replacing one letter leaves the record's length as it was.
  const auto secondAfterLong = static_cast<std::uint32_t>(firstLong.size());
  struct Case {
    const char* what;
    std::string bytes;
    bool complete;
    // Left empty for the incomplete cases, where the loop stops before comparing names.
    std::vector<std::string> names;  // in central order
  } cases[] = {
      {"in the records' order",
       WithDirectory(locals, {At({"A.TXT", 3}, 0), At({"dir/B.TXT", 2}, second)}),
       true,
       {"A.TXT", "dir/B.TXT"}},
      {"in another order than the records",
       WithDirectory(locals, {At({"dir/B.TXT", 2}, second), At({"A.TXT", 3}, 0)}),
       true,
       {"dir/B.TXT", "A.TXT"}},
      {"a byte between the records, in order",
       WithDirectory(first + "x" + LocalHeader({"dir/B.TXT", "bb"}),
                     {At({"A.TXT", 3}, 0), At({"dir/B.TXT", 2}, second + 1)}),
       false,
       {}},
      {"a byte between the records, out of order",
       WithDirectory(first + "x" + LocalHeader({"dir/B.TXT", "bb"}),
                     {At({"dir/B.TXT", 2}, second + 1), At({"A.TXT", 3}, 0)}),
       false,
       {}},
      {"a byte before the directory",
       WithDirectory(locals + "x", {At({"A.TXT", 3}, 0), At({"dir/B.TXT", 2}, second)}),
       false,
       {}},
      {"a name that differs locally",
       WithDirectory(locals, {At({"A.TXT", 3}, 0), At({"dir/C.TXT", 2}, second)}),
       false,
       {}},
      {"a local extra field far longer than the central one",
       WithDirectory(firstWide + LocalHeader({"dir/B.TXT", "bb"}),
                     {At({"A.TXT", 3}, 0), At({"dir/B.TXT", 2}, secondAfterWide)}),
       true,
       {"A.TXT", "dir/B.TXT"}},
      {"a long name, with a descriptor",
       WithDirectory(firstLong + LocalHeader({"dir/B.TXT", "bb"}),
                     {At({longName, 3}, 0), At({"dir/B.TXT", 2}, secondAfterLong)}),
       true,
       {longName, "dir/B.TXT"}},
      {"a long name that differs locally at its end",
       WithDirectory(Streamed(longName.substr(0, longName.size() - 1) + "X", "aaa", true, false) +
                         LocalHeader({"dir/B.TXT", "bb"}),
                     {At({longName, 3}, 0), At({"dir/B.TXT", 2}, secondAfterLong)}),
       false,
       {}},
      {"no entry", WithDirectory("", {}), true, {}},
  };
  for (const Case& c : cases) {
    const ZipLayout whole = Layout(c.bytes);
    // The whole reading is checked first, as it is the measure for the stepped one; if it were
    // wrong, agreement between the two would prove nothing.
    ASSERT_EQ(whole.complete, c.complete) << c.what << ": " << (whole.fault ? whole.fault : "");
    SeenEntries seen;
    const ZipLayout stepped = Layout(c.bytes, {.visitor = &seen, .keepEntries = false});
    EXPECT_EQ(stepped.complete, c.complete) << c.what;
    if (!c.complete) {
      // Only the presence of a fault is required, not the same text as in the whole reading. What
      // the visitor received before the fault is not looked at either: its entries count only once
      // the layout is complete.
      EXPECT_NE(stepped.fault, nullptr) << c.what;
      continue;
    }
    EXPECT_EQ(stepped.entryCount, c.names.size()) << c.what;
    EXPECT_EQ(seen.names, c.names) << c.what;
    EXPECT_EQ(stepped.centralStart, whole.centralStart) << c.what;
    // The offsets are taken from the kept entries, so the visitor must have seen the same file
    // positions and not merely the same names.
    std::vector<std::uint64_t> offsets;
    for (const LayoutEntry& e : whole.entries) offsets.push_back(e.localOffset);
    EXPECT_EQ(seen.offsets, offsets) << c.what;
  }
  // Holds for the first case alone, whose directory follows the records. For other orders the test
  // makes no demand on what is kept.
  SeenEntries seen;
  const ZipLayout inOrder = Layout(cases[0].bytes, {.visitor = &seen, .keepEntries = false});
  EXPECT_TRUE(inOrder.entries.empty() && inOrder.names.empty()) << "read in the records' order, no entry is kept";
}

TEST(ReadZipLayout, APrefixIsAllowedOnlyWhenAskedForAndThenShiftsTheOffsets) {
  const std::string plain = ZipBuilder().Add("A.TXT", "aaa").Finish();
  const std::string stub = "MZ a program in front";
  EXPECT_FALSE(Layout(stub + plain).complete);
  // The stored offsets count from the start of the archive, so the 21 bytes of the stub have to be
  // added to each: the entry stored at 0 is reported at 21.
  ZipLayout shifted = Layout(stub + plain, {.allowPrefix = true});
  ASSERT_TRUE(shifted.complete) << shifted.fault;
  EXPECT_EQ(shifted.prefix, stub.size());
  EXPECT_EQ(shifted.entries[0].localOffset, stub.size());
  // A complete layout is not enough for a rewrite: with something in front of the archive it is
  // still refused.
  EXPECT_FALSE(shifted.Rewritable());
}

// A ZIP64 archive of two entries behind a stub: the locator and the records
// give offsets from the archive's start (shift 0 for absolute ones), with
// the locator's own offset moved by locatorError.
std::string Zip64Behind(const std::string& stub, std::uint64_t shift, std::int64_t locatorError = 0) {
  ZipBuilder zip;
  // Starting from the stub makes the builder record positions in the file. They are then lowered
  // by stub.size() - shift: with a 17-byte stub, B.TXT at 55 becomes 38 for shift 0 and stays 55
  // for shift 17. The shift must not exceed the stub's size, or the unsigned subtraction wraps.
  zip.bytes = stub;
  zip.Add("A.TXT", "aaa").Add("dir/B.TXT", "bb");
  for (CentralFields& c : zip.central) c.localOffset -= static_cast<std::uint32_t>(stub.size() - shift);
  // Called only after the offsets are changed, because this call writes the headers into the
  // bytes. The two sizes taken around it give the directory's length and the place of the ZIP64
  // end record.
  const std::uint64_t central = zip.CentralDirectory();
  const std::uint64_t centralSize = zip.bytes.size() - central;
  const std::uint64_t end64 = zip.bytes.size();
  const std::uint64_t moved = stub.size() - shift;
  // A negative locatorError becomes a huge unsigned number, and the addition wraps around to the
  // intended value, so -2 really points two bytes before the record.
  return zip.bytes + Zip64EndRecord(2, centralSize, central - moved) +
         Zip64Locator(end64 - moved + static_cast<std::uint64_t>(locatorError)) + "PK\x05\x06" + U16(0) + U16(0) +
         U16(0xFFFF) + U16(0xFFFF) + U32(kMarker) + U32(kMarker) + U16(0);
}

// A plain archive behind a stub whose offsets already count from the start
// of the file, as a self-extractor's offsets are made absolute.
std::string AbsoluteBehind(const std::string& stub, const std::string& between = "") {
  ZipBuilder zip;
  // With the stub already in place, each offset that the builder notes includes it, and nothing
  // has to be corrected afterwards.
  zip.bytes = stub;
  zip.Add("A.TXT", "aaa");
  // These bytes are named by no header. If they are not empty, they form a second gap besides the
  // stub.
  zip.Raw(between);
  zip.Add("dir/B.TXT", "bb");
  return zip.Finish();
}

// Tells two things apart: prefix is what must be added to the stored offsets, and archiveStart is
// where the first byte of the archive lies. For the 17-byte stub they are 17 and 17 with relative
// offsets, but 0 and 17 with absolute ones.
TEST(ReadZipLayout, OneGapAtTheStartWhereAllowed) {
  const std::string stub = "#!/bin/sh\nexit 0\n";
  const std::uint64_t p = stub.size();
  struct Case {
    const char* what;
    std::string bytes;
    bool complete;         // with the gap allowed; never without it
    std::uint64_t prefix;  // the shift of the offsets
    std::uint64_t start;   // where the archive proper begins
  } cases[] = {
      {"offsets behind a stub", stub + ZipBuilder().Add("A.TXT", "aaa").Add("dir/B.TXT", "bb").Finish(), true, p, p},
      {"ZIP64 offsets behind a stub", Zip64Behind(stub, 0), true, p, p},
      {"absolute offsets behind a stub", AbsoluteBehind(stub), true, 0, p},
      {"absolute ZIP64 offsets behind a stub", Zip64Behind(stub, p), true, 0, p},
      {"an end record alone behind a stub", stub + EndRecord(0, 0, 0), true, p, p},
      {"a ZIP64 locator one byte too far", Zip64Behind(stub, 0, 1), false, 0, 0},
      {"a ZIP64 locator two bytes short", Zip64Behind(stub, 0, -2), false, 0, 0},
      {"absolute offsets with a second gap", AbsoluteBehind(stub, "gap"), false, 0, 0},
  };
  for (const Case& c : cases) {
    ZipLayout strict = Layout(c.bytes);
    EXPECT_FALSE(strict.complete) << c.what << ": an archive must begin with a local header";
    ZipLayout layout = Layout(c.bytes, {.allowPrefix = true});
    EXPECT_EQ(layout.complete, c.complete) << c.what << ": " << (layout.fault ? layout.fault : "");
    // Asked of every case, so a stub rules out a rewrite even where the offsets are absolute and
    // the prefix is 0.
    EXPECT_FALSE(layout.Rewritable()) << c.what;
    if (!c.complete) continue;
    EXPECT_EQ(layout.prefix, c.prefix) << c.what;
    EXPECT_EQ(layout.archiveStart, c.start) << c.what;
    if (layout.entries.empty()) continue;
    ASSERT_EQ(layout.entries.size(), 2u) << c.what;
    // The reported offset is a position in the file under both ways of counting, so it equals the
    // stub's length in each complete case with entries.
    EXPECT_EQ(layout.entries[0].localOffset, p) << c.what;
    EXPECT_EQ(c.bytes.substr(layout.entries[1].localOffset, 4), "PK\x03\x04") << c.what;
    EXPECT_EQ(layout.Name(layout.entries[1]), "dir/B.TXT") << c.what;
  }
  // Shows that the refusals above come from the stub and not from the ZIP64 records.
  EXPECT_TRUE(Layout(Zip64Behind("", 0)).Rewritable()) << "the same ZIP64 archive with nothing in front";
}

// ---- the rewrite

struct Rewritten {
  // The bytes are filled in on failure too, so a test can check that a refused rewrite wrote
  // nothing.
  bool ok = false;
  std::string bytes;
  std::string error;
};

// The flags in removed go by central order, not by the order of the records in the file. The
// layout is read strictly from the same source that is then copied.
Rewritten Rewrite(const std::string& bytes, const std::vector<bool>& removed) {
  MemoryByteSource source(bytes);
  ZipLayout layout = ReadZipLayout(source);
  MemoryByteSink sink(bytes);
  Rewritten r;
  r.ok = RewriteWithout(source, layout, removed, sink, r.error);
  r.bytes = sink.bytes;
  return r;
}

// Each kept entry's local record, byte for byte, by name.
std::map<std::string, std::string> Records(const std::string& bytes) {
  ZipLayout layout = Layout(bytes);
  std::map<std::string, std::string> out;
  for (const LayoutEntry& e : layout.entries) {
    out[std::string(layout.Name(e))] = bytes.substr(e.localOffset, e.localEnd - e.localOffset);
  }
  return out;
}

// One entry's local record checked on its own, as the DOS walk checks the
// entries of an archive that is not complete.
TEST(LocalRecordAgrees, AsACompleteLayoutChecksEachRecord) {
  // The seven letters stand where a directory would begin, so centralStart is the size minus 7.
  // Only the position matters here; the text is not a valid header.
  const std::string plain = LocalHeader({"A.TXT", "aaa"}) + "central";
  const std::string streamed = Streamed("A.TXT", "aaa", true, false) + "central";
  // Builds the entry as the central directory alone would describe it, before the end of the local
  // record is known. One number serves as both sizes, because the data are stored, and the name
  // length is fixed at that of A.TXT.
  auto entry = [](std::uint64_t offset, std::uint32_t crc, std::uint64_t size, std::uint16_t flags = 0) {
    LayoutEntry e;
    e.localOffset = offset;
    e.localEnd = size;  // the central compressed size
    e.uncompressedSize = size;
    e.crc = crc;
    e.flags = flags;
    e.nameLength = 5;
    return e;
  };
  const std::uint64_t central = plain.size() - 7;
  struct Case {
    const char* what;
    // A reference, which is sound because plain and streamed are declared before the cases and
    // outlive them.
    const std::string& bytes;
    std::uint64_t centralStart;
    LayoutEntry e;
    std::string name;
    bool agrees;
  } cases[] = {
      {"a record that agrees", plain, central, entry(0, 0, 3), "A.TXT", true},
      {"another CRC", plain, central, entry(0, 1, 3), "A.TXT", false},
      {"another size", plain, central, entry(0, 0, 2), "A.TXT", false},
      {"another name", plain, central, entry(0, 0, 3), "B.TXT", false},
      {"no local header at the offset", plain, central, entry(1, 0, 3), "A.TXT", false},
      {"an offset beyond the file", plain, central, entry(500, 0, 3), "A.TXT", false},
      {"data that run into the central directory", plain, central - 1, entry(0, 0, 3), "A.TXT", false},
      {"a descriptor that agrees", streamed, streamed.size() - 7, entry(0, 0, 3, kDescriptorFlag), "A.TXT", true},
      {"a descriptor with another size", streamed, streamed.size() - 7, entry(0, 0, 2, kDescriptorFlag), "A.TXT",
       false},
  };
  for (const Case& c : cases) {
    // The plain record ends at 38. With the directory said to begin at 37, its last data byte
    // would belong to both, so the same entry that agrees in the first case must fail.
    MemoryByteSource source(c.bytes);
    EXPECT_EQ(LocalRecordAgrees(source, c.centralStart, c.e, c.name), c.agrees) << c.what;
  }
}

TEST(RewriteWithout, KeepsEveryOtherRecordByteForByte) {
  // The three records are 58, 43 and 36 bytes long, and each has a different form: a descriptor
  // without signature, a local extra field and a plain one. The first two lengths put B.TXT at 58
  // and C.TXT at 101.
  std::string first = Streamed("A.TXT", "aaa", false, true);
  std::string second = LocalHeader({"B.TXT", "bb", U16(0xCAFE) + U16(2) + "xy"});
  std::string third = LocalHeader({"C.TXT", "c"});
  std::uint32_t at2 = static_cast<std::uint32_t>(first.size()), at3 = at2 + static_cast<std::uint32_t>(second.size());
  std::string bytes = WithDirectory(
      first + second + third, {At({"C.TXT", 1}, at3), At({"A.TXT", 3}, 0), At({"B.TXT", 2, 7, 9, "", "remark"}, at2)},
      "kept comment");
  // The directory lists C, A, B, so the third flag removes B.TXT, the record in the middle of the
  // file. The remaining records fill 94 bytes, so C.TXT cannot keep its offset of 101 and its
  // central header has to be changed.
  Rewritten r = Rewrite(bytes + std::string(512, '\0'), {false, false, true});
  ASSERT_TRUE(r.ok) << r.error;
  ZipLayout after = Layout(r.bytes);
  ASSERT_TRUE(after.complete) << after.fault;
  ASSERT_EQ(after.entries.size(), 2u);
  EXPECT_EQ(after.Name(after.entries[0]), "C.TXT") << "the central order stays";
  EXPECT_EQ(after.Name(after.entries[1]), "A.TXT");
  std::map<std::string, std::string> before = Records(bytes);
  before.erase("B.TXT");
  EXPECT_EQ(Records(r.bytes), before);
  // The substring runs to the end of the file, so equality also proves that nothing follows the
  // comment.
  EXPECT_EQ(r.bytes.substr(after.CommentOffset()), "kept comment") << "the padding goes";
  EXPECT_FALSE(after.zip64);
}

TEST(RewriteWithout, ZIP64OffsetsAreWrittenInTheirField) {
  // The first entry's offset lies in its ZIP64 field; the entry in front of
  // it goes, so the offset moves down.
  std::string first = LocalHeader({"A.TXT", "aaa"});
  std::string second = LocalHeader({"B.TXT", "bb"});
  // The field holds eight bytes, the offset alone: only values whose 32-bit field is the marker
  // are put there, and the sizes are written normally. The offset is 38, the length of A's record.
  CentralFields b{"B.TXT", 2, 0, 0, U16(0x0001) + U16(8) + U64(first.size())};
  std::string central = CentralHeader(At({"A.TXT", 3}, 0));
  std::string bHeader = CentralHeader(b);
  // The local offset is the last four bytes of the 46-byte fixed part of a central header. It is
  // overwritten in the finished header, which is why the directory is put together by hand here.
  bHeader.replace(42, 4, U32(kMarker));
  central += bHeader;
  std::string locals = first + second;
  std::string bytes =
      locals + central +
      EndRecord(2, static_cast<std::uint32_t>(central.size()), static_cast<std::uint32_t>(locals.size()));
  ASSERT_TRUE(Layout(bytes).complete) << Layout(bytes).fault;
  Rewritten r = Rewrite(bytes, {true, false});
  ASSERT_TRUE(r.ok) << r.error;
  ZipLayout after = Layout(r.bytes);
  ASSERT_TRUE(after.complete) << after.fault;
  ASSERT_EQ(after.entries.size(), 1u);
  // The new value has to be found through the ZIP64 field. Were the old 38 left there, the layout
  // would not be complete.
  EXPECT_EQ(after.entries[0].localOffset, 0u);
}

TEST(RewriteWithout, MoreThan65535EntriesGetZip64EndRecords) {
  ZipBuilder zip;
  // A name has at most six characters, so an entry needs up to 36 bytes as a record and 52 as a
  // central header, 88 in all. The estimate of 90 avoids repeated copying while the string grows.
  zip.bytes.reserve(70000 * 90);
  for (int i = 0; i < 70000; ++i) zip.Add("F" + std::to_string(i), "");
  std::uint32_t at = zip.CentralDirectory();
  std::uint64_t size = zip.bytes.size() - at;
  std::uint64_t end64 = zip.bytes.size();
  // Only the two counts are markers, as 70000 does not fit in 16 bits. The size and offset of the
  // directory do fit in their fields and are given directly.
  zip.bytes += Zip64EndRecord(70000, size, at) + Zip64Locator(end64) + "PK\x05\x06" + U16(0) + U16(0) + U16(0xFFFF) +
               U16(0xFFFF) + U32(static_cast<std::uint32_t>(size)) + U32(at) + U16(0);
  ZipLayout layout = Layout(zip.bytes);
  ASSERT_TRUE(layout.complete) << layout.fault;
  ASSERT_EQ(layout.entries.size(), 70000u);
  std::vector<bool> removed(70000, false);
  // The second entry and the very last one go. That leaves 69998, still above 65535, so the result
  // needs ZIP64 records as well; with F1 gone, F2 moves up to index 1.
  removed[1] = removed[69999] = true;
  Rewritten r = Rewrite(zip.bytes, removed);
  ASSERT_TRUE(r.ok) << r.error;
  ZipLayout after = Layout(r.bytes);
  ASSERT_TRUE(after.complete) << after.fault;
  EXPECT_TRUE(after.zip64);
  EXPECT_EQ(after.entries.size(), 69998u);
  EXPECT_EQ(after.Name(after.entries[1]), "F2");
}

TEST(RewriteWithout, ADirectoryEndingAsALocatorGetsRealZip64Records) {
  // A's central header ends in a comment that begins with the ZIP64
  // locator's signature, 20 bytes before its end. While B's header follows
  // it, that is nothing; once B goes, those 20 bytes lie right before the end
  // record, where a reader looks for a locator.
  std::string a = LocalHeader({"A.TXT", "aaa"});
  std::string b = LocalHeader({"B.TXT", "bb"});
  // 4 + 16 = 20 bytes, exactly the length of a locator. Read as one, the z bytes would give a
  // meaningless offset.
  const std::string lookalike = "PK\x06\x07" + std::string(16, 'z');
  std::string bytes = WithDirectory(
      a + b, {At({"A.TXT", 3, 0, 0, "", lookalike}, 0), At({"B.TXT", 2}, static_cast<std::uint32_t>(a.size()))},
      "the comment");
  ASSERT_TRUE(Layout(bytes).complete) << Layout(bytes).fault;
  ASSERT_FALSE(Layout(bytes).zip64);
  Rewritten r = Rewrite(bytes, {false, true});
  ASSERT_TRUE(r.ok) << r.error;
  ZipLayout after = Layout(r.bytes);
  ASSERT_TRUE(after.complete) << after.fault;
  // One entry would never need ZIP64 by its count or size. The real locator is there so that a
  // reader looking at the 20 bytes before the end record finds it and not the comment.
  EXPECT_TRUE(after.zip64) << "a real locator stands before the end record";
  ASSERT_EQ(after.entries.size(), 1u);
  EXPECT_EQ(after.Name(after.entries[0]), "A.TXT");
  EXPECT_EQ(Records(r.bytes).at("A.TXT"), a);
  EXPECT_EQ(r.bytes.substr(after.CommentOffset()), "the comment");
  // Removed the other way, the look-alike is followed by B's header and no
  // ZIP64 record is needed.
  Rewritten other = Rewrite(bytes, {true, false});
  ASSERT_TRUE(other.ok) << other.error;
  ZipLayout kept = Layout(other.bytes);
  ASSERT_TRUE(kept.complete) << kept.fault;
  EXPECT_FALSE(kept.zip64);
}

TEST(RewriteWithout, AnIncompleteLayoutIsNeverRewritten) {
  // The single byte behind the end record is enough to make the layout incomplete, although both
  // entries could be read.
  std::string bytes = ZipBuilder().Add("A.TXT", "a").Add("B.TXT", "b").Finish() + "x";
  Rewritten r = Rewrite(bytes, {true, false});
  EXPECT_FALSE(r.ok);
  // The refusal has to come before the first write, so that the sink is left empty.
  EXPECT_EQ(r.bytes, "");
}

// ---- the identity that korvan hands to the archiver

TEST(FileIdentity, FormatsAndParsesOneValue) {
  FileIdentity id{2049, 1234567, 4096, 1700000000, 123456789};
  EXPECT_EQ(FormatFileIdentity(id), "2049:1234567:4096:1700000000.123456789");
  EXPECT_EQ(ParseFileIdentity(FormatFileIdentity(id)), id);
  // The fourth number may be negative and must survive the round trip, while a sign on the first
  // one is refused below.
  FileIdentity old{1, 2, 3, -5, 0};
  EXPECT_EQ(ParseFileIdentity(FormatFileIdentity(old)), old);
  // Covers missing and empty parts, trailing characters, signs and letters. Two cases lie just
  // past a limit: the part after the point must stay below 1000000000, and 18446744073709551616 is
  // 2^64, one more than 64 bits can hold.
  for (const char* bad : {"", "1:2:3:4", "1:2:3:4.", "1:2:3:4.5:6", "1:2:3:4.1000000000", "a:2:3:4.5", "1:2:3:4.5 ",
                          "-1:2:3:4.5", "+1:2:3:4.5", "1::3:4.5", "18446744073709551616:2:3:4.5"}) {
    EXPECT_FALSE(ParseFileIdentity(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace korvan
