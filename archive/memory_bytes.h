// An archive held in memory, as a byte source, and a rewrite collected in
// memory: for tools and tests that read or write archives without a file.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/byte_source.h"

namespace korvan {

// Reads the bytes of a text, which must outlive the source.
class MemoryByteSource final : public ByteSource {
 public:
  explicit MemoryByteSource(std::string_view bytes) : bytes_(bytes) {}
  bool Size(std::uint64_t& size) override {
    size = bytes_.size();
    return true;
  }
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t& got) override {
    got =
        offset >= bytes_.size() ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(count, bytes_.size() - offset));
    if (got > 0) bytes_.copy(static_cast<char*>(buffer), got, static_cast<std::size_t>(offset));
    return true;
  }

 private:
  std::string_view bytes_;
};

// Collects a rewrite of the source text, which must outlive the sink. A copy
// that reaches past the source's end fails, and says so in copiedOutside.
class MemoryByteSink final : public ByteSink {
 public:
  explicit MemoryByteSink(std::string_view source) : source_(source) {}
  bool Write(const void* data, std::size_t count) override {
    bytes.append(static_cast<const char*>(data), count);
    return true;
  }
  bool Copy(std::uint64_t offset, std::uint64_t count) override {
    if (offset > source_.size() || count > source_.size() - offset) {
      copiedOutside = true;
      return false;
    }
    bytes.append(source_.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(count)));
    return true;
  }
  std::string bytes;
  bool copiedOutside = false;

 private:
  std::string_view source_;
};

}  // namespace korvan
