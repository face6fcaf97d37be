#include "platform/windows/windows_host_tree.h"

#include <windows.h>
#include <winternl.h>
// BaseDirectory has a member of this name.
#undef RemoveDirectory

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/windows/windows_errors.h"
#include "platform/windows/windows_handles.h"
#include "platform/windows/windows_identity.h"
#include "platform/windows/windows_names.h"
#include "platform/windows/windows_recycle.h"
#include "platform/windows/windows_text.h"
#include "platform/windows/windows_time.h"
#include "text/entry_path.h"

// The directory listing of an open directory, restricted to one name; the
// Windows API has it only in this form.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE FileHandle, HANDLE Event, PVOID ApcRoutine, PVOID ApcContext,
                                               PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation, ULONG Length,
                                               FILE_INFORMATION_CLASS FileInformationClass, BOOLEAN ReturnSingleEntry,
                                               PUNICODE_STRING FileName, BOOLEAN RestartScan);

namespace korvan {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr std::size_t kBlockSize = 1 << 20;
constexpr NTSTATUS kStatusNoMoreFiles = static_cast<NTSTATUS>(0x80000006L);
constexpr NTSTATUS kStatusNoSuchFile = static_cast<NTSTATUS>(0xC000000FL);
constexpr NTSTATUS kStatusDirectoryNotEmpty = static_cast<NTSTATUS>(0xC0000101L);

// One record of FileDirectoryInformation.
struct DirectoryRecord {
  ULONG nextEntryOffset;
  ULONG fileIndex;
  LARGE_INTEGER creationTime, lastAccessTime, lastWriteTime, changeTime, endOfFile, allocationSize;
  ULONG fileAttributes;
  ULONG fileNameLength;  // in bytes
  WCHAR fileName[1];
};

bool IsReparsePoint(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
bool IsDirectory(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// UTF-8 to UTF-16, refusing what is not valid UTF-8.
bool StrictWideOfUtf8(std::string_view utf8, std::wstring& wide) {
  wide.clear();
  if (utf8.empty()) return true;
  const int size = static_cast<int>(utf8.size());
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (n <= 0) return false;
  wide.resize(static_cast<std::size_t>(n));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), n) == n;
}

// A name Windows would take for one file of a directory and no other: none
// of the characters it forbids (":" would name a stream), no blank or dot at
// the end (which it drops), and no device.
bool IsPlainWindowsName(std::wstring_view name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  for (wchar_t c : name) {
    if (c < 32 || std::wstring_view(L"\"*/:<>?\\|").find(c) != std::wstring_view::npos) return false;
  }
  if (name.back() == L' ' || name.back() == L'.') return false;
  return !IsReservedDeviceName(name);
}

// What an open handle is: a disk file's kind and identity, or kOther for a
// pipe, a character device and the like. A reparse point is no file here.
HostStatus InfoOfHandle(HANDLE h, NodeInfo& info) {
  BY_HANDLE_FILE_INFORMATION data{};
  if (!GetFileInformationByHandle(h, &data)) {
    if (GetFileType(h) != FILE_TYPE_DISK) {
      info = NodeInfo{};
      info.kind = NodeKind::kOther;
      return dos_error::kNone;
    }
    return dos_error::kAccessDenied;
  }
  if (IsReparsePoint(data.dwFileAttributes)) return dos_error::kFileNotFound;
  info.identity = IdentityOfInformation(data);
  info.writable = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
  if (GetFileType(h) != FILE_TYPE_DISK) {
    info.kind = NodeKind::kOther;
  } else {
    info.kind = IsDirectory(data.dwFileAttributes) ? NodeKind::kDirectory : NodeKind::kRegular;
  }
  return dos_error::kNone;
}

// Opens a name relative to an open directory, the name's own reparse point
// (if it is one) rather than what it leads to.
HostStatus OpenRelative(HANDLE directory, const std::wstring& name, ACCESS_MASK access, ULONG options, Handle& out,
                        ULONG share = kShareAll) {
  UNICODE_STRING text;
  text.Buffer = const_cast<PWSTR>(name.c_str());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, directory, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  const NTSTATUS status = NtCreateFile(
      &h, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &io, nullptr, 0, share, FILE_OPEN,
      options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT, nullptr, 0);
  if (status < 0) return StatusOfNt(status, WindowsUse::kTree);
  out = Handle(h);
  return dos_error::kNone;
}

// Whether an open directory's listing holds a name exactly, UTF-16 unit for
// unit (the file system may find it in another case, or by its short name),
// and, unless asked to, not as a reparse point.
HostStatus Listed(HANDLE directory, const std::wstring& name, bool reparsePointToo = false) {
  // Each listing goes through a handle of its own: a handle keeps the name
  // its first listing asked for.
  Handle lister(ReOpenFile(directory, FILE_LIST_DIRECTORY | SYNCHRONIZE, kShareAll, FILE_FLAG_BACKUP_SEMANTICS));
  if (!lister.valid()) return dos_error::kAccessDenied;
  UNICODE_STRING mask;
  mask.Buffer = const_cast<PWSTR>(name.c_str());
  mask.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  mask.MaximumLength = mask.Length;
  std::vector<unsigned char> buffer(64 * 1024);
  bool restart = true;
  while (true) {
    IO_STATUS_BLOCK io{};
    const NTSTATUS status =
        NtQueryDirectoryFile(lister.get(), nullptr, nullptr, nullptr, &io, buffer.data(),
                             static_cast<ULONG>(buffer.size()), FileDirectoryInformation, FALSE, &mask, restart);
    restart = false;
    if (status == kStatusNoMoreFiles || status == kStatusNoSuchFile) return dos_error::kFileNotFound;
    if (status < 0) return StatusOfNt(status, WindowsUse::kTree);
    for (std::size_t at = 0;;) {
      const auto* record = reinterpret_cast<const DirectoryRecord*>(buffer.data() + at);
      const std::wstring_view listed(record->fileName, record->fileNameLength / sizeof(wchar_t));
      if (listed == name) {
        return IsReparsePoint(record->fileAttributes) && !reparsePointToo ? dos_error::kFileNotFound : dos_error::kNone;
      }
      if (record->nextEntryOffset == 0) break;
      at += record->nextEntryOffset;
    }
  }
}

// The components of an entry path, each a plain Windows name; false when
// one is not.
bool ComponentsOf(std::string_view entryPath, std::vector<std::wstring>& components) {
  components.clear();
  if (!IsSearchableEntryPath(entryPath)) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = entryPath.find('/', start);
    const std::string_view part =
        entryPath.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    std::wstring wide;
    if (!StrictWideOfUtf8(part, wide) || !IsPlainWindowsName(wide)) return false;
    components.push_back(std::move(wide));
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// Whether the name that the host gives an open file (and removes it by,
// under Wine) still leads to that file: after a directory on the way was
// renamed, Wine's name is the old one, and may lead to another file now.
bool NameStillLeadsTo(HANDLE h) {
  const std::wstring name = FinalPathOf(h);
  BY_HANDLE_FILE_INFORMATION file{};
  return !name.empty() && GetFileInformationByHandle(h, &file) && NamesFile(name, file);
}

// The path of an open file as the shell takes it: a drive's or a network
// share's, without the "\\?\" of the long form.
bool ShellPathOf(HANDLE h, std::wstring& path) {
  path = FinalPathOf(h);
  if (path.empty()) return false;
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    path = L"\\\\" + path.substr(8);
  } else if (path.rfind(L"\\\\?\\", 0) == 0) {
    path = path.substr(4);
  }
  return true;
}

// Removes an open file or directory when its handle closes.
bool RemoveWhenClosed(HANDLE h) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

class WindowsOpenedFile final : public OpenedFile {
 public:
  explicit WindowsOpenedFile(Handle file) : file_(std::move(file)) {}
  HostStatus ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t& got) override {
    if (ReadAtOffset(file_.get(), offset, buffer, count, got)) return dos_error::kNone;
    return StatusOfWindows(GetLastError(), WindowsUse::kGeneral);
  }

 private:
  Handle file_;
};

class WindowsBaseDirectory final : public BaseDirectory {
 public:
  WindowsBaseDirectory(Handle base, EraseHook eraseHook) : base_(std::move(base)), eraseHook_(std::move(eraseHook)) {}

  HostStatus Lookup(std::string_view entryPath, NodeInfo& info) override {
    Resolved r;
    HostStatus status = Resolve(entryPath, 0, r);
    if (!status.ok()) return status;
    info = r.info;
    return dos_error::kNone;
  }

  // The file that goes is the one checked, through its own handle, which
  // shares nothing but reading: while it is open no other program can write
  // the file, nor rename, replace or delete it.
  HostStatus EraseIfUnchanged(std::string_view entryPath, const FileIdentity& expected) override {
    Resolved r;
    HostStatus status = Resolve(entryPath, DELETE, r, FILE_SHARE_READ);
    if (status.NotFound() && r.finalIsLink) return dos_error::kFileChanged;
    if (!status.ok()) return status;
    if (r.info.kind != NodeKind::kRegular || !(r.info.identity == expected)) return dos_error::kFileChanged;
    if (!NameStillLeadsTo(r.handle.get())) return dos_error::kFileChanged;
    if (eraseHook_) eraseHook_(EraseMoment::kChecked);
    return RemoveWhenClosed(r.handle.get()) ? dos_error::kNone : dos_error::kAccessDenied;
  }

  // The file checked through its handle, then by the Recycle Bin's rules
  // (windows_recycle.h) at the path the host gives that handle.
  HostStatus TrashIfUnchanged(std::string_view entryPath, const FileIdentity& expected) override {
    std::wstring path;
    {
      Resolved r;
      HostStatus status = Resolve(entryPath, 0, r);
      if (status.NotFound() && r.finalIsLink) return dos_error::kFileChanged;
      if (!status.ok()) return status;
      if (r.info.kind != NodeKind::kRegular || !(r.info.identity == expected)) return dos_error::kFileChanged;
      if (!NameStillLeadsTo(r.handle.get()) || !ShellPathOf(r.handle.get(), path)) return dos_error::kFileChanged;
    }
    const Recycled r = RecycleIfTheOne(
        path, false,
        [&expected](const BY_HANDLE_FILE_INFORMATION& file) { return IdentityOfInformation(file) == expected; },
        eraseHook_);
    switch (r.outcome) {
      case RecycleOutcome::kRecycled:
        return dos_error::kNone;
      case RecycleOutcome::kChanged:
      case RecycleOutcome::kRefused:
        return dos_error::kFileChanged;
      case RecycleOutcome::kNoRecycleBin:
        return dos_error::kNoTrash;
      case RecycleOutcome::kFailed:
        break;
    }
    return dos_error::kAccessDenied;
  }

  HostStatus ReadFile(std::string_view entryPath, const FileIdentity& expected, const BlockSink& sink) override {
    Resolved r;
    HostStatus status = Resolve(entryPath, 0, r);
    if (status.NotFound() && r.finalIsLink) return dos_error::kFileChanged;
    if (!status.ok()) return status;
    if (r.info.kind != NodeKind::kRegular || !(r.info.identity == expected)) return dos_error::kFileChanged;
    // The same file as the one checked, opened again for reading.
    Handle file(ReOpenFile(r.handle.get(), GENERIC_READ, kShareAll, FILE_FLAG_SEQUENTIAL_SCAN));
    if (!file.valid()) return dos_error::kAccessDenied;
    NodeInfo now;
    if (!InfoOfHandle(file.get(), now).ok() || now.kind != NodeKind::kRegular || !(now.identity == expected)) {
      return dos_error::kFileChanged;
    }
    std::vector<unsigned char> buffer(kBlockSize);
    std::uint64_t total = 0;
    while (true) {
      DWORD n = 0;
      if (!::ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
        if (GetLastError() == ERROR_HANDLE_EOF) break;
        return dos_error::kAccessDenied;
      }
      if (n == 0) break;
      total += n;
      if (total > expected.size) return dos_error::kFileChanged;
      sink(std::span<const unsigned char>(buffer.data(), n));
    }
    if (!InfoOfHandle(file.get(), now).ok() || total != expected.size || !(now.identity == expected)) {
      return dos_error::kFileChanged;
    }
    return dos_error::kNone;
  }

  // Opened for reading as Lookup finds it, by handle and no reparse point
  // followed: the handle's own information is the file's identity.
  HostStatus OpenFile(std::string_view entryPath, std::unique_ptr<OpenedFile>& file, FileIdentity& identity) override {
    Resolved r;
    HostStatus status = Resolve(entryPath, FILE_READ_DATA, r);
    if (!status.ok()) return status;
    if (r.info.kind != NodeKind::kRegular) return dos_error::kFileNotFound;
    identity = r.info.identity;
    file = std::make_unique<WindowsOpenedFile>(std::move(r.handle));
    return dos_error::kNone;
  }

  HostStatus RemoveDirectory(std::string_view entryPath) override {
    Resolved r;
    HostStatus status = Resolve(entryPath, DELETE, r);
    if (!status.ok()) return status;
    if (r.info.kind != NodeKind::kDirectory) return dos_error::kFileNotFound;
    if (!IsEmptyDirectory(r.handle.get())) return dos_error::kDirectoryNotEmpty;
    if (!NameStillLeadsTo(r.handle.get())) return dos_error::kFileNotFound;
    if (!RemoveWhenClosed(r.handle.get())) {
      return GetLastError() == ERROR_DIR_NOT_EMPTY ? dos_error::kDirectoryNotEmpty : dos_error::kAccessDenied;
    }
    r.handle.Reset();  // the directory goes when its last handle closes
    return dos_error::kNone;
  }

 private:
  struct Resolved {
    std::wstring name;
    Handle handle;  // the final name, opened as it is
    NodeInfo info;
    bool finalIsLink = false;
  };

  // Opens the directories of an entry path one at a time from the base, each
  // listed under its exact name and none a reparse point, then the final
  // name itself with the access asked for (and the right to read its
  // attributes). A final name that is a reparse point is not found.
  HostStatus Resolve(std::string_view entryPath, ACCESS_MASK access, Resolved& r, ULONG share = kShareAll) {
    std::vector<std::wstring> components;
    if (!ComponentsOf(entryPath, components)) return dos_error::kFileNotFound;
    HANDLE current = base_.get();
    Handle held;
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
      HostStatus status = Listed(current, components[i]);
      if (!status.ok()) return status;
      Handle next;
      status = OpenRelative(current, components[i], FILE_LIST_DIRECTORY | FILE_TRAVERSE, FILE_DIRECTORY_FILE, next);
      if (!status.ok()) return status;
      NodeInfo info;
      status = InfoOfHandle(next.get(), info);
      if (!status.ok()) return status;
      if (info.kind != NodeKind::kDirectory) return dos_error::kFileNotFound;
      held = std::move(next);
      current = held.get();
    }
    r.name = components.back();
    HostStatus status = Listed(current, r.name);
    if (!status.ok()) {
      // Told apart from a missing name: a name that is there as a link.
      if (status.NotFound()) r.finalIsLink = ListedAsLink(current, r.name);
      return status;
    }
    status = OpenRelative(current, r.name, access, 0, r.handle, share);
    if (!status.ok()) return status;
    status = InfoOfHandle(r.handle.get(), r.info);
    if (status.NotFound()) r.finalIsLink = true;
    return status;
  }

  static bool ListedAsLink(HANDLE directory, const std::wstring& name) {
    Handle h;
    if (!OpenRelative(directory, name, 0, 0, h).ok()) return false;
    BY_HANDLE_FILE_INFORMATION data{};
    return GetFileInformationByHandle(h.get(), &data) && IsReparsePoint(data.dwFileAttributes);
  }

  static bool IsEmptyDirectory(HANDLE directory) {
    Handle lister(ReOpenFile(directory, FILE_LIST_DIRECTORY | SYNCHRONIZE, kShareAll, FILE_FLAG_BACKUP_SEMANTICS));
    if (!lister.valid()) return false;
    std::vector<unsigned char> buffer(4096);
    bool restart = true;
    while (true) {
      IO_STATUS_BLOCK io{};
      const NTSTATUS status =
          NtQueryDirectoryFile(lister.get(), nullptr, nullptr, nullptr, &io, buffer.data(),
                               static_cast<ULONG>(buffer.size()), FileDirectoryInformation, FALSE, nullptr, restart);
      restart = false;
      if (status == kStatusNoMoreFiles) return true;
      if (status < 0) return false;
      for (std::size_t at = 0;;) {
        const auto* record = reinterpret_cast<const DirectoryRecord*>(buffer.data() + at);
        const std::wstring_view listed(record->fileName, record->fileNameLength / sizeof(wchar_t));
        if (listed != L"." && listed != L"..") return false;
        if (record->nextEntryOffset == 0) break;
        at += record->nextEntryOffset;
      }
    }
  }

  Handle base_;
  EraseHook eraseHook_;
};

// A host path as the Windows API takes it best: "/" written as "\", and a
// run of separators as one (except for the two that begin a network path).
std::wstring Normalized(std::wstring path) {
  std::wstring out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    const wchar_t c = path[i] == L'/' ? L'\\' : path[i];
    if (c == L'\\' && i > 1 && !out.empty() && out.back() == L'\\') continue;
    out += c;
  }
  return out;
}

// A host path's last component, after the last "\" or "/" (or a drive's
// ":").
std::wstring_view LastComponent(std::wstring_view path) {
  const std::size_t at = path.find_last_of(L"\\/:");
  return at == std::wstring_view::npos ? path : path.substr(at + 1);
}

}  // namespace

HostStatus WindowsHostTree::ListDirectory(std::string_view directory, std::vector<std::string>& names) {
  names.clear();
  std::wstring wide;
  if (!StrictWideOfUtf8(directory, wide) || wide.find(L'\0') != std::wstring::npos) return dos_error::kFileNotFound;
  wide = Normalized(std::move(wide));
  if (!wide.empty() && wide.back() != L'\\' && wide.back() != L':') wide += L'\\';
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileExW((wide + L"*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                 FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_NO_MORE_FILES ? dos_error::kNone
                                                                 : StatusOfWindows(e, WindowsUse::kTree);
  }
  do {
    const std::wstring_view name(data.cFileName);
    if (name == L"." || name == L"..") continue;
    bool ok = true;
    std::string utf8 = Utf8OfWide(name, &ok);
    if (ok) names.push_back(std::move(utf8));  // an unpaired surrogate names nothing in UTF-8
  } while (FindNextFileW(find, &data));
  const DWORD e = GetLastError();
  FindClose(find);
  return e == ERROR_NO_MORE_FILES ? dos_error::kNone : dos_error::kAccessDenied;
}

// The user's own path, links followed, but its last component must be a
// name its directory lists exactly, as a case-sensitive search would have
// it.
HostStatus WindowsHostTree::Stat(std::string_view path, NodeInfo& info) {
  std::wstring wide;
  if (path.empty() || !StrictWideOfUtf8(path, wide) || wide.find(L'\0') != std::wstring::npos) {
    return dos_error::kFileNotFound;
  }
  wide = Normalized(std::move(wide));
  const std::wstring_view last = LastComponent(wide);
  if (!IsPlainWindowsName(last) || wide.find_first_of(L"*?") != std::wstring::npos) return dos_error::kFileNotFound;
  // The directory's own listing is asked for the name (a search by the
  // path alone would find it in any case).
  std::wstring parent = wide.substr(0, wide.size() - last.size());
  if (parent.empty() || parent.back() == L':') parent += L".";
  Handle directory(CreateFileW(parent.c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!directory.valid()) return StatusOfWindows(GetLastError(), WindowsUse::kTree);
  if (HostStatus status = Listed(directory.get(), std::wstring(last), true); !status.ok()) return status;
  Handle h(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return StatusOfWindows(GetLastError(), WindowsUse::kTree);
  return InfoOfHandle(h.get(), info);
}

HostStatus WindowsHostTree::OpenBase(std::string_view directory, std::unique_ptr<BaseDirectory>& base) {
  std::wstring wide;
  if (!StrictWideOfUtf8(directory, wide) || wide.find(L'\0') != std::wstring::npos) return dos_error::kFileNotFound;
  wide = wide.empty() ? std::wstring(L".") : Normalized(std::move(wide));
  Handle h(CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                       kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return StatusOfWindows(GetLastError(), WindowsUse::kTree);
  BY_HANDLE_FILE_INFORMATION data{};
  if (!GetFileInformationByHandle(h.get(), &data) || !IsDirectory(data.dwFileAttributes)) {
    return dos_error::kFileNotFound;
  }
  base = std::make_unique<WindowsBaseDirectory>(std::move(h), options_.eraseHook);
  return dos_error::kNone;
}

bool WindowsHostTree::HostTimeOfDosTime(std::uint16_t date, std::uint16_t time, std::int64_t& seconds) {
  std::uint64_t fileTime = 0;
  if (!FileTimeOfDosTime(DosDateTime{time, date}, fileTime)) return false;
  seconds = static_cast<std::int64_t>(fileTime / 10'000'000u) - 11644473600;
  return true;
}

}  // namespace korvan
