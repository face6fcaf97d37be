#include "platform/windows/windows_recycle.h"

#include <shellapi.h>

#include <cwctype>
#include <vector>

#include "platform/windows/windows_handles.h"

namespace korvan {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::wstring FullPath(const std::wstring& path) {
  std::vector<wchar_t> buffer(MAX_PATH);
  DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
  if (n >= buffer.size()) {
    buffer.resize(n + 1);
    n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
  }
  return n == 0 || n >= buffer.size() ? std::wstring() : std::wstring(buffer.data(), n);
}

bool HasRecycleBin(const std::wstring& full) {
  std::vector<wchar_t> root(full.size() + 2);
  if (!GetVolumePathNameW(full.c_str(), root.data(), static_cast<DWORD>(root.size()))) return false;
  SHQUERYRBINFO info{};
  info.cbSize = sizeof info;
  return SUCCEEDED(SHQueryRecycleBinW(root.data(), &info));
}

// Whether a path lies in a Recycle Bin: the volume's "$Recycle.Bin", or,
// under Wine, the files/ of a freedesktop.org trash ("Trash", ".Trash-UID"
// or ".Trash\UID").
bool InRecycleBin(std::wstring path) {
  for (wchar_t& c : path) c = static_cast<wchar_t>(towupper(c));
  if (path.find(L"\\$RECYCLE.BIN\\") != std::wstring::npos) return true;
  const std::size_t files = path.rfind(L"\\FILES\\");
  if (files == std::wstring::npos || files == 0) return false;
  const std::wstring before = path.substr(0, files);
  const std::wstring trash = before.substr(before.rfind(L'\\') + 1);
  if (trash == L"TRASH" || trash.rfind(L".TRASH-", 0) == 0) return true;
  const std::size_t up = before.rfind(L'\\');
  return up != std::wstring::npos && up > 0 && before.substr(0, up).ends_with(L"\\.TRASH");
}

// Whether the host names an open file by the path it was opened by even
// after the file moved (as Wine does): it cannot tell where the file went,
// and one that left its place is taken to be in the Recycle Bin.
bool KeepsOpenedName(HANDLE h, const std::wstring& full) {
  std::wstring now = FinalPathOf(h);
  if (now.rfind(L"\\\\?\\", 0) == 0) now = now.substr(4);
  return CompareStringOrdinal(now.c_str(), static_cast<int>(now.size()), full.c_str(), static_cast<int>(full.size()),
                              TRUE) == CSTR_EQUAL;
}

}  // namespace

Recycled RecycleIfTheOne(const std::wstring& hostPath, bool followLinks,
                         const std::function<bool(const BY_HANDLE_FILE_INFORMATION& file)>& isTheOne,
                         const EraseHook& hook) {
  Recycled r;
  const std::wstring full = FullPath(hostPath);
  if (full.empty()) {
    r.error = GetLastError();
    return r;
  }
  if (!HasRecycleBin(full)) {
    r.outcome = RecycleOutcome::kNoRecycleBin;
    return r;
  }
  // The name itself, a link as a link: held, for its attributes only, so
  // that the shell's move does not wait for it.
  Handle watch(CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!watch.valid()) {
    r.error = GetLastError();
    return r;
  }
  BY_HANDLE_FILE_INFORMATION itself{};
  if (!GetFileInformationByHandle(watch.get(), &itself) || GetFileType(watch.get()) != FILE_TYPE_DISK) {
    r.outcome = RecycleOutcome::kChanged;
    return r;
  }
  BY_HANDLE_FILE_INFORMATION file = itself;
  if ((itself.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    if (!followLinks) {
      r.outcome = RecycleOutcome::kChanged;
      return r;
    }
    Handle target(CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!target.valid() || !GetFileInformationByHandle(target.get(), &file)) {
      r.outcome = RecycleOutcome::kChanged;
      return r;
    }
  }
  if (!isTheOne(file)) {
    r.outcome = RecycleOutcome::kChanged;
    return r;
  }
  if ((file.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    r.outcome = RecycleOutcome::kRefused;
    return r;
  }
  if (hook) hook(EraseMoment::kChecked);

  std::wstring from = full;
  from.push_back(L'\0');  // the list of paths ends with an empty one
  SHFILEOPSTRUCTW operation{};
  operation.wFunc = FO_DELETE;
  operation.pFrom = from.c_str();
  operation.fFlags = FOF_ALLOWUNDO | FOF_NO_UI;
  const int failed = SHFileOperationW(&operation);
  const bool done = failed == 0 && !operation.fAnyOperationsAborted;
  // The file checked either left its place for the Recycle Bin, or it did
  // not: then the shell moved nothing (whatever it says), or another file
  // that took the name meanwhile (the file checked being then gone, or
  // elsewhere).
  if (NamesFile(full, itself)) {
    r.outcome = RecycleOutcome::kFailed;
    r.error = failed != 0 ? static_cast<DWORD>(failed) : ERROR_CANCELLED;
    return r;
  }
  BY_HANDLE_FILE_INFORMATION after{};
  if (!done || !GetFileInformationByHandle(watch.get(), &after) || after.nNumberOfLinks == 0 ||
      !(InRecycleBin(FinalPathOf(watch.get())) || KeepsOpenedName(watch.get(), full))) {
    r.outcome = RecycleOutcome::kChanged;
    return r;
  }
  r.outcome = RecycleOutcome::kRecycled;
  return r;
}

}  // namespace korvan
