/*
 * Gathers the modification times from an entry's central extra field, then from its local one,
 * through the same block walk into one EntryTimes. Each field has its own window, so reading local
 * headers does not displace the central bytes. What cannot be read is passed over, and times
 * already gathered stay.
 */
#include "archive/entry_times.h"

#include <algorithm>

#include "archive/zip_format.h"

namespace korvan {

namespace {

using zip::U16;
using zip::U32;
using zip::U64;

constexpr std::uint16_t kExtendedTimestampId = 0x5455;
constexpr std::uint16_t kNtfsId = 0x000A;
constexpr std::uint16_t kUnixId = 0x5855;
constexpr std::size_t kChunk = 64 * 1024;
// 100 ns intervals from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kNtfsEpochSeconds = 11644473600;

}  // namespace

void AddExtraFieldTimes(const std::uint8_t* extra, std::size_t length, EntryTimes& times) {
  std::size_t at = 0;
  while (at + 4 <= length) {
    const std::uint16_t id = U16(extra + at);
    const std::uint16_t size = U16(extra + at + 2);
    // A block claiming more than remains ends the walk; at never passes length here, so the
    // subtraction cannot wrap.
    if (size > length - at - 4) return;
    const std::uint8_t* d = extra + at + 4;
    // Bit 0 of the flags byte says that a modification time follows it. The time is signed:
    // 0xFFFFFFFF gives -1, one second before 1970.
    if (id == kExtendedTimestampId && size >= 5 && (d[0] & 1)) {
      times.Add(static_cast<std::int32_t>(U32(d + 1)));
    } else if (id == kNtfsId && size >= 4) {
      // Attributes after 4 reserved bytes: tag 1 holds the times.
      std::size_t t = 4;
      while (t + 4 <= size) {
        const std::uint16_t tag = U16(d + t), tagSize = U16(d + t + 2);
        if (tagSize > size - t - 4) break;
        if (tag == 1 && tagSize >= 8) {
          const std::uint64_t ticks = U64(d + t + 4);
          // 116444736000000000 ticks make 11644473600 seconds, which gives 0.
          times.Add(static_cast<std::int64_t>(ticks / 10000000) - kNtfsEpochSeconds);
        }
        t += 4 + tagSize;
      }
    } else if (id == kUnixId && size >= 8) {
      // The access time fills the first four bytes.
      times.Add(static_cast<std::int32_t>(U32(d + 4)));
    }
    at += 4 + size;
  }
}

const std::uint8_t* EntryTimeReader::Window::Get(std::uint64_t offset, std::size_t count) {
  if (offset >= start && offset - start <= length && length - (offset - start) >= count) {
    return buffer.data() + (offset - start);
  }
  const std::size_t want = std::max(count, kChunk);
  if (buffer.size() < want) buffer.resize(want);
  start = offset;
  // Emptied before the read, so that after a failure no old bytes pass for those at the new
  // offset.
  length = 0;
  std::size_t got = 0;
  if (!source.ReadAt(offset, buffer.data(), want, got)) return nullptr;
  length = std::min(got, want);
  return length >= count ? buffer.data() : nullptr;
}

EntryTimes EntryTimeReader::Read(const LayoutEntry& entry) {
  EntryTimes times;
  if (entry.extraLength > 0) {
    const std::uint64_t at = entry.centralOffset + zip::kCentralHeaderBytes + entry.nameLength;
    if (const std::uint8_t* extra = central_.Get(at, entry.extraLength))
      AddExtraFieldTimes(extra, entry.extraLength, times);
  }
  if (const std::uint8_t* local = local_.Get(entry.localOffset, zip::kLocalHeaderBytes)) {
    // Both lengths are taken before the next Get, which may overwrite or move the bytes under
    // local.
    const std::uint16_t n = U16(local + 26), m = U16(local + 28);
    if (m > 0) {
      const std::uint64_t at = entry.localOffset + zip::kLocalHeaderBytes + n;
      if (const std::uint8_t* extra = local_.Get(at, m)) AddExtraFieldTimes(extra, m, times);
    }
  }
  return times;
}

}  // namespace korvan
