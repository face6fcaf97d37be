/*
 * Serves memory by moving one offset, used_, through a fixed region; no record of single blocks
 * exists.
 */
#include "dos/heap.h"

namespace korvan {
namespace {
constexpr std::size_t kAlignment = alignof(std::max_align_t);
std::size_t RoundUp(std::size_t n) { return (n + kAlignment - 1) / kAlignment * kAlignment; }
}  // namespace

Heap::Heap(std::size_t capacity) : capacity_(capacity), region_(new std::byte[capacity]) {}

void* Heap::Allocate(std::size_t size) {
  std::size_t rounded = RoundUp(size == 0 ? 1 : size);
  // Written as a subtraction, which cannot wrap because used_ never exceeds capacity_.
  if (rounded > capacity_ - used_) return nullptr;
  void* block = region_.get() + used_;
  used_ += rounded;
  return block;
}

void Heap::Free(void* block, std::size_t size) {
  std::size_t rounded = RoundUp(size == 0 ? 1 : size);
  // Only a block ending at used_ matches, so size must be the one given to Allocate.
  if (static_cast<std::byte*>(block) + rounded == region_.get() + used_) used_ -= rounded;
}

void Heap::Release(Mark mark) {
  if (mark <= used_) used_ = mark;
}

}  // namespace korvan
