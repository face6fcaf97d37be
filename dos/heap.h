// The runtime heap: one region reserved at start, handed out from its bottom
// up, marked and released as a whole. The archive list is the only thing the
// run allocates on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace korvan {

// The heap of a run: what a DOS program block in 640 KiB of conventional
// memory leaves a program of this size for its heap.
inline constexpr std::size_t kRunHeapBytes = 400 * 1024;

class Heap {
 public:
  // A heap of a fixed number of bytes, reserved at once.
  explicit Heap(std::size_t capacity);
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;

  using Mark = std::size_t;

  // A block of size bytes, aligned for any object, or nullptr when the heap
  // cannot serve it. Callers stop the run with runtime error 203 then.
  void* Allocate(std::size_t size);
  // Gives back the block allocated last; other blocks stay until a release.
  void Free(void* block, std::size_t size);
  Mark TakeMark() const { return used_; }
  // Frees everything allocated after the mark at once.
  void Release(Mark mark);

  std::size_t Capacity() const { return capacity_; }
  std::size_t BytesInUse() const { return used_; }
  std::size_t LargestFreeBlock() const { return capacity_ - used_; }
  // The bottom of the heap, for a model of the memory above it.
  const std::byte* Base() const { return region_.get(); }

 private:
  std::size_t capacity_;
  std::size_t used_ = 0;
  std::unique_ptr<std::byte[]> region_;
};

}  // namespace korvan
