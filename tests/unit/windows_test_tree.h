// Test directories on the Windows host: a tree is removed without following
// a link in it, so that no test ever deletes outside its own directory.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <string>

namespace korvan::testing {

// Removes a directory and everything in it. A link (a reparse point) is
// removed as the link and never entered; read-only entries lose that
// attribute first. True when the directory itself is gone.
inline bool RemoveWindowsTree(const std::wstring& directory) {
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW((directory + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = directory + L"\\" + name;
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      const bool isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      const bool isLink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      if (isDirectory && !isLink) {
        RemoveWindowsTree(path);
      } else if (!(isDirectory ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str()))) {
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  SetFileAttributesW(directory.c_str(), FILE_ATTRIBUTE_NORMAL);
  return RemoveDirectoryW(directory.c_str()) != 0;
}

// Removes everything a directory holds, and leaves the directory.
inline void EmptyWindowsDirectory(const std::wstring& directory) {
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW((directory + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = directory + L"\\" + name;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
        (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      RemoveWindowsTree(path);
    } else {
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(path.c_str());
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

inline bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// The Unix path of a Windows one, as Wine has it; empty elsewhere.
inline std::string WineUnixPath(const std::wstring& path) {
  using Convert = char*(CDECL*)(LPCWSTR);
  const auto convert = reinterpret_cast<Convert>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (convert == nullptr) return {};
  char* unix = convert(path.c_str());
  if (unix == nullptr) return {};
  std::string out(unix);
  HeapFree(GetProcessHeap(), 0, unix);
  return out;
}

// Under Wine the Recycle Bin is the freedesktop.org trash of XDG_DATA_HOME,
// which the shell looks up once for the whole process: a home of the test
// process's own, in the temporary directory, holding "Trash". Empty
// elsewhere than under Wine, where the Recycle Bin is the user's own and the
// tests leave it alone. EmptyWineTrash takes away what the trash holds.
inline const std::wstring& WineTrashHome() {
  static const std::wstring home = [] {
    if (!UnderWine()) return std::wstring();
    wchar_t temp[MAX_PATH];
    if (GetTempPathW(MAX_PATH, temp) == 0) return std::wstring();
    std::wstring dir;
    static unsigned made = 0;
    do {
      dir = std::wstring(temp) + L"kvtrash" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++made);
    } while (!CreateDirectoryW(dir.c_str(), nullptr) && GetLastError() == ERROR_ALREADY_EXISTS);
    const std::string unix = WineUnixPath(dir);
    if (unix.empty()) return std::wstring();
    std::wstring wide(unix.begin(), unix.end());  // the test's paths are ASCII
    if (!SetEnvironmentVariableW(L"XDG_DATA_HOME", wide.c_str())) return std::wstring();
    return dir;
  }();
  static const bool removedAtExit = !home.empty() && std::atexit([] { RemoveWindowsTree(WineTrashHome()); }) == 0;
  (void)removedAtExit;
  return home;
}

inline void EmptyWineTrash() {
  if (WineTrashHome().empty()) return;
  EmptyWindowsDirectory(WineTrashHome() + L"\\Trash\\files");
  EmptyWindowsDirectory(WineTrashHome() + L"\\Trash\\info");
}

}  // namespace korvan::testing
