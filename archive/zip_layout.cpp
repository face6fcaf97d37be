#include "archive/zip_layout.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "archive/zip_format.h"

namespace korvan {

namespace {

using zip::kCentralHeaderBytes;
using zip::kCentralHeaderSignature;
using zip::kEndRecordBytes;
using zip::kEndRecordSignature;
using zip::kLocalHeaderBytes;
using zip::kLocalHeaderSignature;
using zip::kZip64EndRecordBytes;
using zip::kZip64EndRecordSignature;
using zip::kZip64ExtraId;
using zip::kZip64LocatorBytes;
using zip::kZip64LocatorSignature;
using zip::kZip64Marker;
using zip::U16;
using zip::U32;
using zip::U64;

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
  // Headers before the j-th in file order are checked.
  void From(std::size_t j) { from_ = j; }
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
bool ReadEnd(ByteSource& source, ZipLayout& L, Window& window, const LayoutOptions& options, EndRecord& end) {
  if (L.fileSize < kEndRecordBytes) return Fault(L, "the file is too short for an end record");
  const std::uint64_t tailStart = L.fileSize > kEndSearchBytes ? L.fileSize - kEndSearchBytes : 0;
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(L.fileSize - tailStart));
  std::size_t have = 0;
  if (!source.ReadAt(tailStart, tail.data(), tail.size(), have)) {
    L.readFailed = true;
    return Fault(L, "");
  }
  have = std::min(have, tail.size());
  if (have < kEndRecordBytes) return Fault(L, "the end of the file cannot be read");

  // The last signature is the end record: a copy of one inside the comment
  // of the real one, or an archive's own end record inside another, make
  // the table incomplete below rather than be passed over.
  std::size_t i = have - kEndRecordBytes + 1;
  while (i-- > 0) {
    if (U32(tail.data() + i) == kEndRecordSignature) break;
  }
  if (i == static_cast<std::size_t>(-1)) return Fault(L, "no end record in the last 65,557 bytes");
  const std::uint8_t* r = tail.data() + i;
  L.endRecordOffset = tailStart + i;
  L.commentLength = U16(r + 20);
  const std::uint64_t commentEnd = L.endRecordOffset + kEndRecordBytes + L.commentLength;
  if (commentEnd > L.fileSize || commentEnd - tailStart > have)
    return Fault(L, "the comment runs past the end of the file");
  for (std::size_t k = static_cast<std::size_t>(commentEnd - tailStart); k < have; ++k) {
    if (tail[k] != 0) return Fault(L, "bytes after the end record's comment");
  }
  if (have < tail.size()) return Fault(L, "the end of the file cannot be read");

  std::uint64_t disk = U16(r + 4), centralDisk = U16(r + 6), onDisk = U16(r + 8);
  end.total = U16(r + 10);
  end.centralSize = U32(r + 12);
  end.centralOffset = U32(r + 16);
  L.centralEnd = L.endRecordOffset;
  // How far the ZIP64 end record lies behind where its locator says.
  std::uint64_t zip64Shift = 0;

  if (L.endRecordOffset >= kZip64LocatorBytes) {
    const std::uint64_t locatorAt = L.endRecordOffset - kZip64LocatorBytes;
    const std::uint8_t* loc =
        i >= kZip64LocatorBytes ? tail.data() + (i - kZip64LocatorBytes) : window.Get(locatorAt, kZip64LocatorBytes);
    if (loc != nullptr && U32(loc) == kZip64LocatorSignature) {
      if (U32(loc + 4) != 0 || U32(loc + 16) > 1) return Fault(L, "an archive of more than one disk");
      std::uint64_t z64 = U64(loc + 8);
      auto zip64EndAt = [&](std::uint64_t at) -> const std::uint8_t* {
        if (at > locatorAt || locatorAt - at < kZip64EndRecordBytes) return nullptr;
        const std::uint8_t* record = window.Get(at, kZip64EndRecordBytes);
        return record != nullptr && U32(record) == kZip64EndRecordSignature ? record : nullptr;
      };
      const std::uint8_t* e64 = zip64EndAt(z64);
      if (e64 == nullptr && !L.readFailed && options.allowPrefix && locatorAt >= kZip64EndRecordBytes) {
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
      if (e64 == nullptr) return Fault(L, "the ZIP64 end record is not where its locator says");
      if (U64(e64 + 4) != locatorAt - z64 - 12) return Fault(L, "the ZIP64 end record does not reach its locator");
      EndRecord wide;
      if (!Agreeing64(disk, kCountMarker, U32(e64 + 16), disk) ||
          !Agreeing64(centralDisk, kCountMarker, U32(e64 + 20), centralDisk) ||
          !Agreeing64(onDisk, kCountMarker, U64(e64 + 24), onDisk) ||
          !Agreeing64(end.total, kCountMarker, U64(e64 + 32), wide.total) ||
          !Agreeing64(end.centralSize, kZip64Marker, U64(e64 + 40), wide.centralSize) ||
          !Agreeing64(end.centralOffset, kZip64Marker, U64(e64 + 48), wide.centralOffset)) {
        return Fault(L, "the end record and the ZIP64 end record disagree");
      }
      end = wide;
      L.zip64 = true;
      L.centralEnd = z64;
    } else if (L.readFailed) {
      return Fault(L, "");
    }
  }

  if (disk != 0 || centralDisk != 0 || onDisk != end.total) return Fault(L, "an archive of more than one disk");
  if (end.centralSize > L.centralEnd) return Fault(L, "the central directory is larger than what precedes it");
  L.centralStart = L.centralEnd - end.centralSize;
  if (L.centralStart < end.centralOffset)
    return Fault(L, "the central directory lies before where the end record says");
  L.prefix = L.centralStart - end.centralOffset;
  if (L.prefix != 0 && !options.allowPrefix) return Fault(L, "the central directory is not where the end record says");
  if (L.zip64 && L.prefix != zip64Shift) {
    return Fault(L, "the ZIP64 end record and the central directory are shifted by different prefixes");
  }
  return true;
}

bool CheckLocal(ZipLayout& L, Window& window, LayoutEntry& e, const char* name, std::uint64_t next,
                std::uint64_t& expected);

// What the check of a local record reads at once: its header, its name, an
// extra field as long as the central one, and room for a local extra field
// somewhat longer, as writers often give them.
constexpr std::size_t kLocalExtraSlack = 32;
std::size_t LocalRecordChunk(const LayoutEntry& e) {
  return kLocalHeaderBytes + e.nameLength + e.extraLength + kLocalExtraSlack;
}

// The local records checked one by one as the central headers are read,
// while those come in the order of their records.
struct LocalsInStep {
  explicit LocalsInStep(Window& w) : window(w) {}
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
bool StepLocals(ZipLayout& L, LocalsInStep& step, const LayoutOptions& options, const LayoutEntry& e,
                std::string_view name) {
  if (!step.havePending) {
    L.archiveStart = options.allowPrefix ? e.localOffset : 0;
    step.expected = L.archiveStart;
  } else {
    if (e.localOffset < step.pending.localOffset) {
      step.outOfOrder = true;
      return false;
    }
    step.window.SetChunk(LocalRecordChunk(step.pending));
    if (!step.faulted &&
        !CheckLocal(L, step.window, step.pending, step.pendingName.data(), e.localOffset, step.expected)) {
      step.faulted = true;
    }
  }
  step.pending = e;
  step.pendingName.assign(name.begin(), name.end());
  step.havePending = true;
  return true;
}

// The record of the last entry, and the central directory right behind it.
bool EndLocals(ZipLayout& L, LocalsInStep& step, const LayoutOptions& options) {
  if (step.faulted) return false;
  if (!step.havePending) {
    L.archiveStart = options.allowPrefix ? L.centralStart : 0;
    step.expected = L.archiveStart;
  } else {
    step.window.SetChunk(LocalRecordChunk(step.pending));
    if (!CheckLocal(L, step.window, step.pending, step.pendingName.data(), L.centralStart, step.expected)) return false;
  }
  if (step.expected != L.centralStart) {
    return Fault(L, "bytes between the last local record and the central directory");
  }
  return true;
}

// Reads the central directory; with step, checks the local records in the
// same pass and keeps no entry.
bool ReadCentral(ZipLayout& L, Window& window, const EndRecord& end, const LayoutOptions& options, LocalsInStep* step) {
  // Every header takes at least 46 bytes: a count beyond that is false, and
  // no memory is set aside for it.
  if (end.total > end.centralSize / kCentralHeaderBytes) {
    return Fault(L, "the end record counts more entries than the central directory can hold");
  }
  if (step == nullptr) {
    L.entries.reserve(static_cast<std::size_t>(end.total));
    // The names take at most what the headers' fixed parts leave of the
    // directory: set aside once, the arena is never copied as it grows.
    L.names.reserve(static_cast<std::size_t>(end.centralSize - end.total * kCentralHeaderBytes));
  }
  std::uint64_t at = L.centralStart;
  while (at < L.centralEnd) {
    if (L.entryCount == end.total) return Fault(L, "the central directory holds more entries than counted");
    if (L.centralEnd - at < kCentralHeaderBytes) return Fault(L, "a central header runs into the end record");
    const std::uint8_t* h = window.Get(at, kCentralHeaderBytes);
    if (h == nullptr || U32(h) != kCentralHeaderSignature)
      return Fault(L, "a record of another kind in the central directory");
    const std::uint16_t n = U16(h + 28), m = U16(h + 30), k = U16(h + 32);
    const std::uint64_t length = std::uint64_t{kCentralHeaderBytes} + n + m + k;
    if (length > L.centralEnd - at) return Fault(L, "a central header runs into the end record");
    h = window.Get(at, kCentralHeaderBytes + n + m);
    if (h == nullptr) return Fault(L, "a central header runs past the end of the file");

    LayoutEntry e;
    e.flags = U16(h + 8);
    e.madeBy = h[5];
    if (e.madeBy == 3) e.unixType = static_cast<std::uint8_t>(U32(h + 38) >> 28);
    e.time = U16(h + 12);
    e.date = U16(h + 14);
    e.crc = U32(h + 16);
    e.localEnd = U32(h + 20);  // the compressed size, until the local record is checked
    e.uncompressedSize = U32(h + 24);
    e.nameLength = n;
    e.extraLength = m;
    e.centralOffset = at;
    std::uint64_t localOffset = U32(h + 42);
    std::uint32_t disk = U16(h + 34);

    if (e.uncompressedSize == kZip64Marker || e.localEnd == kZip64Marker || localOffset == kZip64Marker ||
        disk == kCountMarker) {
      // The ZIP64 block holds, in this order, each field whose header
      // holds the marker.
      bool wellFormed = true;
      std::size_t blockLength = 0;
      const std::uint8_t* block = Zip64Block(h + kCentralHeaderBytes + n, m, blockLength, wellFormed);
      if (block == nullptr || !wellFormed) return Fault(L, "a central size or offset without its ZIP64 field");
      std::size_t used = 0;
      for (std::uint64_t* field : {&e.uncompressedSize, &e.localEnd, &localOffset}) {
        if (*field != kZip64Marker) continue;
        if (blockLength - used < 8) return Fault(L, "a ZIP64 field too short for its sizes");
        *field = U64(block + used);
        used += 8;
      }
      if (disk == kCountMarker) {
        if (blockLength - used < 4) return Fault(L, "a ZIP64 field too short for its sizes");
        disk = U32(block + used);
      }
    }
    if (disk != 0) return Fault(L, "an entry on another disk");
    if (localOffset > L.centralStart - L.prefix) return Fault(L, "a local header offset inside the central directory");
    e.localOffset = localOffset + L.prefix;
    const std::string_view name(reinterpret_cast<const char*>(h + kCentralHeaderBytes), n);
    if (step != nullptr) {
      if (!StepLocals(L, *step, options, e, name)) return false;
    } else {
      e.nameAt = L.names.size();
      L.names.insert(L.names.end(), name.begin(), name.end());
      L.entries.push_back(e);
    }
    if (options.visitor != nullptr) options.visitor->Entry(L.entryCount, e, name);
    ++L.entryCount;
    at += length;
  }
  if (L.entryCount != end.total) return Fault(L, "the end record counts another number of entries");
  return step == nullptr || EndLocals(L, *step, options);
}

// A data descriptor at offset that repeats the entry's CRC and sizes: with
// or without its signature, with sizes of 4 or 8 bytes. The one that ends
// where the next record begins is taken; its length, or 0 for none.
std::uint64_t DescriptorLength(Window& window, std::uint64_t offset, std::uint64_t next, const LayoutEntry& e,
                               std::uint64_t compressedSize) {
  struct Form {
    bool signature;
    std::size_t sizeBytes;
  };
  std::uint64_t firstMatch = 0;
  for (Form f : {Form{true, 8}, Form{true, 4}, Form{false, 8}, Form{false, 4}}) {
    const std::size_t length = (f.signature ? 4 : 0) + 4 + 2 * f.sizeBytes;
    const std::uint8_t* d = window.Get(offset, length);
    if (d == nullptr) continue;
    if (f.signature) {
      if (U32(d) != kDescriptorSignature) continue;
      d += 4;
    }
    std::uint64_t compressed = f.sizeBytes == 8 ? U64(d + 4) : U32(d + 4);
    std::uint64_t uncompressed = f.sizeBytes == 8 ? U64(d + 12) : U32(d + 8);
    if (U32(d) != e.crc || compressed != compressedSize || uncompressed != e.uncompressedSize) continue;
    if (offset + length == next) return length;
    if (firstMatch == 0) firstMatch = length;
  }
  return firstMatch;
}

// Checks the local record of e, whose raw name is name: it must begin at
// expected, and the record behind it at next (the central directory behind
// the last). Sets e's record end and moves expected to it.
bool CheckLocal(ZipLayout& L, Window& window, LayoutEntry& e, const char* name, std::uint64_t next,
                std::uint64_t& expected) {
  if (e.localOffset < expected) return Fault(L, "two local records overlap");
  if (e.localOffset > expected) return Fault(L, "bytes between local records");
  const std::uint8_t* h = window.Get(e.localOffset, kLocalHeaderBytes);
  if (h == nullptr || U32(h) != kLocalHeaderSignature) return Fault(L, "no local header where the central header says");
  const std::uint16_t flags = U16(h + 6);
  std::uint32_t crc = U32(h + 14);
  std::uint64_t compressed = U32(h + 18);
  std::uint64_t uncompressed = U32(h + 22);
  const std::uint16_t n = U16(h + 26), m = U16(h + 28);
  h = window.Get(e.localOffset, kLocalHeaderBytes + n + m);
  if (h == nullptr) return Fault(L, "a local header runs past the end of the file");
  if (n != e.nameLength || (n > 0 && std::memcmp(h + kLocalHeaderBytes, name, n) != 0)) {
    return Fault(L, "a local name differs from its central one");
  }
  if (compressed == kZip64Marker || uncompressed == kZip64Marker) {
    // The local ZIP64 block holds both sizes, the uncompressed first; a
    // block of 8 bytes holds the one size that needs it.
    bool wellFormed = true;
    std::size_t blockLength = 0;
    const std::uint8_t* block = Zip64Block(h + kLocalHeaderBytes + n, m, blockLength, wellFormed);
    if (block == nullptr || !wellFormed) return Fault(L, "a local size without its ZIP64 field");
    if (blockLength >= 16) {
      if (uncompressed == kZip64Marker) uncompressed = U64(block);
      if (compressed == kZip64Marker) compressed = U64(block + 8);
    } else if (blockLength >= 8 && (uncompressed == kZip64Marker) != (compressed == kZip64Marker)) {
      (uncompressed == kZip64Marker ? uncompressed : compressed) = U64(block);
    } else {
      return Fault(L, "a local ZIP64 field too short for its sizes");
    }
  }

  const std::uint64_t dataStart = e.localOffset + kLocalHeaderBytes + n + m;
  const std::uint64_t compressedSize = e.localEnd;  // as the central header gives it
  if (compressedSize > L.centralStart || dataStart > L.centralStart - compressedSize) {
    return Fault(L, "an entry's data run into the central directory");
  }
  const std::uint64_t dataEnd = dataStart + compressedSize;
  if (flags & kFlagDataDescriptor) {
    // The local CRC and sizes may be left 0; the descriptor repeats them.
    if ((crc != 0 && crc != e.crc) || (compressed != 0 && compressed != compressedSize) ||
        (uncompressed != 0 && uncompressed != e.uncompressedSize)) {
      return Fault(L, "a local header disagrees with its central header");
    }
    const std::uint64_t length = DescriptorLength(window, dataEnd, next, e, compressedSize);
    if (length == 0) return Fault(L, "no data descriptor that agrees with the central header");
    e.localEnd = dataEnd + length;
  } else {
    if (crc != e.crc || compressed != compressedSize || uncompressed != e.uncompressedSize) {
      return Fault(L, "a local header disagrees with its central header");
    }
    e.localEnd = dataEnd;
  }
  expected = e.localEnd;
  return true;
}

bool ReadLocals(ZipLayout& L, Window& window, const LayoutOptions& options) {
  // Most writers put the central headers in the order of the local ones:
  // then no order needs to be kept beside the entries.
  const bool inOffsetOrder =
      std::is_sorted(L.entries.begin(), L.entries.end(),
                     [](const LayoutEntry& a, const LayoutEntry& b) { return a.localOffset < b.localOffset; });
  std::vector<std::uint32_t> order(inOffsetOrder ? 0 : L.entries.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&L](std::uint32_t a, std::uint32_t b) {
    return L.entries[a].localOffset < L.entries[b].localOffset;
  });
  auto at = [&](std::size_t j) -> std::size_t { return inOffsetOrder ? j : order[j]; };

  // Where the archive proper begins: at offset 0, or, when a gap at the
  // start is allowed, at its first local record (or at its central
  // directory, when it has no entry). A prefix is part of that gap.
  L.archiveStart = 0;
  if (options.allowPrefix) L.archiveStart = L.entries.empty() ? L.centralStart : L.entries[at(0)].localOffset;
  std::uint64_t expected = L.archiveStart;
  HeaderReach reach(L.entries, order);
  window.SetReach(&reach);
  bool checked = true;
  for (std::size_t j = 0; j < L.entries.size() && checked; ++j) {
    LayoutEntry& e = L.entries[at(j)];
    const std::uint64_t next = j + 1 < L.entries.size() ? L.entries[at(j + 1)].localOffset : L.centralStart;
    reach.From(j);
    checked = CheckLocal(L, window, e, L.names.data() + e.nameAt, next, expected);
  }
  window.SetReach(nullptr);
  if (!checked) return false;
  if (expected != L.centralStart) return Fault(L, "bytes between the last local record and the central directory");
  return true;
}

}  // namespace

ZipLayout ReadZipLayout(ByteSource& source, LayoutOptions options) {
  ZipLayout L;
  if (!source.Size(L.fileSize)) {
    L.readFailed = true;
    Fault(L, "");
    return L;
  }
  Window window(source, L, 4096);
  EndRecord end;
  if (!ReadEnd(source, L, window, options, end)) return L;
  window.SetChunk(64 * 1024);
  if (!options.keepEntries) {
    Window locals(source, L, 256);
    LocalsInStep step(locals);
    if (ReadCentral(L, window, end, options, &step)) {
      L.complete = true;
      return L;
    }
    if (!step.outOfOrder) return L;
    // The records lie in another order than their central headers: they are
    // followed in the file's order, which takes every entry at hand.
    options.keepEntries = true;
    return ReadZipLayout(source, options);
  }
  if (!ReadCentral(L, window, end, options, nullptr)) return L;
  if (!ReadLocals(L, window, options)) return L;
  L.complete = true;
  return L;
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
