/*
 * Models a DOS program's conventional memory as linear addresses with a byte image behind them.
 * LayOver and SetHeapEnd place the heap end, from which the block size follows; ResizeBlock
 * changes the block size alone. The heap pointer is worked out from the attached Heap at each
 * call, while Copy, Read and Write touch the image, not the Heap's own storage.
 */
#include "dos/dos_memory.h"

#include <algorithm>
#include <cstring>

namespace korvan {
namespace {
constexpr std::uint32_t kImageBytes = std::uint32_t{DosMemory::kConventionalTop} * kParagraphBytes;
constexpr std::uint32_t kFreeListSpanBytes = std::uint32_t{DosMemory::kFreeListSpan} * kParagraphBytes;
}  // namespace

// Each figure builds on those declared before it: stack at paragraph 0x1330, heap at 0x1730, so a
// block of 0xC10 paragraphs.
DosMemory::DosMemory()
    : stackSegment_(static_cast<std::uint16_t>(kPspSegment + kImageParagraphs)),
      heapOrigin_((std::uint32_t{stackSegment_} + kStackBytes / kParagraphBytes) * kParagraphBytes),
      heapEnd_(heapOrigin_),
      blockParagraphs_(static_cast<std::uint16_t>(heapEnd_ / kParagraphBytes - kPspSegment)),
      largestGrant_(static_cast<std::uint16_t>(kConventionalTop - kPspSegment)) {}

void DosMemory::LayOver(const Heap& heap) {
  if (heap_ == &heap) return;
  heap_ = &heap;
  // Summed in 64 bits, so a large capacity is cut to the top of conventional memory instead of
  // wrapping.
  std::uint64_t end = std::uint64_t{heapOrigin_} + heap.Capacity() / kParagraphBytes * kParagraphBytes;
  SetHeapEnd(static_cast<std::uint32_t>(std::min<std::uint64_t>(end, kImageBytes)));
}

bool DosMemory::ResizeBlock(std::uint16_t& paragraphs) {
  if (paragraphs > largestGrant_) {
    paragraphs = largestGrant_;
    return false;
  }
  blockParagraphs_ = paragraphs;
  return true;
}

DosAddress DosMemory::HeapPointer() const {
  std::size_t used = heap_ ? heap_->BytesInUse() : 0;
  return DosAddress::FromLinear(static_cast<std::uint32_t>(heapOrigin_ + used));
}

std::uint32_t DosMemory::FreeListStartLinear() const {
  // Offset 0 stands for 65536, the heap end itself; offset 0xFFF0 gives 16 bytes below it.
  if (freeListOffset_ == 0) return heapEnd_;
  return heapEnd_ - kFreeListSpanBytes + freeListOffset_;
}

DosAddress DosMemory::FreeListStart() const { return DosAddress::FromLinear(FreeListStartLinear()); }

std::size_t DosMemory::LargestFreeBlock() const {
  std::uint32_t pointer = HeapPointer().Linear();
  std::uint32_t start = FreeListStartLinear();
  // A list start below the heap pointer gives 0, not a wrapped difference.
  std::size_t space = start > pointer ? start - pointer : 0;
  return heap_ ? std::min(space, heap_->LargestFreeBlock()) : space;
}

DosAddress DosMemory::AddressOf(const void* heapBlock) const {
  if (!heap_) return HeapOrigin();
  auto offset = static_cast<const std::byte*>(heapBlock) - heap_->Base();
  return DosAddress::FromLinear(static_cast<std::uint32_t>(heapOrigin_ + offset));
}

std::uint8_t* DosMemory::Bytes(std::uint32_t linear) {
  // Sized only once, so both pointers that Copy takes stay valid.
  if (image_.empty()) image_.resize(kImageBytes);
  return image_.data() + linear;
}

void DosMemory::Copy(DosAddress from, DosAddress to, std::uint32_t count) {
  std::uint32_t source = from.Linear();
  std::uint32_t target = to.Linear();
  if (count == 0 || source >= kImageBytes || target >= kImageBytes) return;
  // Both starts lie inside the image here, so neither subtraction can wrap.
  count = std::min({count, kImageBytes - source, kImageBytes - target});
  std::memmove(Bytes(target), Bytes(source), count);
}

std::string DosMemory::Read(DosAddress at, std::uint32_t count) {
  std::uint32_t linear = at.Linear();
  if (linear >= kImageBytes) return {};
  count = std::min(count, kImageBytes - linear);
  return std::string(reinterpret_cast<const char*>(Bytes(linear)), count);
}

void DosMemory::Write(DosAddress at, std::string_view bytes) {
  std::uint32_t linear = at.Linear();
  if (linear >= kImageBytes) return;
  std::uint32_t count = std::min(static_cast<std::uint32_t>(bytes.size()), kImageBytes - linear);
  std::memcpy(Bytes(linear), bytes.data(), count);
}

void DosMemory::SetHeapEnd(std::uint32_t linear) {
  // Both bounds are whole paragraphs, so the clamped end stays aligned.
  linear = std::clamp(linear / kParagraphBytes * kParagraphBytes, heapOrigin_, kImageBytes);
  heapEnd_ = linear;
  blockParagraphs_ = static_cast<std::uint16_t>(heapEnd_ / kParagraphBytes - kPspSegment);
  freeListOffset_ = 0;
}

}  // namespace korvan
