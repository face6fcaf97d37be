// The times an entry records besides its DOS date and time: a table of
// extra fields (extended timestamp, NTFS, Info-ZIP Unix, and fields whose
// lengths do not hold), then the reader that takes them from the central
// and the local header of a real layout.
#include "archive/entry_times.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/memory_bytes.h"
#include "archive/zip_layout.h"
#include "zip_fixtures.h"

namespace korvan {
namespace {

using testing::CentralFields;
using testing::EndRecord;
using testing::LocalFields;
using testing::LocalHeader;
using testing::U16;
using testing::U32;
using testing::U64;

constexpr std::int64_t kWhen = 1654589350;  // 2022-06-07 08:09:10 UTC
// The same second in 100 ns ticks since 1601-01-01, with a part of a second.
constexpr std::uint64_t kNtfsTicks = (kWhen + 11644473600ULL) * 10000000ULL + 1234567;

std::string Field(std::uint16_t id, const std::string& data) {
  return U16(id) + U16(static_cast<std::uint16_t>(data.size())) + data;
}
// The extended timestamp: flags, then the times the flags name.
std::string Extended(std::uint8_t flags, std::int64_t modified) {
  return Field(0x5455, std::string(1, static_cast<char>(flags)) + U32(static_cast<std::uint32_t>(modified)));
}
// NTFS: 4 reserved bytes, then tag 1 of 24 bytes: modified, accessed, created.
std::string Ntfs(std::uint64_t modified) {
  return Field(0x000A, U32(0) + U16(1) + U16(24) + U64(modified) + U64(0) + U64(0));
}
// Info-ZIP Unix: accessed, then modified, then (optionally) owner and group.
std::string Unix(std::int64_t modified) { return Field(0x5855, U32(0) + U32(static_cast<std::uint32_t>(modified))); }

std::vector<std::int64_t> TimesOf(const std::string& extra) {
  EntryTimes times;
  AddExtraFieldTimes(reinterpret_cast<const std::uint8_t*>(extra.data()), extra.size(), times);
  return {times.seconds, times.seconds + times.count};
}

TEST(ExtraFieldTimes, EachKindOfFieldAndItsMalformedLengths) {
  struct Case {
    const char* what;
    std::string extra;
    std::vector<std::int64_t> times;
  };
  const std::vector<Case> cases = {
      {"no extra field", "", {}},
      {"extended timestamp", Extended(1, kWhen), {kWhen}},
      {"extended timestamp with access and creation flagged too", Extended(7, kWhen), {kWhen}},
      {"extended timestamp without the modification flag", Extended(6, kWhen), {}},
      {"extended timestamp of a time before 1970", Extended(1, 0xFFFFFFFF), {-1}},
      {"extended timestamp too short for its time", Field(0x5455, "\x01" + U16(0)), {}},
      {"NTFS, whole seconds truncated", Ntfs(kNtfsTicks), {kWhen}},
      {"NTFS with another tag before the times",
       Field(0x000A, U32(0) + U16(2) + U16(2) + "xx" + U16(1) + U16(24) + U64(kNtfsTicks) + U64(0) + U64(0)),
       {kWhen}},
      {"NTFS whose tag runs past the field", Field(0x000A, U32(0) + U16(1) + U16(24) + U64(kNtfsTicks)), {}},
      {"NTFS whose times are too short", Field(0x000A, U32(0) + U16(1) + U16(4) + U32(0)), {}},
      {"NTFS of reserved bytes alone", Field(0x000A, U32(0)), {}},
      {"Info-ZIP Unix", Unix(kWhen), {kWhen}},
      {"Info-ZIP Unix with owner and group",
       Field(0x5855, U32(0) + U32(static_cast<std::uint32_t>(kWhen)) + U16(1000) + U16(1000)),
       {kWhen}},
      {"Info-ZIP Unix too short for its modification time", Field(0x5855, U32(0) + U16(0)), {}},
      {"an unknown field is passed over", Field(0x7875, "\x01\x04" + U32(1000)) + Unix(kWhen), {kWhen}},
      {"the same time in two fields counts once", Extended(1, kWhen) + Ntfs(kNtfsTicks) + Unix(kWhen), {kWhen}},
      {"different times each count", Extended(1, kWhen) + Unix(kWhen + 2), {kWhen, kWhen + 2}},
      {"at most four times are kept",
       Extended(1, 1) + Unix(2) + Extended(1, 3) + Unix(4) + Extended(1, 5),
       {1, 2, 3, 4}},
      {"a field whose length runs past the extra ends the walk",
       Unix(kWhen) + U16(0x5455) + U16(9) + "\x01" + U32(7),
       {kWhen}},
      {"a header cut short ends the walk", Unix(kWhen) + U16(0x5455) + "\x05", {kWhen}},
      {"a field of length 0 is passed over", Field(0x5455, "") + Unix(kWhen), {kWhen}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TimesOf(c.extra), c.times);
  }
}

TEST(ExtraFieldTimes, AFieldIsReadOnlyWithinTheLengthGiven) {
  // The bytes after the given length hold a time that must not be seen.
  const std::string extra = Unix(kWhen) + Extended(1, kWhen + 10);
  EntryTimes times;
  AddExtraFieldTimes(reinterpret_cast<const std::uint8_t*>(extra.data()), extra.size() - 1, times);
  ASSERT_EQ(times.count, 1u);
  EXPECT_EQ(times.seconds[0], kWhen);
}

// An archive of one entry whose central and local headers carry extra
// fields of their own.
std::string OneEntry(const std::string& centralExtra, const std::string& localExtra, std::uint16_t localExtraLength) {
  LocalFields local("A.TXT", "abc", localExtra);
  std::string bytes = LocalHeader(local);
  // The local extra length as given, which may claim more than is there.
  bytes.replace(28, 2, U16(localExtraLength));
  const std::uint32_t at = static_cast<std::uint32_t>(bytes.size());
  CentralFields central("A.TXT", 3, 0x5A21, 0x6B3C, centralExtra);
  bytes += testing::CentralHeader(central);
  bytes += EndRecord(1, static_cast<std::uint32_t>(bytes.size() - at), at);
  return bytes;
}

TEST(EntryTimeReader, TakesTheTimesOfBothHeaders) {
  struct Case {
    const char* what;
    std::string central;
    std::string local;
    int localLengthChange;
    std::vector<std::int64_t> times;
  };
  const std::vector<Case> cases = {
      {"none", "", "", 0, {}},
      {"the central header's", Extended(1, kWhen), "", 0, {kWhen}},
      {"the local header's", "", Unix(kWhen), 0, {kWhen}},
      {"both, the central first", Extended(1, kWhen), Ntfs(kNtfsTicks - 20000000), 0, {kWhen, kWhen - 2}},
      {"the same in both, once", Extended(1, kWhen), Extended(1, kWhen), 0, {kWhen}},
      // The local length claims more than the file holds: that field adds
      // nothing, the central one still counts.
      {"a local extra past the file's end", Extended(1, kWhen), Unix(kWhen + 4), 4000, {kWhen}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes =
        OneEntry(c.central, c.local, static_cast<std::uint16_t>(c.local.size() + c.localLengthChange));
    MemoryByteSource source(bytes);
    const ZipLayout layout = ReadZipLayout(source);
    ASSERT_EQ(layout.entries.size(), 1u);
    EntryTimeReader reader(source);
    const EntryTimes times = reader.Read(layout.entries[0]);
    EXPECT_EQ(std::vector<std::int64_t>(times.seconds, times.seconds + times.count), c.times);
  }
}

// Entries taken in the archive's order: each is read through the same two
// windows, and each gets its own times.
TEST(EntryTimeReader, ManyEntriesEachGetTheirOwnTimes) {
  std::string bytes;
  std::vector<testing::CentralFields> central;
  for (std::uint32_t i = 0; i < 300; ++i) {
    const std::string name = "F" + std::to_string(i) + ".TXT";
    LocalFields local(name, "x", Unix(kWhen + 2 * i));
    central.emplace_back(name, 1, 0x5A21, 0x6B3C, Extended(1, kWhen + 2 * i + 1));
    central.back().localOffset = static_cast<std::uint32_t>(bytes.size());
    bytes += LocalHeader(local);
  }
  const std::uint32_t at = static_cast<std::uint32_t>(bytes.size());
  for (const CentralFields& c : central) bytes += testing::CentralHeader(c);
  bytes += EndRecord(300, static_cast<std::uint32_t>(bytes.size() - at), at);
  MemoryByteSource source(bytes);
  const ZipLayout layout = ReadZipLayout(source);
  ASSERT_EQ(layout.entries.size(), 300u);
  EntryTimeReader reader(source);
  for (std::uint32_t i = 0; i < 300; ++i) {
    const EntryTimes times = reader.Read(layout.entries[i]);
    ASSERT_EQ(times.count, 2u) << i;
    EXPECT_EQ(times.seconds[0], kWhen + 2 * i + 1) << i;
    EXPECT_EQ(times.seconds[1], kWhen + 2 * i) << i;
  }
}

}  // namespace
}  // namespace korvan
