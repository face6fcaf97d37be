#include "archive/zip_layout.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "archive/zip_format.h"

namespace korvan {

namespace {

// The records' signatures, fixed sizes and field readers, by their own names.
using namespace zip;

constexpr std::uint64_t kEndSearchBytes = kEndRecordBytes + zip::kLongestComment;
constexpr std::uint32_t kDescriptorSignature = 0x08074B50;
constexpr std::uint16_t kFlagDataDescriptor = 1u << 3;
constexpr std::uint16_t kCountMarker = 0xFFFF;

// Where the local headers still to be checked lie, in file order, so that a
// read takes what a header needs and, with it, the headers close behind it.
// A read costs about as much as copying a few KiB: headers closer than that
// share one; a header farther off gets a read of its own.
class HeaderReach {
 public:
  // order empty: the entries lie in offset order.
  HeaderReach(const std::vector<LayoutEntry>& entries, const std::vector<std::uint32_t>& order)
      : entries_(entries), order_(order) {}
  // Headers before the one at place first in file order are checked.
  void From(std::size_t first) { from_ = first; }
  // How many bytes to read at offset for a record of count bytes there.
  std::size_t Length(std::uint64_t offset, std::size_t count) const {
    std::uint64_t end = offset + std::max(count, kHeaderBytes);
    for (std::size_t j = from_; j < entries_.size(); ++j) {
      const std::uint64_t at = entries_[order_.empty() ? j : order_[j]].localOffset;
      if (at < offset || at + kHeaderBytes <= end) continue;
      if (at > end + kCloseBytes || at + kHeaderBytes - offset > kLongestRead) break;
      end = at + kHeaderBytes;
    }
    return static_cast<std::size_t>(end - offset);
  }

 private:
  // A local header with its name and extra field takes no more, mostly.
  static constexpr std::size_t kHeaderBytes = 256;
  static constexpr std::uint64_t kCloseBytes = 4096;
  static constexpr std::uint64_t kLongestRead = 256 * 1024;
  const std::vector<LayoutEntry>& entries_;
  const std::vector<std::uint32_t>& order_;
  std::size_t from_ = 0;
};

// Reads through a window of the source, so that records that lie close
// together cost one read. A pointer it gives stays good until the next Get.
class Window {
 public:
  Window(ByteSource& source, ZipLayout& layout, std::size_t chunk) : source_(source), layout_(layout), chunk_(chunk) {}
  void SetChunk(std::size_t chunk) { chunk_ = chunk; }
  // Reads are as long as reach says, while it is set.
  void SetReach(const HeaderReach* reach) { reach_ = reach; }

  // count bytes at offset, or nullptr when the file holds fewer there.
  const std::uint8_t* Get(std::uint64_t offset, std::size_t count) {
    if (offset >= start_ && offset - start_ <= length_ && length_ - (offset - start_) >= count) {
      return buffer_.data() + (offset - start_);
    }
    std::size_t want = reach_ != nullptr ? std::max(count, reach_->Length(offset, count)) : std::max(count, chunk_);
    if (buffer_.size() < want) buffer_.resize(want);
    start_ = offset;
    length_ = 0;
    // A source delivers all that it holds there: fewer bytes mean its end.
    std::size_t got = 0;
    if (!source_.ReadAt(offset, buffer_.data(), want, got)) {
      layout_.readFailed = true;
      return nullptr;
    }
    length_ = std::min(got, want);
    return length_ >= count ? buffer_.data() : nullptr;
  }

 private:
  ByteSource& source_;
  ZipLayout& layout_;
  std::size_t chunk_;
  const HeaderReach* reach_ = nullptr;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t start_ = 0;
  std::size_t length_ = 0;
};

bool Fault(ZipLayout& layout, const char* why) {
  if (layout.fault == nullptr) layout.fault = layout.readFailed ? "the file cannot be read" : why;
  return false;
}

// The value of a 32-bit field, or of its ZIP64 counterpart when it holds the
// marker; false when the two disagree otherwise.
bool Agreeing64(std::uint64_t field, std::uint64_t marker, std::uint64_t wide, std::uint64_t& value) {
  if (field != marker && field != wide) return false;
  value = wide;
  return true;
}

// The ZIP64 block of an extra field: its data and length, or nullptr.
const std::uint8_t* Zip64Block(const std::uint8_t* extra, std::size_t length, std::size_t& blockLength,
                               bool& wellFormed) {
  wellFormed = true;
  std::size_t at = 0;
  const std::uint8_t* found = nullptr;
  while (at + 4 <= length) {
    std::uint16_t id = U16(extra + at);
    std::uint16_t size = U16(extra + at + 2);
    if (size > length - at - 4) {
      wellFormed = false;
      return found;
    }
    if (id == kZip64ExtraId && found == nullptr) {
      found = extra + at + 4;
      blockLength = size;
    }
    at += 4 + size;
  }
  return found;
}

struct EndRecord {
  std::uint64_t total = 0;
  std::uint64_t centralSize = 0;
  std::uint64_t centralOffset = 0;
};

// The end record and the ZIP64 records before it.
bool ReadEnd(ByteSource& source, ZipLayout& layout, Window& window, const LayoutOptions& options, EndRecord& end) {
  if (layout.fileSize < kEndRecordBytes) return Fault(layout, "the file is too short for an end record");
  const std::uint64_t tailStart = layout.fileSize > kEndSearchBytes ? layout.fileSize - kEndSearchBytes : 0;
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(layout.fileSize - tailStart));
  std::size_t have = 0;
  if (!source.ReadAt(tailStart, tail.data(), tail.size(), have)) {
    layout.readFailed = true;
    return Fault(layout, "");
  }
  have = std::min(have, tail.size());
  if (have < kEndRecordBytes) return Fault(layout, "the end of the file cannot be read");

  // The last signature is the end record: a copy of one inside the comment
  // of the real one, or an archive's own end record inside another, make
  // the table incomplete below rather than be passed over.
  std::size_t signatureAt = have - kEndRecordBytes + 1;
  while (signatureAt-- > 0) {
    if (U32(tail.data() + signatureAt) == kEndRecordSignature) break;
  }
  if (signatureAt == static_cast<std::size_t>(-1)) return Fault(layout, "no end record in the last 65,557 bytes");
  const std::uint8_t* endRecord = tail.data() + signatureAt;
  layout.endRecordOffset = tailStart + signatureAt;
  layout.commentLength = U16(endRecord + 20);
  const std::uint64_t commentEnd = layout.endRecordOffset + kEndRecordBytes + layout.commentLength;
  if (commentEnd > layout.fileSize || commentEnd - tailStart > have)
    return Fault(layout, "the comment runs past the end of the file");
  for (std::size_t k = static_cast<std::size_t>(commentEnd - tailStart); k < have; ++k) {
    if (tail[k] != 0) return Fault(layout, "bytes after the end record's comment");
  }
  if (have < tail.size()) return Fault(layout, "the end of the file cannot be read");

  std::uint64_t disk = U16(endRecord + 4), centralDisk = U16(endRecord + 6), onDisk = U16(endRecord + 8);
  end.total = U16(endRecord + 10);
  end.centralSize = U32(endRecord + 12);
  end.centralOffset = U32(endRecord + 16);
  layout.centralEnd = layout.endRecordOffset;
  // How far the ZIP64 end record lies behind where its locator says.
  std::uint64_t zip64Shift = 0;

  if (layout.endRecordOffset >= kZip64LocatorBytes) {
    const std::uint64_t locatorAt = layout.endRecordOffset - kZip64LocatorBytes;
    const std::uint8_t* loc = signatureAt >= kZip64LocatorBytes ? tail.data() + (signatureAt - kZip64LocatorBytes)
                                                                : window.Get(locatorAt, kZip64LocatorBytes);
    if (loc != nullptr && U32(loc) == kZip64LocatorSignature) {
      if (U32(loc + 4) != 0 || U32(loc + 16) > 1) return Fault(layout, "an archive of more than one disk");
      std::uint64_t z64 = U64(loc + 8);
      auto zip64EndAt = [&](std::uint64_t at) -> const std::uint8_t* {
        if (at > locatorAt || locatorAt - at < kZip64EndRecordBytes) return nullptr;
        const std::uint8_t* record = window.Get(at, kZip64EndRecordBytes);
        return record != nullptr && U32(record) == kZip64EndRecordSignature ? record : nullptr;
      };
      const std::uint8_t* e64 = zip64EndAt(z64);
      if (e64 == nullptr && !layout.readFailed && options.allowPrefix && locatorAt >= kZip64EndRecordBytes) {
        // Behind a prefix the locator's offset counts from the archive's
        // start as well. A record without extensible data ends where the
        // locator begins, and that is where it is looked for then; the
        // shift found here must be the central directory's.
        const std::uint64_t adjoining = locatorAt - kZip64EndRecordBytes;
        if (adjoining > z64) {
          e64 = zip64EndAt(adjoining);
          if (e64 != nullptr) {
            zip64Shift = adjoining - z64;
            z64 = adjoining;
          }
        }
      }
      if (e64 == nullptr) return Fault(layout, "the ZIP64 end record is not where its locator says");
      if (U64(e64 + 4) != locatorAt - z64 - 12) return Fault(layout, "the ZIP64 end record does not reach its locator");
      EndRecord wide;
      if (!Agreeing64(disk, kCountMarker, U32(e64 + 16), disk) ||
          !Agreeing64(centralDisk, kCountMarker, U32(e64 + 20), centralDisk) ||
          !Agreeing64(onDisk, kCountMarker, U64(e64 + 24), onDisk) ||
          !Agreeing64(end.total, kCountMarker, U64(e64 + 32), wide.total) ||
          !Agreeing64(end.centralSize, kZip64Marker, U64(e64 + 40), wide.centralSize) ||
          !Agreeing64(end.centralOffset, kZip64Marker, U64(e64 + 48), wide.centralOffset)) {
        return Fault(layout, "the end record and the ZIP64 end record disagree");
      }
      end = wide;
      layout.zip64 = true;
      layout.centralEnd = z64;
    } else if (layout.readFailed) {
      return Fault(layout, "");
    }
  }

  if (disk != 0 || centralDisk != 0 || onDisk != end.total) return Fault(layout, "an archive of more than one disk");
  if (end.centralSize > layout.centralEnd)
    return Fault(layout, "the central directory is larger than what precedes it");
  layout.centralStart = layout.centralEnd - end.centralSize;
  if (layout.centralStart < end.centralOffset)
    return Fault(layout, "the central directory lies before where the end record says");
  layout.prefix = layout.centralStart - end.centralOffset;
  if (layout.prefix != 0 && !options.allowPrefix)
    return Fault(layout, "the central directory is not where the end record says");
  if (layout.zip64 && layout.prefix != zip64Shift) {
    return Fault(layout, "the ZIP64 end record and the central directory are shifted by different prefixes");
  }
  return true;
}

bool CheckLocal(ZipLayout& layout, Window& window, LayoutEntry& entry, const char* name, std::uint64_t next,
                std::uint64_t& expected);

// What the check of a local record reads at once: its header, its name, an
// extra field as long as the central one, and room for a local extra field
// somewhat longer, as writers often give them.
constexpr std::size_t kLocalExtraSlack = 32;
std::size_t LocalRecordChunk(const LayoutEntry& entry) {
  return kLocalHeaderBytes + entry.nameLength + entry.extraLength + kLocalExtraSlack;
}

// The local records checked one by one as the central headers are read,
// while those come in the order of their records.
struct LocalsInStep {
  explicit LocalsInStep(Window& source) : window(source) {}
  Window& window;
  LayoutEntry pending;  // the last entry read, whose record is checked once the next one's start is known
  std::vector<char> pendingName;
  bool havePending = false;
  bool faulted = false;  // a record failed its check: only the order is still followed
  bool outOfOrder = false;
  std::uint64_t expected = 0;
};

// Takes the next entry in central order; false when it comes before the
// one read last in the file.
bool StepLocals(ZipLayout& layout, LocalsInStep& step, const LayoutOptions& options, const LayoutEntry& entry,
                std::string_view name) {
  if (!step.havePending) {
    layout.archiveStart = options.allowPrefix ? entry.localOffset : 0;
    step.expected = layout.archiveStart;
  } else {
    if (entry.localOffset < step.pending.localOffset) {
      step.outOfOrder = true;
      return false;
    }
    step.window.SetChunk(LocalRecordChunk(step.pending));
    if (!step.faulted &&
        !CheckLocal(layout, step.window, step.pending, step.pendingName.data(), entry.localOffset, step.expected)) {
      step.faulted = true;
    }
  }
  step.pending = entry;
  step.pendingName.assign(name.begin(), name.end());
  step.havePending = true;
  return true;
}

// The record of the last entry, and the central directory right behind it.
bool EndLocals(ZipLayout& layout, LocalsInStep& step, const LayoutOptions& options) {
  if (step.faulted) return false;
  if (!step.havePending) {
    layout.archiveStart = options.allowPrefix ? layout.centralStart : 0;
    step.expected = layout.archiveStart;
  } else {
    step.window.SetChunk(LocalRecordChunk(step.pending));
    if (!CheckLocal(layout, step.window, step.pending, step.pendingName.data(), layout.centralStart, step.expected))
      return false;
  }
  if (step.expected != layout.centralStart) {
    return Fault(layout, "bytes between the last local record and the central directory");
  }
  return true;
}

// Reads the central directory; with step, checks the local records in the
// same pass and keeps no entry.
bool ReadCentral(ZipLayout& layout, Window& window, const EndRecord& end, const LayoutOptions& options,
                 LocalsInStep* step) {
  // Every header takes at least 46 bytes: a count beyond that is false, and
  // no memory is set aside for it.
  if (end.total > end.centralSize / kCentralHeaderBytes) {
    return Fault(layout, "the end record counts more entries than the central directory can hold");
  }
  if (step == nullptr) {
    layout.entries.reserve(static_cast<std::size_t>(end.total));
    // The names take at most what the headers' fixed parts leave of the
    // directory: set aside once, the arena is never copied as it grows.
    layout.names.reserve(static_cast<std::size_t>(end.centralSize - end.total * kCentralHeaderBytes));
  }
  std::uint64_t at = layout.centralStart;
  while (at < layout.centralEnd) {
    if (layout.entryCount == end.total) return Fault(layout, "the central directory holds more entries than counted");
    if (layout.centralEnd - at < kCentralHeaderBytes) return Fault(layout, "a central header runs into the end record");
    const std::uint8_t* header = window.Get(at, kCentralHeaderBytes);
    if (header == nullptr || U32(header) != kCentralHeaderSignature)
      return Fault(layout, "a record of another kind in the central directory");
    const std::uint16_t nameLength = U16(header + 28), extraLength = U16(header + 30), commentLength = U16(header + 32);
    const std::uint64_t length = std::uint64_t{kCentralHeaderBytes} + nameLength + extraLength + commentLength;
    if (length > layout.centralEnd - at) return Fault(layout, "a central header runs into the end record");
    header = window.Get(at, kCentralHeaderBytes + nameLength + extraLength);
    if (header == nullptr) return Fault(layout, "a central header runs past the end of the file");

    LayoutEntry entry;
    entry.flags = U16(header + 8);
    entry.madeBy = header[5];
    if (entry.madeBy == 3) entry.unixType = static_cast<std::uint8_t>(U32(header + 38) >> 28);
    entry.time = U16(header + 12);
    entry.date = U16(header + 14);
    entry.crc = U32(header + 16);
    entry.localEnd = U32(header + 20);  // the compressed size, until the local record is checked
    entry.uncompressedSize = U32(header + 24);
    entry.nameLength = nameLength;
    entry.extraLength = extraLength;
    entry.centralOffset = at;
    std::uint64_t localOffset = U32(header + 42);
    std::uint32_t disk = U16(header + 34);

    if (entry.uncompressedSize == kZip64Marker || entry.localEnd == kZip64Marker || localOffset == kZip64Marker ||
        disk == kCountMarker) {
      // The ZIP64 block holds, in this order, each field whose header
      // holds the marker.
      bool wellFormed = true;
      std::size_t blockLength = 0;
      const std::uint8_t* block =
          Zip64Block(header + kCentralHeaderBytes + nameLength, extraLength, blockLength, wellFormed);
      if (block == nullptr || !wellFormed) return Fault(layout, "a central size or offset without its ZIP64 field");
      std::size_t used = 0;
      for (std::uint64_t* field : {&entry.uncompressedSize, &entry.localEnd, &localOffset}) {
        if (*field != kZip64Marker) continue;
        if (blockLength - used < 8) return Fault(layout, "a ZIP64 field too short for its sizes");
        *field = U64(block + used);
        used += 8;
      }
      if (disk == kCountMarker) {
        if (blockLength - used < 4) return Fault(layout, "a ZIP64 field too short for its sizes");
        disk = U32(block + used);
      }
    }
    if (disk != 0) return Fault(layout, "an entry on another disk");
    if (localOffset > layout.centralStart - layout.prefix)
      return Fault(layout, "a local header offset inside the central directory");
    entry.localOffset = localOffset + layout.prefix;
    const std::string_view name(reinterpret_cast<const char*>(header + kCentralHeaderBytes), nameLength);
    if (step != nullptr) {
      if (!StepLocals(layout, *step, options, entry, name)) return false;
    } else {
      entry.nameAt = layout.names.size();
      layout.names.insert(layout.names.end(), name.begin(), name.end());
      layout.entries.push_back(entry);
    }
    if (options.visitor != nullptr) options.visitor->Entry(layout.entryCount, entry, name);
    ++layout.entryCount;
    at += length;
  }
  if (layout.entryCount != end.total) return Fault(layout, "the end record counts another number of entries");
  return step == nullptr || EndLocals(layout, *step, options);
}

// A data descriptor at offset that repeats the entry's CRC and sizes: with
// or without its signature, with sizes of 4 or 8 bytes. The one that ends
// where the next record begins is taken; its length, or 0 for none.
std::uint64_t DescriptorLength(Window& window, std::uint64_t offset, std::uint64_t next, const LayoutEntry& entry,
                               std::uint64_t compressedSize) {
  struct Form {
    bool signature;
    std::size_t sizeBytes;
  };
  std::uint64_t firstMatch = 0;
  for (Form form : {Form{true, 8}, Form{true, 4}, Form{false, 8}, Form{false, 4}}) {
    const std::size_t length = (form.signature ? 4 : 0) + 4 + 2 * form.sizeBytes;
    const std::uint8_t* descriptor = window.Get(offset, length);
    if (descriptor == nullptr) continue;
    if (form.signature) {
      if (U32(descriptor) != kDescriptorSignature) continue;
      descriptor += 4;
    }
    std::uint64_t compressed = form.sizeBytes == 8 ? U64(descriptor + 4) : U32(descriptor + 4);
    std::uint64_t uncompressed = form.sizeBytes == 8 ? U64(descriptor + 12) : U32(descriptor + 8);
    if (U32(descriptor) != entry.crc || compressed != compressedSize || uncompressed != entry.uncompressedSize)
      continue;
    if (offset + length == next) return length;
    if (firstMatch == 0) firstMatch = length;
  }
  return firstMatch;
}

// Checks the local record of entry, whose raw name is name: it must begin at
// expected, and the record behind it at next (the central directory behind
// the last). Sets entry's record end and moves expected to it.
bool CheckLocal(ZipLayout& layout, Window& window, LayoutEntry& entry, const char* name, std::uint64_t next,
                std::uint64_t& expected) {
  if (entry.localOffset < expected) return Fault(layout, "two local records overlap");
  if (entry.localOffset > expected) return Fault(layout, "bytes between local records");
  const std::uint8_t* header = window.Get(entry.localOffset, kLocalHeaderBytes);
  if (header == nullptr || U32(header) != kLocalHeaderSignature)
    return Fault(layout, "no local header where the central header says");
  const std::uint16_t flags = U16(header + 6);
  std::uint32_t crc = U32(header + 14);
  std::uint64_t compressed = U32(header + 18);
  std::uint64_t uncompressed = U32(header + 22);
  const std::uint16_t nameLength = U16(header + 26), extraLength = U16(header + 28);
  header = window.Get(entry.localOffset, kLocalHeaderBytes + nameLength + extraLength);
  if (header == nullptr) return Fault(layout, "a local header runs past the end of the file");
  if (nameLength != entry.nameLength ||
      (nameLength > 0 && std::memcmp(header + kLocalHeaderBytes, name, nameLength) != 0)) {
    return Fault(layout, "a local name differs from its central one");
  }
  if (compressed == kZip64Marker || uncompressed == kZip64Marker) {
    // The local ZIP64 block holds both sizes, the uncompressed first; a
    // block of 8 bytes holds the one size that needs it.
    bool wellFormed = true;
    std::size_t blockLength = 0;
    const std::uint8_t* block =
        Zip64Block(header + kLocalHeaderBytes + nameLength, extraLength, blockLength, wellFormed);
    if (block == nullptr || !wellFormed) return Fault(layout, "a local size without its ZIP64 field");
    if (blockLength >= 16) {
      if (uncompressed == kZip64Marker) uncompressed = U64(block);
      if (compressed == kZip64Marker) compressed = U64(block + 8);
    } else if (blockLength >= 8 && (uncompressed == kZip64Marker) != (compressed == kZip64Marker)) {
      (uncompressed == kZip64Marker ? uncompressed : compressed) = U64(block);
    } else {
      return Fault(layout, "a local ZIP64 field too short for its sizes");
    }
  }

  const std::uint64_t dataStart = entry.localOffset + kLocalHeaderBytes + nameLength + extraLength;
  const std::uint64_t compressedSize = entry.localEnd;  // as the central header gives it
  if (compressedSize > layout.centralStart || dataStart > layout.centralStart - compressedSize) {
    return Fault(layout, "an entry's data run into the central directory");
  }
  const std::uint64_t dataEnd = dataStart + compressedSize;
  if (flags & kFlagDataDescriptor) {
    // The local CRC and sizes may be left 0; the descriptor repeats them.
    if ((crc != 0 && crc != entry.crc) || (compressed != 0 && compressed != compressedSize) ||
        (uncompressed != 0 && uncompressed != entry.uncompressedSize)) {
      return Fault(layout, "a local header disagrees with its central header");
    }
    const std::uint64_t length = DescriptorLength(window, dataEnd, next, entry, compressedSize);
    if (length == 0) return Fault(layout, "no data descriptor that agrees with the central header");
    entry.localEnd = dataEnd + length;
  } else {
    if (crc != entry.crc || compressed != compressedSize || uncompressed != entry.uncompressedSize) {
      return Fault(layout, "a local header disagrees with its central header");
    }
    entry.localEnd = dataEnd;
  }
  expected = entry.localEnd;
  return true;
}

bool ReadLocals(ZipLayout& layout, Window& window, const LayoutOptions& options) {
  // Most writers put the central headers in the order of the local ones:
  // then no order needs to be kept beside the entries.
  const bool inOffsetOrder =
      std::is_sorted(layout.entries.begin(), layout.entries.end(),
                     [](const LayoutEntry& a, const LayoutEntry& b) { return a.localOffset < b.localOffset; });
  std::vector<std::uint32_t> order(inOffsetOrder ? 0 : layout.entries.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&layout](std::uint32_t a, std::uint32_t b) {
    return layout.entries[a].localOffset < layout.entries[b].localOffset;
  });
  auto at = [&](std::size_t j) -> std::size_t { return inOffsetOrder ? j : order[j]; };

  // Where the archive proper begins: at offset 0, or, when a gap at the
  // start is allowed, at its first local record (or at its central
  // directory, when it has no entry). A prefix is part of that gap.
  layout.archiveStart = 0;
  if (options.allowPrefix)
    layout.archiveStart = layout.entries.empty() ? layout.centralStart : layout.entries[at(0)].localOffset;
  std::uint64_t expected = layout.archiveStart;
  HeaderReach reach(layout.entries, order);
  window.SetReach(&reach);
  bool checked = true;
  for (std::size_t j = 0; j < layout.entries.size() && checked; ++j) {
    LayoutEntry& entry = layout.entries[at(j)];
    const std::uint64_t next =
        j + 1 < layout.entries.size() ? layout.entries[at(j + 1)].localOffset : layout.centralStart;
    reach.From(j);
    checked = CheckLocal(layout, window, entry, layout.names.data() + entry.nameAt, next, expected);
  }
  window.SetReach(nullptr);
  if (!checked) return false;
  if (expected != layout.centralStart)
    return Fault(layout, "bytes between the last local record and the central directory");
  return true;
}

}  // namespace

ZipLayout ReadZipLayout(ByteSource& source, LayoutOptions options) {
  ZipLayout layout;
  if (!source.Size(layout.fileSize)) {
    layout.readFailed = true;
    Fault(layout, "");
    return layout;
  }
  Window window(source, layout, 4096);
  EndRecord end;
  if (!ReadEnd(source, layout, window, options, end)) return layout;
  window.SetChunk(64 * 1024);
  if (!options.keepEntries) {
    Window locals(source, layout, 256);
    LocalsInStep step(locals);
    if (ReadCentral(layout, window, end, options, &step)) {
      layout.complete = true;
      return layout;
    }
    if (!step.outOfOrder) return layout;
    // The records lie in another order than their central headers: they are
    // followed in the file's order, which takes every entry at hand.
    options.keepEntries = true;
    return ReadZipLayout(source, options);
  }
  if (!ReadCentral(layout, window, end, options, nullptr)) return layout;
  if (!ReadLocals(layout, window, options)) return layout;
  layout.complete = true;
  return layout;
}

bool LocalRecordAgrees(ByteSource& source, std::uint64_t centralStart, const LayoutEntry& entry,
                       std::string_view name) {
  if (name.size() != entry.nameLength) return false;
  ZipLayout layout;
  layout.centralStart = centralStart;
  Window window(source, layout, LocalRecordChunk(entry));
  LayoutEntry checked = entry;
  std::uint64_t expected = entry.localOffset;
  // No record is known to follow: a descriptor that agrees is taken
  // wherever its record would end.
  const bool agrees = CheckLocal(layout, window, checked, name.data(), 0, expected);
  return agrees && !layout.readFailed;
}

}  // namespace korvan
