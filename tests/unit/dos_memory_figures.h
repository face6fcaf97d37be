// The figures at the edges of the DOS memory model that the runner's tests
// set: the stack pointer, a free list below the heap end, and the largest
// block DOS could give the program. A run never sets them; it finds them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "dos/dos_memory.h"

namespace korvan::testing {

class DosMemoryFigures {
 public:
  explicit DosMemoryFigures(DosMemory& memory) : memory_(memory) {}

  // The largest size DOS could give the block: the block and the free
  // memory right above it.
  std::uint16_t LargestGrant() const { return memory_.largestGrant_; }
  void SetLargestGrant(std::uint16_t paragraphs) { memory_.largestGrant_ = paragraphs; }
  void SetStackPointer(std::uint16_t value) { memory_.stackPointer_ = value; }
  // Puts a free list of these bytes right below the heap end (fewer than
  // 65536, and no more than lie between the heap pointer and the heap end).
  void SetFreeList(std::string_view bytes) {
    constexpr std::uint32_t kSpanBytes = std::uint32_t{DosMemory::kFreeListSpan} * kParagraphBytes;
    const std::uint32_t heapEnd = memory_.HeapEnd().Linear();
    const std::uint32_t room = heapEnd - std::min(heapEnd, memory_.HeapPointer().Linear());
    std::uint32_t count = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), kSpanBytes - 1));
    count = std::min(count, room);
    if (count == 0) {
      memory_.freeListOffset_ = 0;
      return;
    }
    memory_.Write(DosAddress::FromLinear(heapEnd - count), bytes.substr(0, count));
    memory_.freeListOffset_ = static_cast<std::uint16_t>(kSpanBytes - count);
  }

 private:
  DosMemory& memory_;
};

}  // namespace korvan::testing
