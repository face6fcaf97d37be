/*
 * Reads the raw DOS times of a zip archive's entries and puts such times back into another
 * archive, in place. Both public functions go through ReadRecords, which finds the central
 * directory by its end record and walks its records, noting where each one and its local header
 * lie. ReadEntryTimes hands out just the names and times; RestoreEntryTimes uses the noted offsets
 * to overwrite four bytes in each of the two headers. Entries are paired by position, so a list
 * taken from an old archive must first lose the entries that the new one lacks.
 */
#include "tools/pkzip_times.h"

#include <algorithm>
#include <cstring>

#include "archive/zip_format.h"
#include "tools/pkzip_file.h"

namespace pkzip {
namespace {

using korvan::zip::kCentralHeaderBytes;
using korvan::zip::kCentralHeaderSignature;
using korvan::zip::kEndRecordBytes;
using korvan::zip::kEndRecordSignature;
using korvan::zip::kLocalHeaderBytes;
using korvan::zip::kLocalHeaderSignature;
using korvan::zip::kLongestComment;
using korvan::zip::kZip64EndRecordBytes;
using korvan::zip::kZip64EndRecordSignature;
using korvan::zip::kZip64ExtraId;
using korvan::zip::kZip64LocatorBytes;
using korvan::zip::kZip64LocatorSignature;
using korvan::zip::kZip64Marker;
using korvan::zip::U16;
using korvan::zip::U32;
using korvan::zip::U64;

// Where the time and the date of an entry lie in its headers.
constexpr std::size_t kCentralTimeAt = 12;
constexpr std::size_t kLocalTimeAt = 10;

// Filled from the 16-bit and 32-bit fields of the end record first, then overwritten from the
// zip64 end record when there is one.
struct CentralDirectory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t count = 0;
};

// A central directory record as read here.
struct Record {
  EntryTime entry;
  std::uint64_t at = 0;           // the record's offset in the file
  std::uint64_t localHeader = 0;  // the entry's local header offset
};

bool Read(int fd, std::uint64_t offset, void* data, std::size_t size, std::string& error) {
  if (int failure = ReadExactly(fd, offset, data, size); failure != 0) {
    error = std::string("cannot read the archive: ") + std::strerror(failure);
    return false;
  }
  return true;
}

// The zip64 end record that a locator just before the end record points to,
// if there is one; false only for a locator whose record cannot be read.
bool ReadEnd64(int fd, const unsigned char* locator, CentralDirectory& directory, bool& found, std::string& error) {
  found = false;
  // No locator is the ordinary case of an archive without zip64: found stays false and directory
  // keeps the values it came with.
  if (U32(locator) != kZip64LocatorSignature) return true;
  unsigned char record[kZip64EndRecordBytes];
  if (!Read(fd, U64(locator + 8), record, sizeof record, error)) return false;
  if (U32(record) != kZip64EndRecordSignature) {
    error = "the zip64 end record is missing";
    return false;
  }
  directory.count = U64(record + 32);
  directory.size = U64(record + 40);
  directory.offset = U64(record + 48);
  found = true;
  return true;
}

// The central directory that the last end record in the file describes.
bool FindCentralDirectory(int fd, std::uint64_t fileSize, CentralDirectory& directory, std::string& error) {
  // The end record is followed by a comment of variable length, so its place is not known
  // beforehand. The tail read here is long enough for the longest comment, the end record and a
  // zip64 locator before it, or is the whole file if that is shorter.
  std::size_t tailSize = static_cast<std::size_t>(
      std::min<std::uint64_t>(fileSize, kZip64LocatorBytes + kEndRecordBytes + kLongestComment));
  std::vector<unsigned char> tail(tailSize);
  std::uint64_t tailStart = fileSize - tailSize;
  if (!Read(fd, tailStart, tail.data(), tailSize, error)) return false;
  // Runs backwards from the last place where an end record fits. The start is one too high because
  // at-- lowers it before the body runs: with a tail of 100 bytes and a record of 22, it starts at
  // 79 and first looks at 78. A tail shorter than the record skips the loop and ends in the error
  // below.
  for (std::size_t at = tailSize >= kEndRecordBytes ? tailSize - kEndRecordBytes + 1 : 0; at-- > 0;) {
    const unsigned char* end = tail.data() + at;
    // The signature may also turn up by chance inside a comment, so a match counts only if the
    // comment length it gives still fits in the tail. Bytes left over after the comment are
    // accepted.
    if (U32(end) != kEndRecordSignature || at + kEndRecordBytes + U16(end + 20) > tailSize) continue;
    directory.count = U16(end + 10);
    directory.size = U32(end + 12);
    directory.offset = U32(end + 16);
    std::uint64_t endAt = tailStart + at;
    if (at >= kZip64LocatorBytes) {
      bool found = false;
      if (!ReadEnd64(fd, end - kZip64LocatorBytes, directory, found, error)) return false;
      if (found) endAt -= kZip64LocatorBytes + kZip64EndRecordBytes;
    }
    // Testing the offset first keeps the subtraction from wrapping, and a sum of offset and size,
    // which might overflow 64 bits, is not needed. With endAt 1000 and offset 900, a size of 200
    // is refused because only 100 bytes remain.
    if (directory.offset > endAt || directory.size > endAt - directory.offset) {
      error = "the central directory does not lie before its end record";
      return false;
    }
    return true;
  }
  error = "no end record of the central directory";
  return false;
}

// The local header offset of a record, from its zip64 field when the record
// holds 0xffffffff instead.
std::uint64_t LocalHeaderOffset(const unsigned char* record, const unsigned char* extra, std::size_t extraSize) {
  std::uint64_t offset = U32(record + 42);
  if (offset != kZip64Marker) return offset;
  for (std::size_t at = 0; at + 4 <= extraSize;) {
    std::uint16_t id = U16(extra + at);
    std::size_t size = U16(extra + at + 2);
    if (at + 4 + size > extraSize) break;
    if (id == kZip64ExtraId) {
      // The sizes come first, each only when its own field is full.
      std::size_t skip = (U32(record + 24) == kZip64Marker ? 8 : 0) + (U32(record + 20) == kZip64Marker ? 8 : 0);
      // With both size fields full, skip is 16 and the offset is taken from bytes 16 to 23 of the
      // field, which must then hold at least 24. With neither full, it is the first 8 bytes.
      if (skip + 8 <= size) return U64(extra + at + 4 + skip);
      break;
    }
    at += 4 + size;
  }
  // Without a usable zip64 field the 0xffffffff itself is returned.
  return offset;
}

bool ReadRecords(int fd, std::uint64_t fileSize, std::vector<Record>& records, std::string& error) {
  CentralDirectory directory;
  if (!FindCentralDirectory(fd, fileSize, directory, error)) return false;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(directory.size));
  if (!Read(fd, directory.offset, bytes.data(), bytes.size(), error)) return false;
  records.clear();
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < directory.count; ++i) {
    const unsigned char* p = bytes.data() + at;
    // at does not pass bytes.size(), because each record's length is checked before at moves on,
    // so this subtraction cannot wrap. The fixed part must be there before its length fields are
    // read.
    if (bytes.size() - at < kCentralHeaderBytes || U32(p) != kCentralHeaderSignature) {
      error = "the central directory holds fewer records than its end record says";
      return false;
    }
    std::size_t nameSize = U16(p + 28);
    std::size_t extraSize = U16(p + 30);
    // The fixed header, name, extra field and comment together lead to the next record; the
    // comment's length counts although its text is not used.
    std::size_t length = kCentralHeaderBytes + nameSize + extraSize + U16(p + 32);
    if (bytes.size() - at < length) {
      error = "a central directory record runs past the directory";
      return false;
    }
    Record record;
    record.entry.name.assign(reinterpret_cast<const char*>(p + kCentralHeaderBytes), nameSize);
    record.entry.time = U16(p + kCentralTimeAt);
    record.entry.date = U16(p + kCentralTimeAt + 2);
    // Kept as an offset in the file, not in bytes, so that RestoreEntryTimes can write straight to
    // it.
    record.at = directory.offset + at;
    record.localHeader = LocalHeaderOffset(p, p + kCentralHeaderBytes + nameSize, extraSize);
    records.push_back(std::move(record));
    at += length;
  }
  return true;
}

// Zip fields are little-endian and the date follows the time directly in both kinds of header, so
// one four-byte write serves for either. A date of 0x5A21 is stored as 0x21, 0x5A.
bool Write(int fd, std::uint64_t offset, const EntryTime& entry, std::string& error) {
  const unsigned char bytes[4] = {
      static_cast<unsigned char>(entry.time), static_cast<unsigned char>(entry.time >> 8),
      static_cast<unsigned char>(entry.date), static_cast<unsigned char>(entry.date >> 8)};
  if (int failure = WriteExactly(fd, offset, bytes, sizeof bytes); failure != 0) {
    error = std::string("cannot write the archive: ") + std::strerror(failure);
    return false;
  }
  return true;
}

}  // namespace

// entries is replaced only after the whole directory has been read; on failure it keeps what it
// held.
bool ReadEntryTimes(int fd, std::uint64_t size, std::vector<EntryTime>& entries, std::string& error) {
  std::vector<Record> records;
  if (!ReadRecords(fd, size, records, error)) return false;
  entries.clear();
  for (Record& record : records) entries.push_back(std::move(record.entry));
  return true;
}

// Needs fd open for both reading and writing. Headers are changed as the loop goes, so a failure
// at a later entry leaves earlier ones already rewritten, and the caller must not take the archive
// as finished after false.
bool RestoreEntryTimes(int fd, std::uint64_t size, const std::vector<EntryTime>& kept, std::string& error) {
  std::vector<Record> records;
  if (!ReadRecords(fd, size, records, error)) {
    error = "the new archive cannot be read back: " + error;
    return false;
  }
  if (records.size() != kept.size()) {
    error = "the new archive does not hold the entries kept";
    return false;
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const Record& record = records[i];
    if (record.entry.name != kept[i].name) {
      error = "the new archive does not hold the entries kept in their order";
      return false;
    }
    // The central record alone decides whether there is anything to restore; on a match the local
    // header is neither read nor written.
    if (record.entry.time == kept[i].time && record.entry.date == kept[i].date) continue;
    unsigned char local[kLocalHeaderBytes];
    if (!Read(fd, record.localHeader, local, sizeof local, error)) return false;
    // Confirms that the offset leads to a local header with a name of the same length before four
    // bytes there are overwritten, since a wrong offset would damage entry data.
    if (U32(local) != kLocalHeaderSignature || U16(local + 26) != record.entry.name.size()) {
      error = "the new archive lacks the local header of a kept entry";
      return false;
    }
    if (!Write(fd, record.at + kCentralTimeAt, kept[i], error) ||
        !Write(fd, record.localHeader + kLocalTimeAt, kept[i], error)) {
      return false;
    }
  }
  return true;
}

}  // namespace pkzip
