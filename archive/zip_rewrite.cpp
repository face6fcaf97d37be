#include "archive/zip_rewrite.h"

#include <algorithm>
#include <numeric>

#include "archive/zip_format.h"

namespace korvan {

namespace {

using zip::kCentralHeaderBytes;
using zip::kZip64Marker;
using zip::U16;
using zip::U32;

constexpr std::uint16_t kCountMarker = 0xFFFF;
constexpr std::size_t kChunk = 1 << 20;

void Put16(std::string& out, std::uint64_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& out, std::uint64_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, (v >> 16) & 0xFFFF);
}
void Put64(std::string& out, std::uint64_t v) {
  Put32(out, v & 0xFFFFFFFFu);
  Put32(out, v >> 32);
}
void Set32(char* at, std::uint64_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void Set64(char* at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

bool ReadExactly(ByteSource& source, std::uint64_t offset, char* buffer, std::size_t count, std::string& error) {
  std::size_t got = 0;
  if (!source.ReadAt(offset, buffer, count, got)) {
    error = "the archive cannot be read";
    return false;
  }
  if (got < count) {
    error = "the archive has become shorter";
    return false;
  }
  return true;
}

// Gives the central header its new local-header offset: in the header, or in
// its ZIP64 field when the header holds the marker there.
bool SetOffset(std::string& header, std::uint64_t offset, std::string& error) {
  const auto* h = reinterpret_cast<const std::uint8_t*>(header.data());
  if (U32(h + 42) != kZip64Marker) {
    Set32(header.data() + 42, offset);
    return true;
  }
  const std::size_t n = U16(h + 28), m = U16(h + 30);
  std::size_t at = kCentralHeaderBytes + n;
  const std::size_t end = at + m;
  while (at + 4 <= end) {
    const std::uint16_t id = U16(h + at), size = U16(h + at + 2);
    if (id == zip::kZip64ExtraId) {
      std::size_t slot = 0;
      if (U32(h + 24) == kZip64Marker) slot += 8;
      if (U32(h + 20) == kZip64Marker) slot += 8;
      if (slot + 8 > size) break;
      Set64(header.data() + at + 4 + slot, offset);
      return true;
    }
    at += 4 + size;
  }
  error = "a central header's ZIP64 field cannot be found";
  return false;
}

}  // namespace

bool RewriteWithout(ByteSource& source, const ZipLayout& layout, const std::vector<bool>& removed, ByteSink& sink,
                    std::string& error) {
  if (!layout.Rewritable() || removed.size() != layout.entries.size()) {
    error = "the archive's layout is not complete";
    return false;
  }
  const std::size_t count = layout.entries.size();

  // The local records, in file order; each that stays moves down by what
  // was removed before it.
  std::vector<std::uint32_t> order(count);
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&layout](std::uint32_t a, std::uint32_t b) {
    return layout.entries[a].localOffset < layout.entries[b].localOffset;
  });
  std::vector<std::uint64_t> newOffset(count);
  std::uint64_t written = 0;
  std::uint64_t kept = 0;
  for (std::uint32_t i : order) {
    if (removed[i]) continue;
    const LayoutEntry& e = layout.entries[i];
    newOffset[i] = written;
    if (!sink.Copy(e.localOffset, e.localEnd - e.localOffset)) {
      error = "the new archive cannot be written";
      return false;
    }
    written += e.localEnd - e.localOffset;
    ++kept;
  }
  order = {};

  // The central directory, in its own order, read in large pieces.
  const std::uint64_t centralStart = written;
  std::string piece, header, out;
  // The last bytes of the new central directory, which lie right before the
  // end record when no ZIP64 records follow it.
  std::string centralTail;
  std::uint64_t pieceStart = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (removed[i]) continue;
    const std::uint64_t at = layout.entries[i].centralOffset, length = layout.CentralLength(i);
    if (at < pieceStart || at + length > pieceStart + piece.size()) {
      pieceStart = at;
      piece.resize(static_cast<std::size_t>(
          std::min<std::uint64_t>(std::max<std::uint64_t>(kChunk, length), layout.centralEnd - at)));
      if (!ReadExactly(source, at, piece.data(), piece.size(), error)) return false;
    }
    header.assign(piece, static_cast<std::size_t>(at - pieceStart), static_cast<std::size_t>(length));
    if (!SetOffset(header, newOffset[i], error)) return false;
    centralTail += header;
    if (centralTail.size() > zip::kZip64LocatorBytes)
      centralTail.erase(0, centralTail.size() - zip::kZip64LocatorBytes);
    out += header;
    written += length;
    if (out.size() >= kChunk) {
      if (!sink.Write(out.data(), out.size())) {
        error = "the new archive cannot be written";
        return false;
      }
      out.clear();
    }
  }
  const std::uint64_t centralSize = written - centralStart;

  // Readers take the bytes right before the end record for a ZIP64 locator
  // when they begin with its signature: a central directory that ends so
  // (its last header's name, extra field or comment, moved here by the
  // removal) is followed by real ZIP64 records, so that the new archive
  // reads as the one written.
  const bool endsAsLocator =
      centralTail.size() == zip::kZip64LocatorBytes &&
      zip::U32(reinterpret_cast<const std::uint8_t*>(centralTail.data())) == zip::kZip64LocatorSignature;
  const bool zip64 = layout.zip64 || endsAsLocator || kept >= kCountMarker || centralSize >= kZip64Marker ||
                     centralStart >= kZip64Marker;
  if (zip64) {
    const std::uint64_t zip64End = written;
    out += "PK\x06\x06";
    Put64(out, zip::kZip64EndRecordBytes - 12);
    Put16(out, 45);
    Put16(out, 45);
    Put32(out, 0);
    Put32(out, 0);
    Put64(out, kept);
    Put64(out, kept);
    Put64(out, centralSize);
    Put64(out, centralStart);
    out += "PK\x06\x07";
    Put32(out, 0);
    Put64(out, zip64End);
    Put32(out, 1);
  }
  out += "PK\x05\x06";
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, std::min<std::uint64_t>(kept, kCountMarker));
  Put16(out, std::min<std::uint64_t>(kept, kCountMarker));
  Put32(out, std::min<std::uint64_t>(centralSize, kZip64Marker));
  Put32(out, std::min<std::uint64_t>(centralStart, kZip64Marker));
  Put16(out, layout.commentLength);
  const std::size_t commentAt = out.size();
  out.resize(commentAt + layout.commentLength);
  if (!ReadExactly(source, layout.CommentOffset(), out.data() + commentAt, layout.commentLength, error)) return false;
  if (!sink.Write(out.data(), out.size())) {
    error = "the new archive cannot be written";
    return false;
  }
  return true;
}

}  // namespace korvan
