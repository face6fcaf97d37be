#include "platform/windows/windows_files.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dos/dos_names.h"
#include "platform/windows/windows_errors.h"
#include "platform/windows/windows_files_probe.h"
#include "platform/windows/windows_identity.h"
#include "platform/windows/windows_names.h"
#include "platform/windows/windows_recycle.h"
#include "platform/windows/windows_text.h"
#include "platform/windows/windows_time.h"

namespace korvan {

namespace {

// Each open file reads through a buffer of this size and holds back writes
// up to it.
constexpr std::size_t kBufferBytes = 64 * 1024;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr std::uint8_t kDosAttributeBits =
    attribute::kReadOnly | attribute::kHidden | attribute::kSystem | attribute::kDirectory | attribute::kArchive;

// A directory that cannot be reached is a path not found.
DosError DirectoryErrorOf(DWORD e) { return DosErrorOfWindows(e, WindowsUse::kDirectory); }

bool IsDirectory(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
bool IsReadOnly(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_READONLY) != 0; }
bool IsReparsePoint(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
std::uint8_t DosAttributesOf(DWORD attributes) { return static_cast<std::uint8_t>(attributes & kDosAttributeBits); }

std::uint64_t FileTimeValue(const FILETIME& t) { return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; }

// Hidden, system and directory entries are found only when the mask asks
// for them; every search of the program asks for all of them.
bool MaskAdmits(std::uint8_t mask, std::uint8_t attributes) {
  const std::uint8_t special = attribute::kHidden | attribute::kSystem | attribute::kDirectory;
  return (attributes & special & ~mask) == 0;
}

// A DOS path taken apart: the host prefix of its drive and root, its
// directories and its last component.
struct DosPath {
  std::wstring prefix;
  std::vector<std::string_view> directories;
  std::string_view name;  // maybe empty
};

DosError SplitDosPath(std::string_view path, DosPath& out) {
  out = DosPath{};
  if (path.size() >= 2 && path[1] == ':') {
    const char drive = path[0];
    if (!((drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z'))) return dos_error::kInvalidDrive;
    out.prefix = {static_cast<wchar_t>(drive), L':'};
    path.remove_prefix(2);
  }
  if (!path.empty() && path.front() == '\\') {
    out.prefix += L'\\';
    path.remove_prefix(1);
  }
  for (;;) {
    const std::size_t slash = path.find('\\');
    if (slash == std::string_view::npos) {
      out.name = path;
      return dos_error::kNone;
    }
    const std::string_view part = path.substr(0, slash);
    if (part.empty()) return dos_error::kPathNotFound;
    out.directories.push_back(part);
    path.remove_prefix(slash + 1);
  }
}

// What a name of a directory stands for, with the facts of the file itself
// (of the file a link leads to).
struct Found {
  std::wstring hostPath;
  std::string dosName;
  DWORD attributes = 0;
  std::uint64_t size = 0;
  std::uint64_t lastWrite = 0;
};

// The facts of the file a listed entry stands for. A link is followed, as
// every program that opens it follows it; one that leads nowhere stands for
// nothing. Devices stand for nothing either.
bool FactsOf(const std::wstring& prefix, const DosVisibleEntry& v, Found& out) {
  out = Found{};
  out.hostPath = prefix + v.host.longName;
  out.dosName = v.dosName;
  out.attributes = v.host.attributes;
  out.size = v.host.size;
  out.lastWrite = v.host.lastWrite;
  if ((out.attributes & FILE_ATTRIBUTE_DEVICE) != 0) return false;
  if (!IsReparsePoint(out.attributes)) return true;
  HANDLE h = CreateFileW(out.hostPath.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info) && GetFileType(h) == FILE_TYPE_DISK;
  CloseHandle(h);
  if (!ok) return false;
  out.attributes = info.dwFileAttributes | (out.attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  out.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  out.lastWrite = FileTimeValue(info.ftLastWriteTime);
  return true;
}

void FillResult(const Found& f, SearchResult& result) {
  result = SearchResult{};
  result.attribute = DosAttributesOf(f.attributes);
  const FileTimeDosTimes times = DosTimesOfFileTime(f.lastWrite);
  result.dateTime = times.down;
  result.dateTimeUp = times.up;
  result.dateTimeBeyondDos = !times.held;
  if (!IsDirectory(f.attributes)) {
    result.sizeOver32Bits = f.size > 0xFFFFFFFFu;
    result.size = result.sizeOver32Bits ? 0xFFFFFFFFu : static_cast<std::uint32_t>(f.size);
  }
  result.name = f.dosName;
}

// What a handle tells of the open file.
bool InfoOf(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) {
  return GetFileInformationByHandle(h, &info) != 0 && GetFileType(h) == FILE_TYPE_DISK;
}

// The identity of the file a host path names, a link followed.
DosError IdentityOfPath(const std::wstring& hostPath, FileIdentity& identity) {
  HANDLE h = CreateFileW(hostPath.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return DosErrorOfWindows(GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = InfoOf(h, info);
  CloseHandle(h);
  if (!ok) return dos_error::kAccessDenied;
  identity = IdentityOfInformation(info);
  return dos_error::kNone;
}

struct OpenFile {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::uint64_t position = 0;
  std::vector<char> readBuffer;  // allocated on the first buffered read
  std::uint64_t readStart = 0;
  std::size_t readLength = 0;
  std::string writeBuffer;  // bytes not yet written, from writeStart on
  std::uint64_t writeStart = 0;
  bool timeSet = false;
  bool writtenSinceTimeSet = false;
  std::uint64_t setTime = 0;
};

// Whether DOS would take a host name, long or short, for a name already in
// upper case: also a name that DOS cannot list counts, in any case.
bool DosTakesFor(const HostDirectoryEntry& e, const std::string& upper) {
  std::string longName, shortName;
  if (Cp437OfWide(e.longName, longName) && DosUpper(longName) == upper) return true;
  return !e.shortName.empty() && Cp437OfWide(e.shortName, shortName) && DosUpper(shortName) == upper;
}

}  // namespace

struct WindowsDosFiles::Impl {
  Options options;
  std::map<FileHandle, OpenFile> files;
  FileHandle nextHandle = 5;
  std::vector<Found> matches;
  std::size_t nextMatch = 0;
  std::uint8_t mask = 0;
  // The file that the last search found, as it found it: an erasure of the
  // same file checks that it is still the file that was compared.
  bool lastFoundValid = false;
  Found lastFound;

  DosError List(const std::wstring& prefix, std::vector<DosVisibleEntry>& view) {
    std::vector<HostDirectoryEntry> entries;
    if (DWORD e = ReadHostDirectory(prefix, entries)) return DirectoryErrorOf(e);
    view = DosViewOf(std::move(entries));
    return dos_error::kNone;
  }

  // The one entry of a directory that a DOS name (no wildcards) names.
  DosError FindChild(const std::wstring& prefix, std::string_view dosName, Found& found) {
    if (HasWildcard(dosName) || !IsListableDosName(dosName)) return dos_error::kFileNotFound;
    if (IsReservedDeviceName(WideOfCp437(dosName))) return dos_error::kFileNotFound;
    std::vector<DosVisibleEntry> view;
    if (DosError err = List(prefix, view)) return err;
    const std::string upper = DosUpper(dosName);
    auto it = std::lower_bound(view.begin(), view.end(), upper,
                               [](const DosVisibleEntry& v, const std::string& key) { return v.upper < key; });
    if (it == view.end() || it->upper != upper) return dos_error::kFileNotFound;
    if (!FactsOf(prefix, *it, found)) return dos_error::kFileNotFound;
    return dos_error::kNone;
  }

  DosError ResolveDirectory(const DosPath& path, std::wstring& prefix) {
    prefix = path.prefix;
    for (std::string_view part : path.directories) {
      if (HasWildcard(part)) return dos_error::kPathNotFound;
      if (part == ".") continue;  // the directory itself, which the next use checks
      if (part == "..") {
        prefix += L"..\\";
        continue;
      }
      Found child;
      if (DosError err = FindChild(prefix, part, child)) {
        return err == dos_error::kFileNotFound ? dos_error::kPathNotFound : err;
      }
      if (!IsDirectory(child.attributes)) return dos_error::kPathNotFound;
      prefix = child.hostPath + L"\\";
    }
    return dos_error::kNone;
  }

  DosError ResolveEntry(std::string_view path, Found& found, std::wstring* directory = nullptr) {
    DosPath parts;
    if (DosError err = SplitDosPath(path, parts)) return err;
    std::wstring prefix;
    if (DosError err = ResolveDirectory(parts, prefix)) return err;
    if (parts.name.empty()) return dos_error::kPathNotFound;
    if (directory) *directory = prefix;
    return FindChild(prefix, parts.name, found);
  }

  OpenFile* Find(FileHandle handle) {
    auto it = files.find(handle);
    return it == files.end() ? nullptr : &it->second;
  }

  FileHandle Adopt(HANDLE h) {
    while (files.count(nextHandle) != 0 || nextHandle == kNoFile) ++nextHandle;
    const FileHandle handle = nextHandle++;
    OpenFile f;
    f.handle = h;
    files[handle] = std::move(f);
    return handle;
  }

  // The handle opened, unless err says it may not serve: then it is closed.
  DosError AdoptUnless(DosError err, HANDLE h, FileHandle& handle) {
    if (err != dos_error::kNone) {
      CloseHandle(h);
      return err;
    }
    handle = Adopt(h);
    return dos_error::kNone;
  }

  // Where a file of a DOS path would be made: the host directory (prefix),
  // the name as the host writes it, and every host name there that DOS
  // would take for it, also those it cannot see. A name that can be no
  // file ("." or "..", a device) gives refused.
  struct NewName {
    std::wstring prefix;
    std::wstring wideName;
    std::vector<HostDirectoryEntry> entries;
    std::vector<const HostDirectoryEntry*> same;  // in entries
  };
  DosError LookForNewName(std::string_view path, DosError refused, NewName& out) {
    lastFoundValid = false;
    DosPath parts;
    if (DosError err = SplitDosPath(path, parts)) return err;
    if (DosError err = ResolveDirectory(parts, out.prefix)) return err;
    const std::string_view name = parts.name;
    if (name == "." || name == "..") return refused;
    if (HasWildcard(name) || !IsListableDosName(name)) return dos_error::kPathNotFound;
    out.wideName = WideOfCp437(name);
    if (IsReservedDeviceName(out.wideName)) return refused;
    if (DWORD e = ReadHostDirectory(out.prefix, out.entries)) return DirectoryErrorOf(e);
    const std::string upper = DosUpper(name);
    for (const HostDirectoryEntry& e : out.entries) {
      if (DosTakesFor(e, upper)) out.same.push_back(&e);
    }
    return dos_error::kNone;
  }

  // Makes the new file at prefix + wideName only where nothing stands: a
  // link of that name that leads nowhere is not followed to make one
  // elsewhere. A name taken by then gives taken.
  DosError CreateOnly(const NewName& at, DosError taken, FileHandle& handle) {
    const std::wstring hostPath = at.prefix + at.wideName;
    HANDLE h = CreateFileW(hostPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD e = GetLastError();
      return e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS ? taken : DosErrorOfWindows(e);
    }
    handle = Adopt(h);
    return dos_error::kNone;
  }

  // Reads at a position; -1 on failure, with the error in error.
  long long PRead(HANDLE h, char* into, std::size_t count, std::uint64_t at, DWORD& error) {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    o.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
    if (!ReadFile(h, into, want, &n, &o)) {
      error = GetLastError();
      if (error == ERROR_HANDLE_EOF) return 0;
      return -1;
    }
    return n;
  }

  DosError Flush(OpenFile& f) {
    std::size_t done = 0;
    DosError err = dos_error::kNone;
    while (done < f.writeBuffer.size()) {
      const std::uint64_t at = f.writeStart + done;
      OVERLAPPED o{};
      o.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
      o.OffsetHigh = static_cast<DWORD>(at >> 32);
      DWORD n = 0;
      const DWORD want = static_cast<DWORD>(f.writeBuffer.size() - done);
      if (!WriteFile(f.handle, f.writeBuffer.data() + done, want, &n, &o)) {
        err = DosErrorOfWindows(GetLastError(), WindowsUse::kWrite);
        break;
      }
      if (n == 0) {
        err = dos_error::kDiskWrite;
        break;
      }
      done += n;
    }
    f.writeBuffer.clear();
    return err;
  }

  DosError ApplyTime(OpenFile& f) {
    FILETIME t{static_cast<DWORD>(f.setTime & 0xFFFFFFFFu), static_cast<DWORD>(f.setTime >> 32)};
    if (!::SetFileTime(f.handle, nullptr, nullptr, &t)) return DosErrorOfWindows(GetLastError());
    f.writtenSinceTimeSet = false;
    return dos_error::kNone;
  }

  // Writes what is held back; a time set earlier stays the file's time, as
  // under DOS, also when bytes were written after it was set.
  DosError Sync(OpenFile& f) {
    if (DosError err = Flush(f)) return err;
    if (f.timeSet && f.writtenSinceTimeSet) return ApplyTime(f);
    return dos_error::kNone;
  }
};

void* WindowsFilesProbe::HostHandle(FileHandle handle) const {
  const OpenFile* f = files_.impl_->Find(handle);
  return f ? f->handle : INVALID_HANDLE_VALUE;
}

void WindowsFilesProbe::ReplaceHostHandle(FileHandle handle, void* hostHandle) {
  if (OpenFile* f = files_.impl_->Find(handle)) f->handle = hostHandle;
}

WindowsDosFiles::WindowsDosFiles() : impl_(std::make_unique<Impl>()) {}

WindowsDosFiles::WindowsDosFiles(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}

WindowsDosFiles::~WindowsDosFiles() {
  for (auto& [handle, f] : impl_->files) {
    (void)impl_->Sync(f);
    CloseHandle(f.handle);
  }
}

HostStatus WindowsDosFiles::FindFirst(std::string_view path, std::uint8_t attributeMask, SearchResult& result) {
  Impl& s = *impl_;
  s.matches.clear();
  s.nextMatch = 0;
  s.mask = attributeMask;
  s.lastFoundValid = false;
  DosPath parts;
  if (DosError err = SplitDosPath(path, parts)) return err;
  std::wstring prefix;
  if (DosError err = s.ResolveDirectory(parts, prefix)) return err;
  if (parts.name.empty()) return dos_error::kPathNotFound;

  if (HasWildcard(parts.name)) {
    std::vector<DosVisibleEntry> view;
    if (DosError err = s.List(prefix, view)) return err;
    for (const DosVisibleEntry& v : view) {
      if (!DosWildcardMatch(parts.name, v.dosName)) continue;
      Found f;
      if (FactsOf(prefix, v, f)) s.matches.push_back(std::move(f));
    }
    HostStatus err = FindNext(result);
    return err == dos_error::kNoMoreFiles ? dos_error::kFileNotFound : err;
  }

  if (parts.name == "." || parts.name == "..") return dos_error::kFileNotFound;  // not listed
  Found found;
  if (DosError err = s.FindChild(prefix, parts.name, found)) return err;
  if (!MaskAdmits(attributeMask, DosAttributesOf(found.attributes))) return dos_error::kFileNotFound;
  FillResult(found, result);
  (void)IdentityOfPath(found.hostPath, result.identity);  // none: an erase finds it changed
  s.lastFound = std::move(found);
  s.lastFoundValid = true;
  return dos_error::kNone;
}

HostStatus WindowsDosFiles::FindNext(SearchResult& result) {
  Impl& s = *impl_;
  while (s.nextMatch < s.matches.size()) {
    Found& f = s.matches[s.nextMatch++];
    if (!MaskAdmits(s.mask, DosAttributesOf(f.attributes))) continue;
    FillResult(f, result);
    (void)IdentityOfPath(f.hostPath, result.identity);
    s.lastFound = f;
    s.lastFoundValid = true;
    return dos_error::kNone;
  }
  s.lastFoundValid = false;
  return dos_error::kNoMoreFiles;
}

HostStatus WindowsDosFiles::GetAttributes(std::string_view path, std::uint16_t& attributes) {
  Impl& s = *impl_;
  DosPath parts;
  if (DosError err = SplitDosPath(path, parts)) return err;
  std::wstring prefix;
  if (DosError err = s.ResolveDirectory(parts, prefix)) return err;
  if (parts.name.empty()) return dos_error::kPathNotFound;
  if (parts.name == "." || parts.name == "..") {
    // A directory itself: there when it can be listed.
    std::vector<HostDirectoryEntry> entries;
    const std::wstring self = prefix + (parts.name == "." ? L"" : L"..\\");
    if (DWORD e = ReadHostDirectory(self, entries)) return DirectoryErrorOf(e);
    attributes = attribute::kDirectory;
    return dos_error::kNone;
  }
  Found found;
  if (DosError err = s.FindChild(prefix, parts.name, found)) return err;
  attributes = DosAttributesOf(found.attributes);
  return dos_error::kNone;
}

HostStatus WindowsDosFiles::Open(std::string_view path, FileHandle& handle) {
  Impl& s = *impl_;
  if (s.files.size() >= kMaxOpenFiles) return dos_error::kTooManyOpenFiles;
  Found found;
  if (DosError err = s.ResolveEntry(path, found)) return err;
  // Read-only is the file's own attribute, whoever runs the program.
  if (IsDirectory(found.attributes) || IsReadOnly(found.attributes)) return dos_error::kAccessDenied;
  HANDLE h = CreateFileW(found.hostPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return DosErrorOfWindows(GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  DosError err = dos_error::kNone;
  if (!InfoOf(h, info)) {
    err = dos_error::kFileNotFound;  // was swapped for a device
  } else if (IsDirectory(info.dwFileAttributes) || IsReadOnly(info.dwFileAttributes)) {
    err = dos_error::kAccessDenied;
  }
  return s.AdoptUnless(err, h, handle);
}

HostStatus WindowsDosFiles::Create(std::string_view path, FileHandle& handle) {
  Impl& s = *impl_;
  if (s.files.size() >= kMaxOpenFiles) return dos_error::kTooManyOpenFiles;
  Impl::NewName at;
  if (DosError err = s.LookForNewName(path, dos_error::kAccessDenied, at)) return err;
  // Names differing only in case stand for none of them.
  if (at.same.size() > 1) return dos_error::kAccessDenied;
  if (at.same.empty()) return s.CreateOnly(at, dos_error::kAccessDenied, handle);

  const HostDirectoryEntry& existing = *at.same.front();
  // A link, a directory, a device or a read-only file: none of them is
  // emptied or written through. Nor is a file with other names (a hard
  // link): the file behind it may lie anywhere.
  if (IsReparsePoint(existing.attributes) || IsDirectory(existing.attributes) || IsReadOnly(existing.attributes) ||
      IsReservedDeviceName(existing.longName)) {
    return dos_error::kAccessDenied;
  }
  const std::wstring hostPath = at.prefix + existing.longName;
  HANDLE h = CreateFileW(hostPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return DosErrorOfWindows(GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  DosError err = dos_error::kNone;
  if (!InfoOf(h, info) || IsReparsePoint(info.dwFileAttributes) || IsDirectory(info.dwFileAttributes) ||
      IsReadOnly(info.dwFileAttributes) || info.nNumberOfLinks > 1) {
    err = dos_error::kAccessDenied;
  } else {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) {
      err = DosErrorOfWindows(GetLastError(), WindowsUse::kWrite);
    }
  }
  return s.AdoptUnless(err, h, handle);
}

// Any host name that DOS would take for this one, in any case, long or
// short, is there already; and the host makes the file only where nothing
// stands.
HostStatus WindowsDosFiles::CreateNew(std::string_view path, FileHandle& handle) {
  Impl& s = *impl_;
  Impl::NewName at;
  if (DosError err = s.LookForNewName(path, dos_error::kFileExists, at)) return err;
  if (!at.same.empty()) return dos_error::kFileExists;
  return s.CreateOnly(at, dos_error::kFileExists, handle);
}

DosError ResolveExistingDosPath(std::string_view dosPath, std::wstring& hostPath) {
  WindowsDosFiles::Impl resolver;
  Found found;
  if (DosError err = resolver.ResolveEntry(dosPath, found)) return err;
  hostPath = found.hostPath;
  return dos_error::kNone;
}

HostStatus WindowsDosFiles::Identify(std::string_view path, FileIdentity& identity) {
  Found found;
  if (DosError err = impl_->ResolveEntry(path, found)) return err;
  return IdentityOfPath(found.hostPath, identity);
}

HostStatus WindowsDosFiles::IdentifyOpen(FileHandle handle, FileIdentity& identity) {
  OpenFile* f = impl_->Find(handle);
  if (!f) return dos_error::kInvalidHandle;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!InfoOf(f->handle, info)) return DosErrorOfWindows(GetLastError());
  identity = IdentityOfInformation(info);
  return dos_error::kNone;
}

HostStatus WindowsDosFiles::EraseIfUnchanged(std::string_view path, const FileIdentity& expected) {
  FileIdentity now;
  if (HostStatus err = Identify(path, now); !err.ok()) return err;
  if (!(now == expected)) return dos_error::kFileChanged;
  return EraseChecked(path, &expected);
}

HostStatus WindowsDosFiles::TrashIfUnchanged(std::string_view path, const FileIdentity& expected) {
  Impl& s = *impl_;
  Found found;
  DosError err = s.ResolveEntry(path, found);
  s.lastFoundValid = false;
  if (err) return err;
  FileIdentity now;
  if (DosError e = IdentityOfPath(found.hostPath, now)) return e;
  if (!(now == expected)) return dos_error::kFileChanged;
  if (IsDirectory(found.attributes) || IsReadOnly(found.attributes)) return dos_error::kAccessDenied;
  const Recycled r = RecycleIfTheOne(
      found.hostPath, true,
      [&expected](const BY_HANDLE_FILE_INFORMATION& file) { return IdentityOfInformation(file) == expected; },
      s.options.eraseHook);
  switch (r.outcome) {
    case RecycleOutcome::kRecycled:
      return dos_error::kNone;
    case RecycleOutcome::kChanged:
      return dos_error::kFileChanged;
    case RecycleOutcome::kRefused:
      return dos_error::kAccessDenied;
    case RecycleOutcome::kNoRecycleBin:
      return dos_error::kNoTrash;
    case RecycleOutcome::kFailed:
      break;
  }
  return DosErrorOfWindows(r.error);
}

HostStatus WindowsDosFiles::Seek(FileHandle handle, std::uint32_t position) {
  OpenFile* f = impl_->Find(handle);
  if (!f) return dos_error::kInvalidHandle;
  f->position = position;  // reads and writes carry their own position
  return dos_error::kNone;
}

HostStatus WindowsDosFiles::FileSize(FileHandle handle, std::uint64_t& size) {
  Impl& s = *impl_;
  OpenFile* f = s.Find(handle);
  if (!f) return dos_error::kInvalidHandle;
  if (DosError err = s.Flush(*f)) return err;
  LARGE_INTEGER n{};
  if (!GetFileSizeEx(f->handle, &n)) return DosErrorOfWindows(GetLastError());
  size = static_cast<std::uint64_t>(n.QuadPart);
  return dos_error::kNone;
}

HostStatus WindowsDosFiles::Read(FileHandle handle, void* buffer, std::size_t count, std::size_t& delivered) {
  delivered = 0;
  Impl& s = *impl_;
  OpenFile* f = s.Find(handle);
  if (!f) return dos_error::kInvalidHandle;
  if (DosError err = s.Flush(*f)) return err;
  char* out = static_cast<char*>(buffer);
  DWORD error = 0;
  while (delivered < count) {
    if (f->position >= f->readStart && f->position < f->readStart + f->readLength) {
      const auto offset = static_cast<std::size_t>(f->position - f->readStart);
      const std::size_t n = std::min(count - delivered, f->readLength - offset);
      std::memcpy(out + delivered, f->readBuffer.data() + offset, n);
      delivered += n;
      f->position += n;
      continue;
    }
    const std::size_t wanted = count - delivered;
    if (wanted >= kBufferBytes) {  // a large read goes straight into the caller's buffer
      const long long n = s.PRead(f->handle, out + delivered, wanted, f->position, error);
      if (n < 0) return DosErrorOfWindows(error);
      if (n == 0) break;
      delivered += static_cast<std::size_t>(n);
      f->position += static_cast<std::uint64_t>(n);
      continue;
    }
    if (f->readBuffer.empty()) f->readBuffer.resize(kBufferBytes);
    const long long n = s.PRead(f->handle, f->readBuffer.data(), kBufferBytes, f->position, error);
    if (n < 0) {
      f->readLength = 0;
      return DosErrorOfWindows(error);
    }
    f->readStart = f->position;
    f->readLength = static_cast<std::size_t>(n);
    if (n == 0) break;  // the end of the file
  }
  return dos_error::kNone;
}

HostStatus WindowsDosFiles::WriteBytes(FileHandle handle, std::string_view bytes) {
  Impl& s = *impl_;
  OpenFile* f = s.Find(handle);
  if (!f) return dos_error::kInvalidHandle;
  if (bytes.empty()) return dos_error::kNone;
  if (!f->writeBuffer.empty() && f->position != f->writeStart + f->writeBuffer.size()) {
    if (DosError err = s.Flush(*f)) return err;
  }
  if (f->writeBuffer.empty()) f->writeStart = f->position;
  f->writeBuffer.append(bytes);
  f->position += bytes.size();
  f->readLength = 0;  // what was read ahead may be out of date now
  if (f->timeSet) f->writtenSinceTimeSet = true;
  if (f->writeBuffer.size() >= kBufferBytes) return s.Flush(*f);
  return dos_error::kNone;
}

HostStatus WindowsDosFiles::Close(FileHandle handle) {
  Impl& s = *impl_;
  auto it = s.files.find(handle);
  if (it == s.files.end()) return dos_error::kInvalidHandle;
  OpenFile& f = it->second;
  DosError err = s.Sync(f);
  if (!CloseHandle(f.handle) && err == dos_error::kNone) err = DosErrorOfWindows(GetLastError(), WindowsUse::kWrite);
  s.files.erase(it);
  return err;
}

HostStatus WindowsDosFiles::GetFileTime(FileHandle handle, DosDateTime& dateTime) {
  Impl& s = *impl_;
  OpenFile* f = s.Find(handle);
  if (!f) return dos_error::kInvalidHandle;
  if (DosError err = s.Sync(*f)) return err;
  FILETIME t{};
  if (!::GetFileTime(f->handle, nullptr, nullptr, &t)) return DosErrorOfWindows(GetLastError());
  dateTime = DosTimesOfFileTime(FileTimeValue(t)).down;
  return dos_error::kNone;
}

HostStatus WindowsDosFiles::SetFileTime(FileHandle handle, DosDateTime dateTime) {
  Impl& s = *impl_;
  OpenFile* f = s.Find(handle);
  if (!f) return dos_error::kInvalidHandle;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(f->handle, &info)) return DosErrorOfWindows(GetLastError());
  if (IsReadOnly(info.dwFileAttributes)) return dos_error::kAccessDenied;
  if (DosError err = s.Flush(*f)) return err;
  std::uint64_t fileTime = 0;
  if (!FileTimeOfDosTime(dateTime, fileTime)) return dos_error::kAccessDenied;
  f->setTime = fileTime;
  f->timeSet = true;
  return s.ApplyTime(*f);
}

// The file is opened before it goes, and checked through that handle: what
// goes is the file that was checked, and, when the search before found it,
// the file that search saw.
HostStatus WindowsDosFiles::Erase(std::string_view path) { return EraseChecked(path, nullptr); }

// With an identity, the file that the deleting handle holds must be that
// one too: one put in its place since the look is not taken for it. The
// handle shares nothing but reading: while it is open, no other program can
// write the file, nor rename, replace or delete it (all of which need the
// share of deletion), so the file checked through it stays the one at the
// name until it is deleted through that same handle. A link is held as
// itself (and goes, not the file it leads to); what it leads to is checked
// against the identity, as DOS sees a link as that file.
DosError WindowsDosFiles::EraseChecked(std::string_view path, const FileIdentity* expected) {
  Impl& s = *impl_;
  Found found;
  DosError err = s.ResolveEntry(path, found);
  const bool compared = s.lastFoundValid && err == dos_error::kNone && s.lastFound.hostPath == found.hostPath;
  const Found seen = compared ? s.lastFound : Found{};
  s.lastFoundValid = false;
  if (err) return err;
  if (IsDirectory(found.attributes) || IsReadOnly(found.attributes)) return dos_error::kAccessDenied;
  if (compared && (seen.size != found.size || seen.lastWrite != found.lastWrite)) return dos_error::kAccessDenied;
  HANDLE h = CreateFileW(found.hostPath.c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return DosErrorOfWindows(GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info) || IsDirectory(info.dwFileAttributes) ||
      IsReadOnly(info.dwFileAttributes)) {
    CloseHandle(h);
    return dos_error::kAccessDenied;
  }
  BY_HANDLE_FILE_INFORMATION file = info;
  if (IsReparsePoint(info.dwFileAttributes)) {
    // The link is held: its name leads to what it led to at the look.
    HANDLE target = CreateFileW(found.hostPath.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const bool ok = target != INVALID_HANDLE_VALUE && InfoOf(target, file);
    if (target != INVALID_HANDLE_VALUE) CloseHandle(target);
    if (!ok) {
      CloseHandle(h);
      return expected != nullptr ? dos_error::kFileChanged : dos_error::kAccessDenied;
    }
  }
  if (expected != nullptr && !(IdentityOfInformation(file) == *expected)) {
    CloseHandle(h);
    return dos_error::kFileChanged;
  }
  const std::uint64_t size = (std::uint64_t{file.nFileSizeHigh} << 32) | file.nFileSizeLow;
  if (size != found.size || FileTimeValue(file.ftLastWriteTime) != found.lastWrite) {
    CloseHandle(h);
    return dos_error::kAccessDenied;  // changed since it was looked at
  }
  if (expected != nullptr && s.options.eraseHook) s.options.eraseHook(EraseMoment::kChecked);
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  const bool deleted = SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) != 0;
  const DWORD e = deleted ? 0 : GetLastError();
  CloseHandle(h);
  return deleted ? dos_error::kNone : DosErrorOfWindows(e);
}

}  // namespace korvan
