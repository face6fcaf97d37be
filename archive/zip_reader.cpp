#include "archive/zip_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/dos_byte_source.h"
#include "archive/zip_format.h"
#include "archive/zip_layout.h"

namespace korvan {

void OpenArchive(Platform& platform, Report& report, std::string_view path, FileHandle& archiveFile) {
  // The whole path: one cut to fewer characters names another file.
  FullPathText archivePath(path);
  DosFiles& files = platform.files;

  std::uint16_t attributes = 0;
  if (files.GetAttributes(archivePath, attributes) != dos_error::kNone) attributes = 0;
  if (attributes & attribute::kDirectory) {
    FatalError(report, "Error -- input file ", archivePath, " does not exist in current directory");
  }

  FileHandle handle = kNoFile;
  if (files.Open(archivePath, handle) != dos_error::kNone) {
    FatalError(report, "Error -- cannot open input file ", archivePath, {});
  }
  archiveFile = handle;
}

namespace {

// The outcome of one step of the walk.
enum class ZipReadStatus {
  kContinue,            // the record at position was consumed; position moved past it
  kCentralHeaderFound,  // a central directory header stands at position
  kEndRecordFound,      // an end-of-central-directory record stands at position
  kFailed,              // a short block, no local header at the start, a name cut short, or an unexpected record
};

// The state of one ReadZipDirectory call, shared by its steps.
struct ZipReader {
  ZipReader(Platform& p, FileHandle f) : platform(p), archive(f) {}

  Platform& platform;
  FileHandle archive;
  std::uint32_t position = 0;
  ZipReadStatus status = ZipReadStatus::kContinue;
  std::array<std::uint8_t, 46> header{};  // the last block read; a local header fills its first 30
  std::size_t headerBytes = 0;            // how many bytes of that block arrived
  WorkText name;                          // the file name of the last central header read

  // The next record would lie beyond the 4 GiB that a 32-bit position
  // reaches: the walk ends there rather than wrap and read earlier records.
  bool beyondReach = false;
  // The uncompressed size of the last central header read, taken from its
  // ZIP64 extra field when the header holds 0xFFFFFFFF; kUnknownSize when
  // that field does not give it.
  std::uint64_t uncompressedSize = 0;
  // The last central header read names a local record that agrees with it.
  bool localRecordAgrees = true;
  // Where the central directory that the walk found begins.
  std::uint32_t centralStart = 0;
  // The total entry count of the end record that ended the central walk,
  // when the block held it.
  std::optional<std::uint64_t> endRecordTotal;
  // The central directory that the end record names, searched for once, when
  // a local header gives no usable compressed size.
  bool endRecordSearched = false;
  std::optional<std::uint32_t> centralOffsetFromEnd;
  std::vector<std::uint8_t> work;  // the file's tail, or an extra field
};

constexpr std::uint64_t kUnknownSize = ~std::uint64_t{0};

// The walk over the local headers: true when it ended at a central header,
// whose offset position then holds.
bool FindCentralDirectory(ZipReader& reader);
// True when the record at position was a local header and position has
// moved past its entry.
bool SkipLocalHeader(ZipReader& reader);
// True when the central header at position and its name were read; position
// has moved to the next record.
bool ReadCentralEntry(ZipReader& reader);
// Appends one entry made from a central header, its name (at most 255 bytes
// of it) and its uncompressed size (kUnknownSize when not known).
void AddEntry(EntryTable& table, const std::array<std::uint8_t, 46>& header, std::string_view name,
              std::uint64_t uncompressedSize);

// The records' signatures, fixed sizes and field readers, by their own names.
using namespace zip;

constexpr std::size_t kNameBytes = 255;
// An end record and the longest comment it can carry.
constexpr std::uint32_t kEndSearchBytes = kEndRecordBytes + zip::kLongestComment;

constexpr std::uint64_t kReach = 0xFFFFFFFFu;  // the last offset a 32-bit position names
constexpr std::uint16_t kFlagDataDescriptor = 1u << 3;

bool HasSignature(const std::uint8_t* p, std::size_t available, std::uint32_t signature) {
  return available >= 4 && U32(p) == signature;
}

// Seeks and reads up to count bytes; gives how many arrived. A seek or read
// that DOS refuses stops the run.
std::size_t ReadAt(ZipReader& r, std::uint32_t offset, void* buffer, std::size_t count) {
  DosFiles& files = r.platform.files;
  CheckIo(r.platform, files.Seek(r.archive, offset));
  std::size_t delivered = 0;
  CheckIo(r.platform, files.Read(r.archive, buffer, count, delivered));
  return std::min(delivered, count);
}

std::size_t ReadNext(ZipReader& r, void* buffer, std::size_t count) {
  std::size_t delivered = 0;
  CheckIo(r.platform, r.platform.files.Read(r.archive, buffer, count, delivered));
  return std::min(delivered, count);
}

std::size_t ReadHeader(ZipReader& r, std::size_t count) {
  r.header.fill(0);
  r.headerBytes = ReadAt(r, r.position, r.header.data(), count);
  return r.headerBytes;
}

// Moves position by a record's length; a record that would end beyond 4 GiB
// leaves position where it is and marks the walk as out of reach.
void Advance(ZipReader& r, std::uint64_t length) {
  std::uint64_t next = std::uint64_t{r.position} + length;
  if (next > kReach) {
    r.beyondReach = true;
    return;
  }
  r.position = static_cast<std::uint32_t>(next);
}

bool HoldsCentralHeader(ZipReader& r, std::uint64_t offset) {
  if (offset > kReach - 4) return false;
  std::uint8_t sig[4];
  std::size_t got = ReadAt(r, static_cast<std::uint32_t>(offset), sig, sizeof sig);
  return HasSignature(sig, got, kCentralHeaderSignature);
}

// The size of the archive file, or nothing when it holds more than a 32-bit
// position reaches. A size the host cannot tell stops the run.
std::optional<std::uint32_t> FileEnd(ZipReader& r) {
  std::uint64_t size = 0;
  CheckIo(r.platform, r.platform.files.FileSize(r.archive, size));
  if (size > kReach) return std::nullopt;
  return static_cast<std::uint32_t>(size);
}

// The central-directory offset that an end record at offset names, followed
// through the ZIP64 locator when the record gives 0xFFFFFFFF.
std::optional<std::uint64_t> CentralOffsetOf(ZipReader& r, const std::uint8_t* record, std::uint32_t offset) {
  std::uint32_t central = U32(record + 16);
  if (central != kZip64Marker) return central;
  if (offset < kZip64LocatorBytes) return std::nullopt;
  std::uint8_t locator[kZip64LocatorBytes];
  std::size_t got = ReadAt(r, offset - kZip64LocatorBytes, locator, sizeof locator);
  if (got < sizeof locator || !HasSignature(locator, got, kZip64LocatorSignature)) return std::nullopt;
  std::uint64_t zip64End = U64(locator + 8);
  if (zip64End > kReach - kZip64EndRecordBytes) return std::nullopt;
  std::uint8_t end64[kZip64EndRecordBytes];
  got = ReadAt(r, static_cast<std::uint32_t>(zip64End), end64, sizeof end64);
  if (got < sizeof end64 || !HasSignature(end64, got, kZip64EndRecordSignature)) return std::nullopt;
  return U64(end64 + 48);
}

// Looks for the end record from the end of the file, within the last 65,557
// bytes, and takes the first one whose central-directory offset holds a
// central directory header. Searched once per archive.
std::optional<std::uint32_t> CentralOffsetFromEnd(ZipReader& r) {
  if (r.endRecordSearched) return r.centralOffsetFromEnd;
  r.endRecordSearched = true;

  std::optional<std::uint32_t> size = FileEnd(r);
  if (!size || *size < kEndRecordBytes) return std::nullopt;
  std::uint32_t tailStart = *size > kEndSearchBytes ? *size - kEndSearchBytes : 0;
  r.work.resize(*size - tailStart);
  std::size_t got = ReadAt(r, tailStart, r.work.data(), r.work.size());
  if (got < kEndRecordBytes) return std::nullopt;

  for (std::size_t i = got - kEndRecordBytes + 1; i-- > 0;) {
    const std::uint8_t* at = r.work.data() + i;
    if (!HasSignature(at, kEndRecordBytes, kEndRecordSignature)) continue;
    std::uint32_t offset = static_cast<std::uint32_t>(tailStart + i);
    std::optional<std::uint64_t> central = CentralOffsetOf(r, at, offset);
    if (central && HoldsCentralHeader(r, *central)) {
      r.centralOffsetFromEnd = static_cast<std::uint32_t>(*central);
      break;
    }
  }
  return r.centralOffsetFromEnd;
}

// The sizes and local header offset of a central header, each from its
// ZIP64 extra field when the header gives 0xFFFFFFFF.
struct CentralValues {
  std::uint64_t uncompressedSize = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t localOffset = 0;
};

// Those of the central header just read; kUnknownSize for each one that the
// extra field does not give.
CentralValues ReadCentralValues(ZipReader& r) {
  CentralValues v{U32(r.header.data() + 24), U32(r.header.data() + 20), U32(r.header.data() + 42)};
  if (v.uncompressedSize != kZip64Marker && v.compressedSize != kZip64Marker && v.localOffset != kZip64Marker) {
    return v;
  }
  std::uint16_t nameLength = U16(r.header.data() + 28);
  std::uint16_t extraLength = U16(r.header.data() + 30);
  std::uint64_t extraAt = std::uint64_t{r.position} + kCentralHeaderBytes + nameLength;
  std::size_t got = 0;
  if (extraLength != 0 && extraAt <= kReach) {
    r.work.resize(extraLength);
    got = ReadAt(r, static_cast<std::uint32_t>(extraAt), r.work.data(), extraLength);
  }
  // Blocks of an id word, a length word and that many bytes. The ZIP64 block
  // holds, in this order, each field whose header holds the marker.
  const std::uint8_t* block = nullptr;
  std::size_t blockLength = 0;
  std::size_t at = 0;
  while (at + 4 <= got) {
    std::uint16_t id = U16(r.work.data() + at);
    std::uint16_t length = U16(r.work.data() + at + 2);
    std::size_t data = at + 4;
    if (length > got - data) break;
    if (id == kZip64ExtraId) {
      block = r.work.data() + data;
      blockLength = length;
      break;
    }
    at = data + length;
  }
  std::size_t used = 0;
  for (std::uint64_t* field : {&v.uncompressedSize, &v.compressedSize, &v.localOffset}) {
    if (*field != kZip64Marker) continue;
    if (block == nullptr || blockLength - used < 8) {
      *field = kUnknownSize;
      continue;
    }
    *field = U64(block + used);
    used += 8;
  }
  return v;
}

// The local record that the central header just read names agrees with it,
// checked as a complete archive's records are.
bool CentralHeadersRecordAgrees(ZipReader& r, const CentralValues& v) {
  const std::uint8_t* h = r.header.data();
  if (v.compressedSize == kUnknownSize || v.localOffset == kUnknownSize) return false;
  const std::uint16_t nameLength = U16(h + 28);
  std::string name(nameLength, '\0');
  if (nameLength > 0 && ReadAt(r, static_cast<std::uint32_t>(std::uint64_t{r.position} + kCentralHeaderBytes),
                               name.data(), nameLength) < nameLength) {
    return false;
  }
  LayoutEntry e;
  e.flags = U16(h + 8);
  e.crc = U32(h + 16);
  e.localEnd = v.compressedSize;
  e.uncompressedSize = v.uncompressedSize;
  e.nameLength = nameLength;
  e.extraLength = U16(h + 30);
  e.localOffset = v.localOffset;
  DosByteSource source(r.platform.files, r.archive);
  const bool agrees = LocalRecordAgrees(source, r.centralStart, e, name);
  CheckIo(r.platform, source.error());
  return agrees;
}

// A line of a text, a path and a text.
void WriteLine(Report& report, std::string_view a, std::string_view path, std::string_view c = {}) {
  report.Write(a);
  report.WriteName(path);
  if (!c.empty()) report.Write(c);
  report.LineEnd();
}

bool FindCentralDirectory(ZipReader& r) {
  r.status = ZipReadStatus::kContinue;
  r.position = 0;
  r.beyondReach = false;
  while (SkipLocalHeader(r)) {
  }
  return r.status == ZipReadStatus::kCentralHeaderFound;
}

bool SkipLocalHeader(ZipReader& r) {
  r.status = ZipReadStatus::kContinue;
  std::size_t got = ReadHeader(r, kLocalHeaderBytes);
  const std::uint8_t* h = r.header.data();

  if (r.position == 0 && !HasSignature(h, got, kLocalHeaderSignature)) {
    r.status = ZipReadStatus::kFailed;  // an archive must begin with a local header
  } else if (got < kLocalHeaderBytes) {
    r.status = ZipReadStatus::kFailed;
  } else if (HasSignature(h, got, kLocalHeaderSignature)) {
    std::uint16_t flags = U16(h + 6);
    std::uint32_t compressedSize = U32(h + 18);
    if ((flags & kFlagDataDescriptor) || compressedSize == kZip64Marker) {
      // The header gives no size to step over the data by: the end record
      // names the central directory, which must lie behind this header.
      std::optional<std::uint32_t> central = CentralOffsetFromEnd(r);
      if (central && *central >= std::uint64_t{r.position} + kLocalHeaderBytes) {
        r.position = *central;
        r.status = ZipReadStatus::kCentralHeaderFound;
        return false;
      }
    }
    Advance(r, std::uint64_t{kLocalHeaderBytes} + compressedSize + U16(h + 26) + U16(h + 28));
    if (r.beyondReach) r.status = ZipReadStatus::kFailed;
  } else if (HasSignature(h, got, kCentralHeaderSignature)) {
    r.status = ZipReadStatus::kCentralHeaderFound;
  } else if (HasSignature(h, got, kEndRecordSignature)) {
    r.status = ZipReadStatus::kEndRecordFound;
  } else {
    r.status = ZipReadStatus::kFailed;
  }
  return r.status == ZipReadStatus::kContinue;
}

bool ReadCentralEntry(ZipReader& r) {
  r.status = ZipReadStatus::kContinue;
  r.endRecordTotal.reset();
  if (r.beyondReach) {
    r.status = ZipReadStatus::kFailed;
    return false;
  }
  std::size_t got = ReadHeader(r, kCentralHeaderBytes);
  const std::uint8_t* h = r.header.data();

  if (HasSignature(h, got, kEndRecordSignature)) {
    // Also in a short block: an archive without a comment ends in 22 bytes.
    r.status = ZipReadStatus::kEndRecordFound;
    if (got >= kEndRecordBytes) r.endRecordTotal = U16(h + 10);
  } else if (HasSignature(h, got, kZip64EndRecordSignature)) {
    r.status = ZipReadStatus::kEndRecordFound;
    if (got >= 40) r.endRecordTotal = U64(h + 32);
  } else if (got < kCentralHeaderBytes || !HasSignature(h, got, kCentralHeaderSignature)) {
    r.status = ZipReadStatus::kFailed;
  } else {
    std::uint16_t nameLength = U16(h + 28);
    std::size_t k = std::min<std::size_t>(nameLength, kNameBytes);
    char buffer[kNameBytes];
    if (k > 0 && ReadNext(r, buffer, k) < k) {
      r.status = ZipReadStatus::kFailed;  // the name runs past the end of the file
    } else {
      r.name = std::string_view(buffer, k);
      const CentralValues values = ReadCentralValues(r);
      r.uncompressedSize = values.uncompressedSize;
      r.localRecordAgrees = CentralHeadersRecordAgrees(r, values);
      Advance(r, std::uint64_t{kCentralHeaderBytes} + nameLength + U16(h + 30) + U16(h + 32));
    }
  }
  return r.status == ZipReadStatus::kContinue;
}

void AddEntry(EntryTable& table, std::string_view name, std::uint16_t nameLength, std::uint64_t uncompressedSize,
              std::uint16_t date, std::uint16_t time) {
  std::string_view base = EntryBaseName(name);

  ArchiveEntry& entry = table.slots[table.entryCount];
  ++table.entryCount;
  entry = ArchiveEntry{};
  entry.name = base;
  // A name of more than 255 bytes was read only in part: what stands after
  // its last "/" in that part is not the entry's name either.
  entry.nameCut = base.size() > NameText::kCapacity || nameLength > kNameBytes;
  entry.inDirectory = base.size() != name.size();
  if (uncompressedSize > kReach) {
    entry.uncompressedSize = kZip64Marker;
    entry.sizeOver32Bits = true;
  } else {
    entry.uncompressedSize = static_cast<std::uint32_t>(uncompressedSize);
  }
  entry.date = date;
  entry.time = time;
}

void AddEntry(EntryTable& table, const std::array<std::uint8_t, 46>& header, std::string_view name,
              std::uint64_t uncompressedSize) {
  AddEntry(table, name, U16(header.data() + 28), uncompressedSize, U16(header.data() + 14), U16(header.data() + 12));
}

// Loads the table from the entries of the archive's structure as they are
// read: the first 65,535 in central order, as the walk over the central
// directory loads them when the structure is complete.
class TableFiller final : public LayoutVisitor {
 public:
  explicit TableFiller(EntryTable& table) : table_(table) {}

  void Entry(std::uint64_t index, const LayoutEntry& e, std::string_view name) override {
    if (index == 0) table_.entryCount = 0;  // the reading started over
    if (index >= kEntryTableSlots) return;
    AddEntry(table_, name.substr(0, kNameBytes), e.nameLength, e.uncompressedSize, e.date, e.time);
  }

 private:
  EntryTable& table_;
};

}  // namespace

void ReadZipDirectory(Platform& platform, Report& report, EntryTable& table, std::string_view path,
                      FileHandle archiveFile) {
  WorkText archivePath(path);
  table.complete = false;
  table.archiveIdentified = platform.files.IdentifyOpen(archiveFile, table.archive) == dos_error::kNone;

  // The archive's structure, which the archiver reads too, read from its end
  // in one pass over the file. A read that DOS refuses stops the run, as any
  // other read of the reader.
  TableFiller filler(table);
  DosByteSource source(platform.files, archiveFile);
  const ZipLayout layout = ReadZipLayout(source, {.allowPrefix = false, .visitor = &filler, .keepEntries = false});
  CheckIo(platform, source.error());
  if (layout.complete && layout.entryCount > 0) {
    // Every byte accounted for, from a local header at offset 0 up to an
    // end record that names this central directory: the walk below would
    // load these very entries and find the table complete.
    if (layout.entryCount > kEntryTableSlots) {
      WriteLine(report, "Too many entries in ", archivePath, " -- only the first 65535 are compared");
      return;
    }
    table.complete = true;
    return;
  }

  // An archive that is not complete: the walk loads what it can find.
  table.entryCount = 0;
  ZipReader reader(platform, archiveFile);
  if (!FindCentralDirectory(reader)) {
    // A file that is one end record alone is an archive without entries.
    table.complete = reader.position == 0 &&
                     HasSignature(reader.header.data(), reader.headerBytes, kEndRecordSignature) && layout.complete &&
                     layout.entryCount == 0;

    if (!table.complete) WriteLine(report, "Failed to find central ZIP directory for ", archivePath);
    return;
  }
  const std::uint32_t centralStart = reader.position;
  reader.centralStart = centralStart;
  bool full = false;
  while (ReadCentralEntry(reader)) {
    if (table.entryCount == kEntryTableSlots) {
      WriteLine(report, "Too many entries in ", archivePath, " -- only the first 65535 are compared");
      full = true;
      break;
    }
    AddEntry(table, reader.header, reader.name, reader.uncompressedSize);
    // An entry whose own local record fails its checks is no proof of
    // anything on disk: its file is never deleted.
    table.slots[table.entryCount - 1].localRecordFailed = !reader.localRecordAgrees;
  }
  // Only a walk that reached an end record counting exactly the entries read
  // has seen the whole directory, and only when that directory is the one
  // the end record at the file's end names: an archive appended to after its
  // first directory, or two archives joined, hold more than the walk saw.
  // And only when the table accounts for every byte of the file, with the
  // very entries that the walk loaded: the archiver reads that structure.
  table.complete = !full && reader.status == ZipReadStatus::kEndRecordFound &&
                   reader.endRecordTotal == std::uint64_t{table.entryCount} &&
                   CentralOffsetFromEnd(reader) == centralStart && layout.complete &&
                   layout.entryCount == table.entryCount && layout.centralStart == centralStart;
}

}  // namespace korvan
