// Test directories on the Windows host: a tree is removed without following
// a link in it, so that no test ever deletes outside its own directory.
#pragma once

#include <windows.h>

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

}  // namespace korvan::testing
