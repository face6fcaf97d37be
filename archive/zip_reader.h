// The ZIP directory reader: opens an archive and loads its central directory
// into the entry table. The central directory is found by walking the local
// headers from the start of the file; only an entry whose local header gives
// no usable size sends the reader to the end record to find it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "driver/run_state.h"

namespace korvan {

// Opens the archive for reading and writing; ends the run through FatalError
// when it cannot.
void OpenArchive(RunState& state, std::string_view path, FileHandle& archiveFile);

// Loads the archive's central directory into the entry table, which the
// caller has emptied, and sets the table's completeness flag. An archive in
// which no central directory is found gets one report line and an empty
// table. The path serves only the report lines.
void ReadZipDirectory(RunState& state, std::string_view path, FileHandle archiveFile);

// The outcome of one step of the walk.
enum class ZipReadStatus {
  Continue,            // the record at position was consumed; position moved past it
  CentralHeaderFound,  // a central directory header stands at position
  EndRecordFound,      // an end-of-central-directory record stands at position
  Failed,              // a short block, no local header at the start, a name cut short, or an unexpected record
};

// The state of one ReadZipDirectory call, shared by its steps.
struct ZipReader {
  ZipReader(RunState& s, FileHandle f) : state(s), archive(f) {}

  RunState& state;
  FileHandle archive;
  std::uint32_t position = 0;
  ZipReadStatus status = ZipReadStatus::Continue;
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
  // The total entry count of the end record that ended the central walk,
  // when the block held it.
  std::optional<std::uint64_t> endRecordTotal;
  // The central directory that the end record names, searched for once, when
  // a local header gives no usable compressed size.
  bool endRecordSearched = false;
  std::optional<std::uint32_t> centralOffsetFromEnd;
  std::vector<std::uint8_t> work;  // the file's tail, or an extra field
};

inline constexpr std::uint64_t kUnknownSize = ~std::uint64_t{0};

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
void AddEntry(RunState& state, const std::array<std::uint8_t, 46>& header, std::string_view name,
              std::uint64_t uncompressedSize);

}  // namespace korvan
