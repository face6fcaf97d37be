/*
 * Turns the listing of a Windows directory into the names that DOS programs can use.
 * ReadHostDirectory collects the raw entries; DosViewOf then picks a code page 437 name for each,
 * drops those that have none or that stand for a device, sorts the rest by upper case and removes
 * names that clash. No state is kept between calls, and entries are moved from list to list.
 */
#include "platform/windows/windows_names.h"

#include <windows.h>

#include <algorithm>

#include "dos/dos_names.h"
#include "platform/windows/windows_text.h"

namespace korvan {
namespace {

wchar_t AsciiUpper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

bool IsDeviceDigit(wchar_t c) { return (c >= L'1' && c <= L'9') || c == 0x00B9 || c == 0x00B2 || c == 0x00B3; }

}  // namespace

bool IsReservedDeviceName(std::wstring_view name) {
  // Without a dot, find gives npos and the whole name is kept. "Con .zip" is cut to "Con ", then
  // to "Con", and compares as "CON".
  std::wstring_view base = name.substr(0, name.find(L'.'));
  while (!base.empty() && (base.back() == L' ' || base.back() == L'.')) base.remove_suffix(1);
  std::wstring upper;
  for (wchar_t c : base) upper += AsciiUpper(c);
  if (upper == L"CON" || upper == L"PRN" || upper == L"AUX" || upper == L"NUL") return true;
  if (upper == L"CONIN$" || upper == L"CONOUT$") return true;
  // The size must be exactly 4, so "COM" and "COM10" are ordinary names.
  if (upper.size() == 4 && (upper.compare(0, 3, L"COM") == 0 || upper.compare(0, 3, L"LPT") == 0)) {
    return IsDeviceDigit(upper[3]);
  }
  return false;
}

std::vector<DosVisibleEntry> DosViewOf(std::vector<HostDirectoryEntry> entries) {
  std::vector<DosVisibleEntry> seen;
  seen.reserve(entries.size());
  for (HostDirectoryEntry& e : entries) {
    if (e.longName == L"." || e.longName == L"..") continue;
    // Windows drops blanks and dots at the end of a path: such a name would
    // open another file than the one listed.
    if (e.longName.empty() || e.longName.back() == L' ' || e.longName.back() == L'.') continue;
    std::string name;
    if (!Cp437OfWide(e.longName, name) || !IsListableDosName(name)) {
      // The long name's conversion may have left text in name; converting the short name replaces
      // it.
      if (e.shortName.empty() || !Cp437OfWide(e.shortName, name) || !IsListableDosName(name)) continue;
    }
    if (IsReservedDeviceName(e.longName) || IsReservedDeviceName(WideOfCp437(name))) continue;
    DosVisibleEntry v;
    v.upper = DosUpper(name);
    v.dosName = std::move(name);
    v.host = std::move(e);
    seen.push_back(std::move(v));
  }
  std::stable_sort(seen.begin(), seen.end(),
                   [](const DosVisibleEntry& a, const DosVisibleEntry& b) { return a.upper < b.upper; });
  std::vector<DosVisibleEntry> out;
  out.reserve(seen.size());
  // Each pass takes one run of equal upper-case names, which the sort has made adjacent. With A,
  // B, B, C the runs have lengths 1, 2 and 1, so A and C are kept.
  for (std::size_t i = 0; i < seen.size();) {
    std::size_t end = i + 1;
    while (end < seen.size() && seen[end].upper == seen[i].upper) ++end;
    if (end == i + 1) out.push_back(std::move(seen[i]));
    i = end;
  }
  return out;
}

std::uint32_t ReadHostDirectory(const std::wstring& directoryPrefix, std::vector<HostDirectoryEntry>& entries) {
  entries.clear();
  const std::wstring pattern = directoryPrefix + L"*";
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoStandard, &data, FindExSearchNameMatch, nullptr,
                                 FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_NO_MORE_FILES ? 0 : e;  // an empty directory
  }
  DWORD error = 0;
  do {
    HostDirectoryEntry e;
    e.longName = data.cFileName;
    e.shortName = data.cAlternateFileName;
    e.attributes = data.dwFileAttributes;
    e.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    e.lastWrite = (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
    entries.push_back(std::move(e));
  } while (FindNextFileW(find, &data));
  // Read before FindClose, which may set another error code.
  error = GetLastError();
  FindClose(find);
  if (error != ERROR_NO_MORE_FILES) {
    // A listing cut short is not handed on as if it were whole.
    entries.clear();
    return error;
  }
  return 0;
}

}  // namespace korvan
