// The archiver stand-in's host on Windows. Host paths are UTF-8 here and
// UTF-16 towards the Windows API; a HostFile is a Windows handle.
#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <vector>

#include "platform/host_files.h"
#include "platform/program_arguments.h"
#include "platform/windows/windows_errors.h"
#include "platform/windows/windows_files.h"
#include "platform/windows/windows_handles.h"
#include "platform/windows/windows_identity.h"
#include "platform/windows/windows_text.h"

namespace korvan {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr std::size_t kCopyBuffer = 1 << 20;
// Seconds from 1601-01-01, where file times count from, to 1970-01-01.
constexpr std::int64_t kEpochSeconds = 11644473600;
constexpr std::uint64_t kTicksPerSecond = 10'000'000;
// The numbers by which the stop events are told apart, as the signals of
// the POSIX host are: interrupt (Ctrl+C), quit (Ctrl+Break), hang-up (the
// console closed) and terminate (the session ends).
constexpr int kInterrupt = 2;
constexpr int kQuit = 3;
constexpr int kHangUp = 1;
constexpr int kTerminate = 15;

std::atomic<int> stopSignal{0};

BOOL WINAPI OnStopEvent(DWORD event) {
  int signal = 0;
  switch (event) {
    case CTRL_C_EVENT:
      signal = kInterrupt;
      break;
    case CTRL_BREAK_EVENT:
      signal = kQuit;
      break;
    case CTRL_CLOSE_EVENT:
      signal = kHangUp;
      break;
    default:
      signal = kTerminate;
      break;
  }
  int none = 0;
  stopSignal.compare_exchange_strong(none, signal);
  return TRUE;
}

HANDLE Native(HostFile file) { return reinterpret_cast<HANDLE>(file); }
HostFile Wrapped(HANDLE h) { return reinterpret_cast<HostFile>(h); }

HostStatus Failed(DWORD code = GetLastError()) { return StatusOfWindows(code); }

// What an open handle is. A file is regular only on disk and not a
// directory; it is writable when it is not read-only, whoever runs the
// program (Wine run as root would write a read-only file).
HostStatus Describe(HANDLE h, HostFileInfo& info) {
  BY_HANDLE_FILE_INFORMATION data{};
  if (GetFileType(h) != FILE_TYPE_DISK) {
    info = HostFileInfo{};
    return {};
  }
  if (!GetFileInformationByHandle(h, &data)) return Failed();
  info.identity = IdentityOfInformation(data);
  info.regular = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  info.writable = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
  // The attributes stand in for the mode; Windows has no owner to keep.
  info.mode = data.dwFileAttributes;
  info.owner = 0;
  info.group = 0;
  return {};
}

HANDLE OpenExisting(const std::string& path, DWORD access) {
  return CreateFileW(WideOfUtf8(path).c_str(), access, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                     nullptr);
}

HostStatus WriteAll(HANDLE h, const char* data, std::size_t count) {
  while (count > 0) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
    DWORD put = 0;
    if (!WriteFile(h, data, want, &put, nullptr)) return StatusOfWindows(GetLastError(), WindowsUse::kWrite);
    if (put == 0) return {dos_error::kDiskWrite, "nothing could be written"};
    data += put;
    count -= put;
  }
  return {};
}

// Renames the open file to path, which must be free. The rename takes a
// full path of the system's own form: "\\?\" and the path.
HostStatus RenameOpen(HANDLE h, const std::string& path) {
  std::wstring wide = WideOfUtf8(path);
  if (wide.rfind(L"\\\\?\\", 0) != 0) {
    std::vector<wchar_t> full(MAX_PATH);
    DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n >= full.size()) {
      full.resize(n + 1);
      n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    if (n == 0 || n >= full.size()) return Failed();
    wide.assign(full.data(), n);
    if (wide.size() > 2 && wide[1] == L':') wide = L"\\\\?\\" + wide;
  }
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + (wide.size() + 1) * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(wide.size() * sizeof(wchar_t));
  std::copy(wide.begin(), wide.end(), rename->FileName);
  rename->FileName[wide.size()] = L'\0';
  if (!SetFileInformationByHandle(h, FileRenameInfo, rename, static_cast<DWORD>(buffer.size()))) return Failed();
  return {};
}

class WindowsHostFiles final : public HostFiles {
 public:
  HostStatus ResolveDosPath(std::string_view dosPath, std::string& hostPath) override {
    std::wstring wide;
    if (DosError err = ResolveExistingDosPath(dosPath, wide)) return err;
    hostPath = Utf8OfWide(wide);
    return dos_error::kNone;
  }

  HostStatus ReadWholeFile(const std::string& path, std::string& bytes) override {
    HANDLE h = OpenExisting(path, GENERIC_READ);
    if (h == INVALID_HANDLE_VALUE) return Failed();
    HostFileInfo info;
    HostStatus status = Describe(h, info);
    if (status.ok() && !info.regular) status = HostStatus(dos_error::kAccessDenied, "not a file");
    char buffer[65536];
    while (status.ok()) {
      DWORD got = 0;
      if (!ReadFile(h, buffer, sizeof buffer, &got, nullptr)) {
        status = Failed();
        break;
      }
      if (got == 0) break;
      bytes.append(buffer, got);
    }
    CloseHandle(h);
    return status;
  }

  HostStatus RealPath(const std::string& path, std::string& real) override {
    HANDLE h = OpenExisting(path, FILE_READ_ATTRIBUTES);
    if (h == INVALID_HANDLE_VALUE) return Failed();
    const std::wstring name = FinalPathOf(h);
    const DWORD e = GetLastError();
    CloseHandle(h);
    if (name.empty()) return Failed(e);
    real = Utf8OfWide(name);
    return {};
  }

  HostStatus OpenForReading(const std::string& path, HostFile& file, HostFileInfo& info) override {
    HANDLE h = OpenExisting(path, GENERIC_READ);
    if (h == INVALID_HANDLE_VALUE) return Failed();
    if (HostStatus status = Describe(h, info); !status.ok()) {
      CloseHandle(h);
      return status;
    }
    file = Wrapped(h);
    return {};
  }

  HostStatus Status(const std::string& path, HostFileInfo& info) override {
    HANDLE h = OpenExisting(path, FILE_READ_ATTRIBUTES);
    if (h == INVALID_HANDLE_VALUE) return Failed();
    HostStatus status = Describe(h, info);
    CloseHandle(h);
    return status;
  }

  HostStatus LinkStatus(const std::string& path, HostFileInfo& info) override {
    HANDLE h = CreateFileW(WideOfUtf8(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Failed();
    FILE_ATTRIBUTE_TAG_INFO tag{};
    HostStatus status = Describe(h, info);
    // A symbolic link or junction, opened as itself, is no regular file.
    if (status.ok() && GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      info.regular = false;
    }
    CloseHandle(h);
    return status;
  }

  HostStatus StatusOfOpen(HostFile file, HostFileInfo& info) override { return Describe(Native(file), info); }

  HostStatus ReadAt(HostFile file, std::uint64_t offset, void* buffer, std::size_t count, std::size_t& got) override {
    return ReadAtOffset(Native(file), offset, buffer, count, got) ? HostStatus{} : Failed();
  }

  HostStatus CreateBeside(const std::string& path, HostFile& file, std::string& created) override {
    const std::size_t slash = path.find_last_of("\\/");
    const std::string directory = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    // Made only where nothing stands; a name that is taken is passed over.
    const DWORD process = GetCurrentProcessId();
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
      const unsigned long long stamp = GetTickCount64() * 1000u + attempt;
      const std::string name = directory + "\\pkzip-" + std::to_string(process) + "-" + std::to_string(stamp) + ".tmp";
      HANDLE h = CreateFileW(WideOfUtf8(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        file = Wrapped(h);
        created = name;
        return {};
      }
      const DWORD e = GetLastError();
      if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) return Failed(e);
    }
    return {dos_error::kFileExists, "no free name for the new archive"};
  }

  HostStatus CreateTemporary(HostFile& file, std::string& created) override {
    std::vector<wchar_t> directory(MAX_PATH + 2);
    const DWORD n = GetTempPathW(static_cast<DWORD>(directory.size()), directory.data());
    if (n == 0 || n >= directory.size()) return Failed();
    std::string inside = Utf8OfWide(std::wstring_view(directory.data(), n));
    if (!inside.empty() && (inside.back() == '\\' || inside.back() == '/')) inside.pop_back();
    return CreateBeside(inside + "\\korvan", file, created);
  }

  HostStatus CreateExclusive(const std::string& path, HostFile& file) override {
    HANDLE h = CreateFileW(WideOfUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Failed();
    file = Wrapped(h);
    return {};
  }

  // A read-only file keeps its time, as the host keeps it from every write.
  HostStatus SetModifiedTime(const std::string& path, std::int64_t seconds, std::int32_t nanoseconds) override {
    HANDLE h = OpenExisting(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
    if (h == INVALID_HANDLE_VALUE) return Failed();
    HostFileInfo info;
    HostStatus status = Describe(h, info);
    if (status.ok() && !info.writable) status = HostStatus(dos_error::kAccessDenied, "the file is read-only");
    if (status.ok()) {
      const std::uint64_t ticks = static_cast<std::uint64_t>(seconds + kEpochSeconds) * kTicksPerSecond +
                                  static_cast<std::uint64_t>(nanoseconds / 100);
      const FILETIME t{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
      if (!SetFileTime(h, nullptr, &t, &t)) status = Failed();
    }
    CloseHandle(h);
    return status;
  }

  HostStatus Write(HostFile file, const void* data, std::size_t count) override {
    return WriteAll(Native(file), static_cast<const char*>(data), count);
  }

  HostStatus CopyRange(HostFile from, std::uint64_t offset, HostFile to, std::uint64_t count) override {
    buffer_.resize(kCopyBuffer);
    while (count > 0) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer_.size()));
      std::size_t got = 0;
      if (HostStatus read = ReadAt(from, offset, buffer_.data(), want, got); !read.ok()) return read;
      if (got < want) return ArchiveShorter();
      if (HostStatus written = WriteAll(Native(to), buffer_.data(), got); !written.ok()) return written;
      offset += got;
      count -= got;
    }
    return {};
  }

  // The new archive gets the old one's hidden, system and archive
  // attributes.
  HostStatus KeepModeAndOwner(HostFile file, const HostFileInfo& info) override {
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(Native(file), FileBasicInfo, &basic, sizeof basic)) return Failed();
    const DWORD kept = info.mode & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
    basic.FileAttributes = kept == 0 ? FILE_ATTRIBUTE_NORMAL : kept;
    basic.CreationTime.QuadPart = 0;  // 0: left as they are
    basic.LastAccessTime.QuadPart = 0;
    basic.LastWriteTime.QuadPart = 0;
    basic.ChangeTime.QuadPart = 0;
    if (!SetFileInformationByHandle(Native(file), FileBasicInfo, &basic, sizeof basic)) return Failed();
    return {};
  }

  HostStatus Sync(HostFile file) override {
    if (!FlushFileBuffers(Native(file))) return StatusOfWindows(GetLastError(), WindowsUse::kWrite);
    return {};
  }

  HostStatus Close(HostFile file) override {
    if (!CloseHandle(Native(file))) return StatusOfWindows(GetLastError(), WindowsUse::kWrite);
    return {};
  }

  // The old file is opened and checked, and held open so that no other
  // program can delete or rename it, or move a file onto its name; then it
  // is renamed aside through that very handle, the new file takes the name
  // (never replacing whatever may have come there since), and the old one
  // is deleted through the handle. Between the two moves the name stands
  // free: a file created there in that moment stays, and the old archive is
  // put back or, when it cannot be, left aside under a name that status's
  // words give.
  Replaced ReplaceChecked(const std::string& from, const std::string& to, const FileIdentity& expected,
                          HostStatus& status) override {
    HANDLE old = CreateFileW(WideOfUtf8(to).c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (old == INVALID_HANDLE_VALUE) {
      const DWORD e = GetLastError();
      status = Failed(e);
      return e == ERROR_FILE_NOT_FOUND ? Replaced::kNotTheFile : Replaced::kFailed;
    }
    HostFileInfo info;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    status = Describe(old, info);
    if (!status.ok() || !info.regular || !(info.identity == expected) ||
        !GetFileInformationByHandleEx(old, FileAttributeTagInfo, &tag, sizeof tag) ||
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      CloseHandle(old);
      if (status.ok()) status = dos_error::kFileChanged;
      return Replaced::kNotTheFile;
    }
    const std::string aside = from + ".old";
    if (status = RenameOpen(old, aside); !status.ok()) {
      CloseHandle(old);
      return Replaced::kFailed;
    }
    if (!MoveFileExW(WideOfUtf8(from).c_str(), WideOfUtf8(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
      status = Failed();
      if (!RenameOpen(old, to).ok())
        status = HostStatus(status.code(), status.words() + "; the archive is left as " + aside);
      CloseHandle(old);
      return Replaced::kFailed;
    }
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    const bool deleted = SetFileInformationByHandle(old, FileDispositionInfo, &disposition, sizeof disposition) != 0;
    if (!deleted) status = Failed();
    CloseHandle(old);
    if (!deleted) {
      status.Prefix("the old archive is left as " + aside + ": ");
      return Replaced::kOldKept;
    }
    return Replaced::kDone;
  }

  void Remove(const std::string& path) override { DeleteFileW(WideOfUtf8(path).c_str()); }

  std::optional<std::string> Environment(const char* name) override {
    const std::wstring wideName = WideOfUtf8(name);
    const DWORD n = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring value(n, L'\0');
    const DWORD written = GetEnvironmentVariableW(wideName.c_str(), value.data(), n);
    if (written >= n) return std::nullopt;
    value.resize(written);
    return Utf8OfWide(value);
  }

  void CatchStopSignals() override { SetConsoleCtrlHandler(OnStopEvent, TRUE); }

  int StopSignal() override { return stopSignal.load(); }

  // The interrupt keys end the program as Windows ends a program for them,
  // which is how korvan knows the user asked the run to stop.
  [[noreturn]] void EndBySignal(int signal) override {
    ExitProcess(signal == kInterrupt || signal == kQuit ? STATUS_CONTROL_C_EXIT : static_cast<UINT>(128 + signal));
  }

 private:
  std::vector<char> buffer_;
};

}  // namespace

std::unique_ptr<HostFiles> MakeHostFiles() { return std::make_unique<WindowsHostFiles>(); }

std::vector<std::string> ProgramArguments(int, char**) {
  // The wide command line, not the code page of argv.
  std::vector<std::string> out;
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr) return out;
  for (int i = 1; i < count; ++i) out.push_back(Utf8OfWide(argv[i]));
  LocalFree(argv);
  return out;
}

}  // namespace korvan
