// The modification times that an entry of a read layout records besides its
// DOS date and time: the extended-timestamp field (0x5455) of its local
// header and of its central header, the NTFS field (0x000A) and the Info-ZIP
// Unix field (0x5855). They are read from the archive when asked for, so
// that the layout stays compact however many entries it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/byte_source.h"
#include "archive/zip_layout.h"

namespace korvan {

struct EntryTimes {
  // Host times in whole seconds since the epoch (truncated), each once.
  std::int64_t seconds[4] = {};
  std::size_t count = 0;
  void Add(std::int64_t s) {
    for (std::size_t i = 0; i < count; ++i) {
      if (seconds[i] == s) return;
    }
    if (count < 4) seconds[count++] = s;
  }
};

// Appends to times the modification times found in an extra field.
void AddExtraFieldTimes(const std::uint8_t* extra, std::size_t length, EntryTimes& times);

// Reads an entry's extra fields through two small windows, one on the
// central directory and one on the local headers, so that entries taken in
// the archive's order cost few reads.
class EntryTimeReader {
 public:
  explicit EntryTimeReader(ByteSource& source) : central_{source}, local_{source} {}
  // The times of the entry; an extra field that cannot be read adds none.
  EntryTimes Read(const LayoutEntry& entry);

 private:
  struct Window {
    ByteSource& source;
    std::vector<std::uint8_t> buffer{};
    std::uint64_t start = 0;
    std::size_t length = 0;
    const std::uint8_t* Get(std::uint64_t offset, std::size_t count);
  };
  Window central_, local_;
};

}  // namespace korvan
