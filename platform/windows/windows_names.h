// The names of a Windows directory as DOS sees them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvan {

// True when Windows takes the name for a device rather than a file: CON,
// PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9 (with the superscript digits
// that Windows also reserves), CONIN$ and CONOUT$, in any case, alone or
// followed by an extension; blanks or dots at the end of the base name do
// not change it ("nul.txt", "Con .zip" and "COM1." are devices too).
bool IsReservedDeviceName(std::wstring_view name);

// One name of a directory as the Windows directory search gives it.
struct HostDirectoryEntry {
  std::wstring longName;         // cFileName
  std::wstring shortName;        // cAlternateFileName; empty when the long name is its own 8.3 name
  std::uint32_t attributes = 0;  // dwFileAttributes
  std::uint64_t size = 0;
  std::uint64_t lastWrite = 0;  // a FILETIME: 100 ns units since 1601, UTC
};

// An entry that DOS can see, under the name it sees it by.
struct DosVisibleEntry {
  std::string dosName;  // code page 437
  std::string upper;    // dosName in code page 437 upper case
  HostDirectoryEntry host;
};

// The entries of a directory that DOS sees, in order of their upper case:
// - a name that DOS can list stands as it is; another one by its short name,
//   when that one is a name DOS can list; else the entry is not seen;
// - "." and "..", a device name (as the long or the DOS name), and a long
//   name ending in a blank or a dot (which Windows would open as another
//   name) are not seen;
// - names that DOS cannot tell apart (differing only in case, as under Wine
//   on a case-sensitive file system) stand for none of their entries.
std::vector<DosVisibleEntry> DosViewOf(std::vector<HostDirectoryEntry> entries);

// Reads the names of a directory, given as a prefix that ends in a
// separator (or in a drive's colon, or empty for the current directory).
// Gives 0 or the Windows error code.
std::uint32_t ReadHostDirectory(const std::wstring& directoryPrefix, std::vector<HostDirectoryEntry>& entries);

}  // namespace korvan
