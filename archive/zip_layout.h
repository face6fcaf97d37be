// An archive's whole structure, read from its end: the end record (and the
// ZIP64 end record and locator, where there are any), the central directory,
// and each entry's local header, data and data descriptor. The archiver
// reads archives through this alone, and korvan checks its own table
// against it, so that both act on the same entries.
//
// A layout is complete only when it accounts for every byte of the file:
//   - the local records (header, data, descriptor) lie one after the other
//     from offset 0 (or, where the options allow it, from the end of one
//     gap at the start), in offset order, with no gap and no overlap;
//   - the central directory follows them directly, and each of its headers
//     agrees with its local header in name, sizes, CRC and offset;
//   - one end record follows the central directory (after the ZIP64 records
//     where there are any), and its comment ends at the end of the file,
//     but for zero bytes of block padding;
//   - the last end-record signature within the file's final 65,557 bytes is
//     that same record.
// A file that is one end record alone is a complete, empty archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "archive/byte_source.h"

namespace korvan {

// One entry, as compact as the largest archives need: its names' bytes live
// in the layout's arena.
struct LayoutEntry {
  std::uint64_t localOffset = 0;  // its local header's position in the file
  // The end of its local record, descriptor included. Until that record is
  // checked (so in an entry that a visitor sees, and in those of an
  // incomplete layout whose records were not reached), the compressed size
  // that the central header gives, ZIP64 field included: the record's end is
  // worked out from it, and the one field holds both.
  std::uint64_t localEnd = 0;
  std::uint64_t uncompressedSize = 0;
  std::uint64_t centralOffset = 0;  // its central header's position in the file
  std::uint64_t nameAt = 0;         // its name's first byte in the arena
  std::uint32_t crc = 0;
  std::uint16_t nameLength = 0;
  std::uint16_t extraLength = 0;  // the central extra field, right behind the name
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  std::uint16_t flags = 0;
  // The system that made the entry: the high byte of "version made by" (0
  // FAT, 3 Unix, 6 HPFS, 11 NTFS, 14 VFAT, ...). Its names are written as
  // that system writes them.
  std::uint8_t madeBy = 0;
  // Made on Unix: the file type of the mode in the external attributes
  // (its bits 12 to 15; 10 for a symbolic link, whose target is the data).
  std::uint8_t unixType = 0;
};
static_assert(sizeof(LayoutEntry) <= 56, "a million entries must fit well within 64 bytes each beyond their names");

// Sees each central header as it is read, with its whole name, in central
// directory order. A reading that has to start over (see keepEntries) sees
// the entries again from index 0.
class LayoutVisitor {
 public:
  virtual void Entry(std::uint64_t index, const LayoutEntry& entry, std::string_view name) = 0;

 protected:
  ~LayoutVisitor() = default;
};

struct LayoutOptions {
  // Bytes in front of the first local header (a self-extractor's stub) are
  // the one gap allowed. When the end record's offsets count from the
  // archive behind them, they are shifted by the prefix; when they are
  // already absolute, the gap lies before the first local header all the
  // same. Off for the DOS view, where an archive must begin with a local
  // header.
  bool allowPrefix = false;
  // Where each entry goes as it is read; nothing when null.
  LayoutVisitor* visitor = nullptr;
  // Off: entries and names are not kept, and each local record is checked
  // as soon as the central header behind it is read, so that the reading
  // holds one entry at a time. That needs the central headers in the order
  // of their local records; when they are not, the reading starts over
  // keeping every entry, and gives them in entries all the same.
  bool keepEntries = true;
};

struct ZipLayout {
  // The entries in central directory order; when the layout is incomplete,
  // those read before the fault.
  std::vector<LayoutEntry> entries;
  std::vector<char> names;  // the arena of every entry's raw name
  // How many central headers were read: the size of entries, where they
  // are kept.
  std::uint64_t entryCount = 0;

  std::uint64_t fileSize = 0;
  std::uint64_t centralStart = 0;  // the central directory's position in the file
  std::uint64_t centralEnd = 0;    // where it ends: the ZIP64 end record, or the end record
  bool zip64 = false;              // there is a ZIP64 end record and locator
  std::uint64_t endRecordOffset = 0;
  std::uint16_t commentLength = 0;  // the archive comment, right behind the end record
  // The central directory's actual position minus the offset that the end
  // record gives: 0 for an archive that begins at offset 0. An archive with
  // a prefix is never rewritten.
  std::uint64_t prefix = 0;
  // Where the archive proper begins, the end of the one gap allowed at the
  // start: the first local record, or the central directory when there is
  // no entry. Never below the prefix; 0 without a gap.
  std::uint64_t archiveStart = 0;

  bool complete = false;
  bool readFailed = false;      // the source refused a read: the layout says nothing
  const char* fault = nullptr;  // why the layout is not complete

  std::string_view Name(const LayoutEntry& e) const { return {names.data() + e.nameAt, e.nameLength}; }
  // The length of entry i's central header, with its name, extra field and comment.
  std::uint64_t CentralLength(std::size_t i) const {
    return (i + 1 < entries.size() ? entries[i + 1].centralOffset : centralEnd) - entries[i].centralOffset;
  }
  std::uint64_t CommentOffset() const { return endRecordOffset + 22; }
  // Complete, with these many entries in a central directory at this
  // position: the table that another reader loaded is this one.
  bool Accounts(std::uint64_t entryCount, std::uint64_t central) const {
    return complete && entries.size() == entryCount && centralStart == central;
  }
  bool EmptyAndComplete() const { return complete && entries.empty(); }
  // An archive that a raw copy may rewrite, or that may be deleted whole:
  // complete, with no byte in front of it.
  bool Rewritable() const { return complete && prefix == 0 && archiveStart == 0; }
};

ZipLayout ReadZipLayout(ByteSource& source, LayoutOptions options = {});

// Checks one entry's local record on its own, as a complete layout checks
// each: a local header where the central header says (entry.localOffset),
// with the same name, whose CRC and sizes agree with the central header's
// (or, for a record with a data descriptor, a descriptor that does), and
// data that end before the central directory at centralStart. entry holds
// the central header's values, its compressed size in localEnd. False too
// when the source refuses a read.
bool LocalRecordAgrees(ByteSource& source, std::uint64_t centralStart, const LayoutEntry& entry, std::string_view name);

}  // namespace korvan
