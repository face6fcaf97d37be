/*
 * Turns the number of a failed Windows call into a DOS error code and, for callers that want it,
 * the system's own words. An NTSTATUS is first converted to a Windows error and then takes the
 * same path. The code depends on the number and on what the call was doing, the words on the
 * number alone.
 */
#include "platform/windows/windows_errors.h"

#include <windows.h>
#include <winternl.h>

#include "platform/windows/windows_text.h"

namespace korvan {

// A case that breaks, like a number not listed, ends at the last return, so even 0 comes out as an
// error: call this only after a failure. ERROR_DIR_NOT_EMPTY, for example, gives
// kDirectoryNotEmpty for kTree, kDiskWrite for kWrite and kAccessDenied for the other uses.
DosError DosErrorOfWindows(unsigned long error, WindowsUse use) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return use == WindowsUse::kDirectory ? dos_error::kPathNotFound : dos_error::kFileNotFound;
    case ERROR_CANT_ACCESS_FILE:  // a reparse point the system cannot follow
      if (use == WindowsUse::kTree) return dos_error::kFileNotFound;
      break;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_CANT_RESOLVE_FILENAME:
      return dos_error::kPathNotFound;
    case ERROR_TOO_MANY_OPEN_FILES:
      return dos_error::kTooManyOpenFiles;
    case ERROR_INVALID_HANDLE:
      return dos_error::kInvalidHandle;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return dos_error::kNotEnoughMemory;
    case ERROR_INVALID_DRIVE:
      return use == WindowsUse::kTree ? dos_error::kPathNotFound : dos_error::kInvalidDrive;
    case ERROR_NOT_READY:
      return dos_error::kInvalidDrive;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_CRC:
    case ERROR_WRITE_FAULT:
      return dos_error::kDiskWrite;
    case ERROR_BAD_EXE_FORMAT:
      if (use == WindowsUse::kSpawn) return dos_error::kInvalidFormat;
      break;
    case ERROR_DIR_NOT_EMPTY:
      if (use == WindowsUse::kTree) return dos_error::kDirectoryNotEmpty;
      break;
    default:
      break;
  }
  // Access denied, sharing violation, lock violation, ...
  return use == WindowsUse::kWrite ? dos_error::kDiskWrite : dos_error::kAccessDenied;
}

std::string WindowsErrorWords(unsigned long error) {
  wchar_t* text = nullptr;
  // The system allocates the buffer, so the pointer's own address is passed and LocalFree must
  // release it. Inserts stay unexpanded, as no arguments are given for them.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                 nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // The copy must be made before the buffer is freed.
  std::wstring message = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == L' ' || message.back() == L'.')) message.pop_back();
  // A message of nothing but blanks and full stops is empty by now and also falls back to the
  // number.
  return message.empty() ? "Windows error " + std::to_string(error) : Utf8OfWide(message);
}

HostStatus StatusOfWindows(unsigned long error, WindowsUse use) {
  return {DosErrorOfWindows(error, use), WindowsErrorWords(error)};
}

HostStatus StatusOfNt(long status, WindowsUse use) { return StatusOfWindows(RtlNtStatusToDosError(status), use); }

}  // namespace korvan
