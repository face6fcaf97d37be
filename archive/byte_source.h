// Where the archive readers get their bytes: a file read at 64-bit offsets,
// and where a rewrite puts them. Hosts and tests adapt their own files to
// these; nothing here reaches the operating system.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvan {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The whole size of the file in bytes; false when it cannot be told.
  virtual bool Size(std::uint64_t& size) = 0;
  // Reads count bytes at offset; got tells how many arrived: fewer only at
  // the end of the file, or where the source cannot reach, which is no
  // error. False only for a read that failed.
  virtual bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t& got) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Appends count bytes.
  virtual bool Write(const void* data, std::size_t count) = 0;
  // Appends count bytes of the source file, from offset on, unchanged.
  virtual bool Copy(std::uint64_t offset, std::uint64_t count) = 0;
};

}  // namespace korvan
