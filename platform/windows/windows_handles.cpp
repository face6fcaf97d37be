/*
 * Asks the host about files by their open handles: the path one has now, its bytes at an offset,
 * and whether a path still leads to it, which NamesFile settles by opening the path afresh and
 * handing both sets of facts to SameFile.
 */
#include "platform/windows/windows_handles.h"

#include <algorithm>

namespace korvan {

std::wstring FinalPathOf(HANDLE h) {
  std::wstring name(1024, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()), VOLUME_NAME_DOS);
  // When the buffer is too small, n is the size needed, so a second call follows with that much
  // room.
  if (n >= name.size()) {
    name.resize(n + 1);
    n = GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()), VOLUME_NAME_DOS);
  }
  // Cut to the path: that frees nothing, so that the host's error stays.
  name.resize(n == 0 || n >= name.size() ? 0 : n);
  return name;
}

bool ReadAtOffset(HANDLE h, std::uint64_t offset, void* buffer, std::size_t count, std::size_t& got) {
  got = 0;
  auto* out = static_cast<char*>(buffer);
  while (got < count) {
    const std::uint64_t at = offset + got;
    OVERLAPPED o{};
    // The offset goes in as two halves: 0x100000005 gives Offset 5 and OffsetHigh 1.
    o.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    o.OffsetHigh = static_cast<DWORD>(at >> 32);
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count - got, 1u << 30));
    DWORD n = 0;
    if (!ReadFile(h, out + got, want, &n, &o)) {
      // A read starting at the end may fail this way; it counts as success with got short.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return false;
    }
    if (n == 0) break;
    got += n;
  }
  return true;
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

bool NamesFile(const std::wstring& path, const BY_HANDLE_FILE_INFORMATION& file) {
  Handle again(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION now{};
  // A path that cannot be opened gives false, whatever the reason.
  return again.valid() && GetFileInformationByHandle(again.get(), &now) && SameFile(now, file);
}

}  // namespace korvan
