// The DOS program block and the runtime heap, as a model that every host
// keeps. Under DOS they are the real memory; elsewhere the model stands in for
// them, so that giving memory to a child and taking it back runs the same
// steps, with the same figures and the same failures, on every host.
//
// Conventional memory is kept as real bytes (640 KiB, made on first use), so
// that the free list copied out of the released memory and back is there to
// be seen. From low to high addresses:
//
//   MCB | PSP, code, data | stack | heap: blocks .. heap pointer .. free list | heap end
//
// The heap is laid over korvan's Heap: the heap pointer follows the bytes it
// has in use, a block it hands out has the address of its offset in it, and
// the heap ends where its capacity does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dos/heap.h"

namespace korvan {

namespace testing {
class DosMemoryFigures;
}

inline constexpr std::uint32_t kParagraphBytes = 16;

// A real-mode address. Two addresses compare and subtract in linear form,
// paragraph number x 16 + offset.
struct DosAddress {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;

  constexpr std::uint32_t Linear() const { return std::uint32_t{segment} * kParagraphBytes + offset; }
  static constexpr DosAddress FromLinear(std::uint32_t linear) {
    return {static_cast<std::uint16_t>(linear / kParagraphBytes), static_cast<std::uint16_t>(linear % kParagraphBytes)};
  }
  friend constexpr bool operator==(DosAddress a, DosAddress b) { return a.Linear() == b.Linear(); }
};

class DosMemory {
 public:
  // The first paragraph above conventional memory: 640 KiB.
  static constexpr std::uint16_t kConventionalTop = 0xA000;
  // Where DOS loads the program, and what its image holds below the stack:
  // the PSP (256 bytes), code and data.
  static constexpr std::uint16_t kPspSegment = 0x0B20;
  static constexpr std::uint16_t kImageParagraphs = 0x0810;
  static constexpr std::uint16_t kStackBytes = 16384;
  // The stack pointer inside a call a few levels deep.
  static constexpr std::uint16_t kRunStackPointer = kStackBytes - 600;
  // The free list's offset counts from this many paragraphs below the heap end.
  static constexpr std::uint16_t kFreeListSpan = 0x1000;

  // A program block in 640 KiB of conventional memory, with an empty heap
  // until LayOver gives it one.
  DosMemory();

  // Lays the heap over heap: it begins right above the stack, ends at its
  // capacity (within conventional memory) with an empty free list, and the
  // program block ends with it. Laying it again over the same heap changes
  // nothing, so figures set since stay.
  void LayOver(const Heap& heap);

  // The block's size in paragraphs, as its memory control block holds it.
  std::uint16_t BlockParagraphs() const { return blockParagraphs_; }
  // DOS function 4Ah on the program's own block: true when DOS gives it that
  // size; otherwise false, and paragraphs receives the largest it could.
  bool ResizeBlock(std::uint16_t& paragraphs);

  // The heap.
  DosAddress HeapOrigin() const { return DosAddress::FromLinear(heapOrigin_); }
  DosAddress HeapPointer() const;
  DosAddress HeapEnd() const { return DosAddress::FromLinear(heapEnd_); }
  // The free-list start as the runtime names it: an offset from the base,
  // 0 for an empty list (65536, the heap end).
  std::uint16_t FreeListOffset() const { return freeListOffset_; }
  DosAddress FreeListBase() const {
    return {static_cast<std::uint16_t>(heapEnd_ / kParagraphBytes - kFreeListSpan), 0};
  }
  // The lowest byte of the free list; the heap end when it is empty.
  DosAddress FreeListStart() const;
  // The largest block the heap could hand out: the free space between the
  // heap pointer and the free list, and no more than the Heap itself has.
  std::size_t LargestFreeBlock() const;
  // The address of a block that the Heap handed out.
  DosAddress AddressOf(const void* heapBlock) const;

  // The stack: the bytes from its lowest address up to the stack pointer
  // are free, as many as the stack pointer's value.
  DosAddress StackBottom() const { return {stackSegment_, 0}; }
  std::uint16_t StackPointer() const { return stackPointer_; }

  // Copies count bytes, overlapping or not. Bytes outside conventional
  // memory are neither read nor written.
  void Copy(DosAddress from, DosAddress to, std::uint32_t count);
  std::string Read(DosAddress at, std::uint32_t count);
  void Write(DosAddress at, std::string_view bytes);

  // Moves the heap end (rounded down to a paragraph, within conventional
  // memory and not below the heap's origin); the block ends with it and the
  // free list is emptied.
  void SetHeapEnd(std::uint32_t linear);

 private:
  // The tests set the figures a run finds (tests/unit/dos_memory_figures.h).
  friend class testing::DosMemoryFigures;

  std::uint32_t FreeListStartLinear() const;
  std::uint8_t* Bytes(std::uint32_t linear);

  const Heap* heap_ = nullptr;
  std::uint16_t stackSegment_;
  std::uint32_t heapOrigin_;
  std::uint32_t heapEnd_;
  std::uint16_t blockParagraphs_;
  std::uint16_t largestGrant_;
  std::uint16_t freeListOffset_ = 0;
  std::uint16_t stackPointer_ = kRunStackPointer;
  std::vector<std::uint8_t> image_;  // conventional memory, made on first use
};

}  // namespace korvan
