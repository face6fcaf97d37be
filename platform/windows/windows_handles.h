// Open handles that close themselves, the read of a part of an open file,
// and what an open handle tells of the name the host gives its file now, for the tree walk, the archiver's host
// and the Recycle Bin.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace korvan {

// An open handle, closed when it goes; INVALID_HANDLE_VALUE is kept as none.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      Reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  ~Handle() { Reset(); }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr; }
  void Reset() {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// The path by which the host names an open file now, as a drive's path in
// its long form ("\\?\C:\..."); empty when it gives none, with the host's
// error then in GetLastError.
std::wstring FinalPathOf(HANDLE h);

// Reads count bytes of an open file at offset, the handle's own position
// left alone; got is fewer only at the file's end. False on a failure, with
// the host's error in GetLastError.
bool ReadAtOffset(HANDLE h, std::uint64_t offset, void* buffer, std::size_t count, std::size_t& got);

// The same file: on the same volume, with the same file index.
bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b);

// Whether a path names the file of these facts now (a link as itself).
bool NamesFile(const std::wstring& path, const BY_HANDLE_FILE_INFORMATION& file);

}  // namespace korvan
