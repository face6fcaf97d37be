// Archives as bytes, and the hosts that serve them to the reader, for the
// unit tests and the benchmarks: ZIP records built field by field, a DosFiles
// with nothing in it, one large archive made of a few pieces, and a run over
// any DosFiles. Needs no test framework.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/heap.h"
#include "driver/run_end.h"
#include "driver/run_state.h"
#include "platform/fake/fake_platform.h"
#include "platform/platform.h"

namespace korvan::testing {

// ---- bytes of ZIP records

inline std::string U16(std::uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
inline std::string U32(std::uint32_t v) { return U16(v & 0xFFFF) + U16(static_cast<std::uint16_t>(v >> 16)); }
inline std::string U64(std::uint64_t v) { return U32(v & 0xFFFFFFFFu) + U32(static_cast<std::uint32_t>(v >> 32)); }

inline constexpr std::uint16_t kDescriptorFlag = 8;

struct LocalFields {
  LocalFields(std::string n, std::string d, std::string e = "", std::uint16_t f = 0,
              std::optional<std::uint32_t> c = std::nullopt)
      : name(std::move(n)), data(std::move(d)), extra(std::move(e)), flags(f), compressedSize(c) {}
  std::string name;
  std::string data;
  std::string extra;
  std::uint16_t flags = 0;
  // As written, and the uncompressed size with it; the data's length by default.
  std::optional<std::uint32_t> compressedSize;
  std::uint16_t date = 0x1111, time = 0x2222;  // never used by the reader
};

// A stored member's local header, then its extra field and data.
inline std::string LocalHeader(const LocalFields& s) {
  const std::uint32_t size = s.compressedSize.value_or(static_cast<std::uint32_t>(s.data.size()));
  return "PK\x03\x04" + U16(20) + U16(s.flags) + U16(0) + U16(s.time) + U16(s.date) + U32(0) + U32(size) + U32(size) +
         U16(static_cast<std::uint16_t>(s.name.size())) + U16(static_cast<std::uint16_t>(s.extra.size())) + s.name +
         s.extra + s.data;
}

struct CentralFields {
  CentralFields(std::string n, std::uint32_t s, std::uint16_t d = 0, std::uint16_t t = 0, std::string e = "",
                std::string c = "", std::optional<std::uint16_t> l = std::nullopt)
      : name(std::move(n)), size(s), date(d), time(t), extra(std::move(e)), comment(std::move(c)), nameLength(l) {}
  std::string name;
  std::uint32_t size = 0;
  std::uint16_t date = 0, time = 0;
  std::string extra;
  std::string comment;
  std::optional<std::uint16_t> nameLength;  // as written; the name's length by default
  std::uint32_t localOffset = 0;
};

inline std::string CentralHeader(const CentralFields& s) {
  return "PK\x01\x02" + U16(20) + U16(20) + U16(0) + U16(0) + U16(s.time) + U16(s.date) + U32(0) + U32(s.size) +
         U32(s.size) + U16(s.nameLength.value_or(static_cast<std::uint16_t>(s.name.size()))) +
         U16(static_cast<std::uint16_t>(s.extra.size())) + U16(static_cast<std::uint16_t>(s.comment.size())) + U16(0) +
         U16(0) + U32(0) + U32(s.localOffset) + s.name + s.extra + s.comment;
}

inline std::string EndRecord(std::uint16_t total, std::uint32_t centralSize, std::uint32_t centralOffset,
                             const std::string& comment = "") {
  return "PK\x05\x06" + U16(0) + U16(0) + U16(total) + U16(total) + U32(centralSize) + U32(centralOffset) +
         U16(static_cast<std::uint16_t>(comment.size())) + comment;
}

inline std::string Zip64EndRecord(std::uint64_t total, std::uint64_t centralSize, std::uint64_t centralOffset) {
  return "PK\x06\x06" + U64(44) + U16(45) + U16(45) + U32(0) + U32(0) + U64(total) + U64(total) + U64(centralSize) +
         U64(centralOffset);
}

inline std::string Zip64Locator(std::uint64_t zip64EndOffset) {
  return "PK\x06\x07" + U32(0) + U64(zip64EndOffset) + U32(1);
}

inline std::string Zip64Extra(std::uint64_t uncompressed, std::uint64_t compressed) {
  return U16(0x0001) + U16(16) + U64(uncompressed) + U64(compressed);
}

inline std::string Descriptor(std::uint32_t size) { return "PK\x07\x08" + U32(0) + U32(size) + U32(size); }

// An archive built entry by entry: local headers and data, then the central
// directory and the end record.
struct ZipBuilder {
  std::string bytes;
  std::vector<CentralFields> central;

  // A member as most writers store it, with one date and time in both of
  // its headers; descriptor: sizes after the data, flag bit 3 set and 0 in
  // the local header.
  ZipBuilder& Add(const std::string& name, const std::string& data, std::uint16_t date = 0x5A21,
                  std::uint16_t time = 0x6B3C, bool descriptor = false) {
    LocalFields l(name, data);
    l.date = date;
    l.time = time;
    if (descriptor) {
      l.flags = kDescriptorFlag;
      l.compressedSize = 0;
    }
    central.emplace_back(name, static_cast<std::uint32_t>(data.size()), date, time);
    central.back().localOffset = static_cast<std::uint32_t>(bytes.size());
    bytes += LocalHeader(l);
    if (descriptor) bytes += Descriptor(static_cast<std::uint32_t>(data.size()));
    return *this;
  }
  ZipBuilder& Raw(const std::string& b) {
    bytes += b;
    return *this;
  }
  std::uint32_t CentralDirectory() {
    std::uint32_t at = static_cast<std::uint32_t>(bytes.size());
    for (const CentralFields& c : central) bytes += CentralHeader(c);
    return at;
  }
  // Central directory and end record; total defaults to the entries added.
  std::string Finish(std::optional<std::uint16_t> total = std::nullopt, const std::string& comment = "") {
    std::uint32_t at = CentralDirectory();
    bytes += EndRecord(total.value_or(static_cast<std::uint16_t>(central.size())),
                       static_cast<std::uint32_t>(bytes.size() - at), at, comment);
    return bytes;
  }
};

// ---- files that serve an archive

// No file at all: a search finds nothing, no path exists, no handle is
// open, nothing can be made or erased. Hosts override what they serve.
class NoFiles : public DosFiles {
 public:
  HostStatus FindFirst(std::string_view, std::uint8_t, SearchResult&) override { return dos_error::kFileNotFound; }
  HostStatus FindNext(SearchResult&) override { return dos_error::kNoMoreFiles; }
  HostStatus GetAttributes(std::string_view, std::uint16_t&) override { return dos_error::kFileNotFound; }
  HostStatus Open(std::string_view, FileHandle&) override { return dos_error::kFileNotFound; }
  HostStatus Create(std::string_view, FileHandle&) override { return dos_error::kAccessDenied; }
  HostStatus Seek(FileHandle, std::uint32_t) override { return dos_error::kInvalidHandle; }
  HostStatus FileSize(FileHandle, std::uint64_t&) override { return dos_error::kInvalidHandle; }
  HostStatus Read(FileHandle, void*, std::size_t, std::size_t&) override { return dos_error::kInvalidHandle; }
  HostStatus WriteBytes(FileHandle, std::string_view) override { return dos_error::kInvalidHandle; }
  HostStatus Close(FileHandle) override { return dos_error::kInvalidHandle; }
  HostStatus GetFileTime(FileHandle, DosDateTime&) override { return dos_error::kInvalidHandle; }
  HostStatus SetFileTime(FileHandle, DosDateTime) override { return dos_error::kInvalidHandle; }
  HostStatus Erase(std::string_view) override { return dos_error::kAccessDenied; }
  HostStatus Identify(std::string_view, FileIdentity&) override { return dos_error::kFileNotFound; }
  HostStatus IdentifyOpen(FileHandle, FileIdentity&) override { return dos_error::kInvalidHandle; }
  HostStatus CreateNew(std::string_view, FileHandle&) override { return dos_error::kAccessDenied; }
  HostStatus EraseIfUnchanged(std::string_view, const FileIdentity&) override { return dos_error::kAccessDenied; }
};

// What the reader asked of the files.
struct FileCounts {
  std::uint64_t seeks = 0, reads = 0, bytes = 0;
};

// One archive, read only, that every path names; the host serves its
// opening, seeks, reads and closing.
class OneArchive : public NoFiles {
 public:
  FileCounts counts;

  HostStatus GetAttributes(std::string_view, std::uint16_t& a) override {
    a = attribute::kArchive;
    return dos_error::kNone;
  }
  HostStatus WriteBytes(FileHandle, std::string_view) override { return dos_error::kAccessDenied; }
  HostStatus GetFileTime(FileHandle, DosDateTime&) override { return dos_error::kNone; }
  HostStatus SetFileTime(FileHandle, DosDateTime) override { return dos_error::kAccessDenied; }
};

// One file of any size up to 4 GiB, zero bytes but for the pieces placed in
// it (which must not overlap): large archives without the memory.
class SparseFiles final : public OneArchive {
 public:
  std::uint64_t size = 0;
  std::map<std::uint64_t, std::string> pieces;

  HostStatus Open(std::string_view, FileHandle& h) override {
    h = 7;
    position_ = 0;
    return dos_error::kNone;
  }
  HostStatus Seek(FileHandle, std::uint32_t p) override {
    ++counts.seeks;
    position_ = p;
    return dos_error::kNone;
  }
  HostStatus FileSize(FileHandle, std::uint64_t& s) override {
    s = size;
    return dos_error::kNone;
  }
  HostStatus Read(FileHandle, void* buffer, std::size_t count, std::size_t& delivered) override {
    ++counts.reads;
    delivered = position_ >= size ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(count, size - position_));
    auto* out = static_cast<char*>(buffer);
    std::fill_n(out, delivered, '\0');
    const std::uint64_t end = position_ + delivered;
    auto it = pieces.upper_bound(position_);
    if (it != pieces.begin()) --it;
    for (; it != pieces.end() && it->first < end; ++it) {
      std::uint64_t from = std::max(it->first, position_);
      std::uint64_t to = std::min<std::uint64_t>(it->first + it->second.size(), end);
      for (std::uint64_t i = from; i < to; ++i) out[i - position_] = it->second[i - it->first];
    }
    counts.bytes += delivered;
    position_ += delivered;
    return dos_error::kNone;
  }
  HostStatus Close(FileHandle) override { return dos_error::kNone; }

 private:
  std::uint64_t position_ = 0;
};

// ---- runs

// Runs body as the driver runs a run (an end out of it writes its line and
// ends the run through the host's Exit); gives the exit code when it ended
// the program, or -1.
inline int CatchExit(Platform& platform, const std::function<void()>& body) {
  try {
    RunToEnd(platform, body);
  } catch (const FakeExit& e) {
    return e.code;
  }
  return -1;
}

// A run state over the given files, with a fake console and process and a
// heap of its own.
struct RunOver {
  explicit RunOver(DosFiles& files, std::size_t heapBytes = 4096)
      : heap(heapBytes), platform{console, files, process, heap} {}
  RunOver(const RunOver&) = delete;
  RunOver& operator=(const RunOver&) = delete;

  FakeConsole console;
  FakeProcess process;
  Heap heap;
  Platform platform;
  std::unique_ptr<RunState> state = std::make_unique<RunState>(platform);
};

}  // namespace korvan::testing
