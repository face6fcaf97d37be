#include "platform/posix/posix_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <vector>

#include "dos/dos_names.h"
#include "platform/posix/posix_dos_paths.h"
#include "platform/posix/posix_errors.h"
#include "platform/posix/posix_files_probe.h"
#include "platform/posix/posix_open_file.h"
#include "platform/posix/posix_time.h"
#include "platform/posix/posix_trash.h"
#include "text/cp437.h"

namespace korvan {
namespace {

void FillResult(const ResolvedName& e, SearchResult& result) {
  result = SearchResult{};
  result.attribute = DosAttributesOf(e.st, e.dosName);
  const DosTimePair times = DosTimesOfStat(e.st);
  result.dateTime = times.down;
  result.dateTimeUp = times.up;
  result.dateTimeBeyondDos = !times.held;
  if (S_ISREG(e.st.st_mode)) {
    const auto size = static_cast<std::uint64_t>(e.st.st_size);
    // A larger size is capped and flagged: 0x100000000 bytes give 0xFFFFFFFF with the flag, a file
    // of exactly 0xFFFFFFFF bytes gives the same size without it.
    result.sizeOver32Bits = size > 0xFFFFFFFFu;
    result.size = result.sizeOver32Bits ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size);
  }
  result.name = e.dosName;
  result.identity = IdentityOfStat(e.st);
}

// Opens a host path without waiting on a FIFO or a device.
int OpenNonBlocking(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    // O_NOCTTY keeps a terminal from becoming the controlling one, and O_CLOEXEC keeps the
    // descriptor out of started programs. On failure errno is left for the caller to map.
    fd = open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

struct PosixDosFiles::Impl {
  explicit Impl(const Options& o) : options(o), paths(o.directories) {}
  Options options;
  DosPathResolver paths;
  std::uint64_t hostFileCalls = 0;  // counted by the open files, so declared before them
  std::map<FileHandle, std::unique_ptr<PosixOpenFile>> files;
  std::string matchDirectory;        // the host directory of the search
  std::vector<std::string> matches;  // host names
  std::size_t nextMatch = 0;
  std::uint8_t mask = 0;
  ResolvedName found;  // what a search without wildcards found, in room kept likewise
  DosPath parts;       // the path of the search, split into a room kept from one search to the next

  DosError Adopt(int fd, bool refuseReadOnly, FileHandle& handle);
  // Erases the file a path names, after a fresh look at it.
  DosError EraseChecked(std::string_view path);
  // Erases it (or moves it to the trash) only when it is still the file of
  // that identity, acting on the very file it checked.
  DosError EraseUnchanged(std::string_view path, const FileIdentity& expected, bool toTrash);
  std::optional<DosError> EraseTakenAsideFirst(std::string_view path, const FileIdentity& expected);
  // What an erase of the entry's file came to, noted in its listing.
  DosError Settled(EraseOutcome::Kind kind, int error, const ResolvedName& entry);
  PosixOpenFile* Find(FileHandle handle) {
    auto it = files.find(handle);
    return it == files.end() ? nullptr : it->second.get();
  }
};

DosError PosixDosFiles::Impl::Adopt(int fd, bool refuseReadOnly, FileHandle& handle) {
  struct stat st {};
  DosError err = dos_error::kNone;
  // The descriptor is examined, not the path, because what stood at the path may have been
  // replaced between the resolver's stat and the open.
  if (fstat(fd, &st) != 0) {
    err = DosErrorOfErrno(errno);
  } else if (S_ISDIR(st.st_mode)) {
    err = dos_error::kAccessDenied;
  } else if (!S_ISREG(st.st_mode)) {
    err = dos_error::kFileNotFound;  // was swapped for a FIFO or a device
  } else if (refuseReadOnly && !IsOwnerWritable(st)) {
    err = dos_error::kAccessDenied;
  } else {
    // O_NONBLOCK was wanted for the open alone. Failing to clear it does not fail the call.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  if (err != dos_error::kNone) {
    close(fd);
    return err;
  }
  files[fd] = std::make_unique<PosixOpenFile>(fd, hostFileCalls);
  handle = fd;
  return dos_error::kNone;
}

PosixDosFiles::PosixDosFiles() : impl_(std::make_unique<Impl>(Options())) {}

PosixDosFiles::PosixDosFiles(const Options& options) : impl_(std::make_unique<Impl>(options)) {}

// Defined here, where Impl is complete, as the unique_ptr needs that to delete it.
PosixDosFiles::~PosixDosFiles() = default;

HostStatus PosixDosFiles::FindFirst(std::string_view path, std::uint8_t attributeMask, SearchResult& result) {
  Impl& s = *impl_;
  s.matches.clear();
  s.nextMatch = 0;
  s.mask = attributeMask;
  DosPath& parts = s.parts;
  if (DosError err = SplitDosPath(path, parts)) return err;
  std::string directory;
  if (DosError err = s.paths.ResolveDirectory(parts, directory)) return err;
  if (parts.name.empty()) return dos_error::kPathNotFound;

  if (HasWildcard(parts.name)) {
    const std::string_view pattern = parts.name;
    int e = s.paths.cache().List(directory, [&s, pattern](std::string_view host) {
      if (DosWildcardMatch(pattern, Utf8ToCp437(host))) s.matches.emplace_back(host);
    });
    if (e != 0) {
      s.matches.clear();
      return DosErrorOfErrno(e, ErrnoUse::kDirectory);
    }
    s.matchDirectory = std::move(directory);
    HostStatus err = FindNext(result);
    return err == dos_error::kNoMoreFiles ? dos_error::kFileNotFound : err;
  }

  ResolvedName& entry = s.found;
  if (DosError err = s.paths.FindChild(directory, parts.name, entry)) return err;
  if (entry.hostName.empty()) return dos_error::kFileNotFound;  // "." and ".." are not listed
  if (!SearchMaskAdmits(attributeMask, DosAttributesOf(entry.st, entry.dosName))) return dos_error::kFileNotFound;
  FillResult(entry, result);
  return dos_error::kNone;
}

HostStatus PosixDosFiles::FindNext(SearchResult& result) {
  Impl& s = *impl_;
  while (s.nextMatch < s.matches.size()) {
    const std::string& host = s.matches[s.nextMatch++];
    ResolvedName entry;
    entry.directory = s.matchDirectory;
    entry.hostName = host;
    entry.hostPath = JoinHostPath(s.matchDirectory, host);
    if (s.paths.Stat(entry.hostPath, entry.st) != 0) continue;  // gone, or a dangling link
    if (!S_ISREG(entry.st.st_mode) && !S_ISDIR(entry.st.st_mode)) continue;
    entry.dosName = Utf8ToCp437(host);
    if (!SearchMaskAdmits(s.mask, DosAttributesOf(entry.st, entry.dosName))) continue;
    FillResult(entry, result);
    return dos_error::kNone;
  }
  return dos_error::kNoMoreFiles;
}

HostStatus PosixDosFiles::GetAttributes(std::string_view path, std::uint16_t& attributes) {
  ResolvedName entry;
  if (DosError err = impl_->paths.ResolveEntry(path, entry)) return err;
  attributes = DosAttributesOf(entry.st, entry.dosName);
  return dos_error::kNone;
}

HostStatus PosixDosFiles::Open(std::string_view path, FileHandle& handle) {
  ResolvedName entry;
  if (DosError err = impl_->paths.ResolveEntry(path, entry)) return err;
  if (S_ISDIR(entry.st.st_mode) || !IsOwnerWritable(entry.st)) return dos_error::kAccessDenied;
  impl_->paths.CountPathCall();
  int fd = OpenNonBlocking(entry.hostPath, O_RDWR);
  if (fd < 0) return DosErrorOfErrno(errno);
  return impl_->Adopt(fd, true, handle);
}

HostStatus PosixDosFiles::Create(std::string_view path, FileHandle& handle) {
  Impl& s = *impl_;
  std::string directory, hostName;
  bool exists = false;
  if (DosError err = s.paths.ResolveCreateTarget(path, directory, hostName, exists)) return err;
  const std::string hostPath = JoinHostPath(directory, hostName);
  if (exists) {
    struct stat st {};
    // A dangling link, a FIFO, a device, a directory or a read-only file:
    // none of them is emptied or written through. Nor is a link to a file,
    // symbolic or hard: the file behind it may lie anywhere.
    if (s.paths.Stat(hostPath, st) != 0) return dos_error::kAccessDenied;
    if (!S_ISREG(st.st_mode) || !IsOwnerWritable(st) || st.st_nlink > 1) return dos_error::kAccessDenied;
    s.paths.CountPathCall();
    int fd = OpenNonBlocking(hostPath, O_RDWR | O_NOFOLLOW);
    if (fd < 0) return errno == ELOOP ? dos_error::kAccessDenied : DosErrorOfErrno(errno);
    if (DosError err = s.Adopt(fd, true, handle)) return err;
    if (ftruncate(fd, 0) != 0) {
      DosError err = DosErrorOfErrno(errno, ErrnoUse::kWrite);
      s.files.erase(fd);  // closes it
      return err;
    }
    return dos_error::kNone;
  }
  s.paths.CountPathCall();
  int fd = OpenNonBlocking(hostPath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  if (fd < 0) return DosErrorOfErrno(errno, ErrnoUse::kDirectory);
  s.paths.cache().NoteCreated(directory, hostName);
  return s.Adopt(fd, false, handle);
}

HostStatus PosixDosFiles::Seek(FileHandle handle, std::uint32_t position) {
  PosixOpenFile* f = impl_->Find(handle);
  if (!f) return dos_error::kInvalidHandle;
  f->Seek(position);  // reads and writes carry their own position
  return dos_error::kNone;
}

HostStatus PosixDosFiles::FileSize(FileHandle handle, std::uint64_t& size) {
  PosixOpenFile* f = impl_->Find(handle);
  return f ? f->Size(size) : dos_error::kInvalidHandle;
}

HostStatus PosixDosFiles::Read(FileHandle handle, void* buffer, std::size_t count, std::size_t& delivered) {
  delivered = 0;
  PosixOpenFile* f = impl_->Find(handle);
  return f ? f->Read(buffer, count, delivered) : dos_error::kInvalidHandle;
}

HostStatus PosixDosFiles::WriteBytes(FileHandle handle, std::string_view bytes) {
  PosixOpenFile* f = impl_->Find(handle);
  return f ? f->Write(bytes) : dos_error::kInvalidHandle;
}

HostStatus PosixDosFiles::Close(FileHandle handle) {
  auto it = impl_->files.find(handle);
  if (it == impl_->files.end()) return dos_error::kInvalidHandle;
  DosError err = it->second->Close();
  impl_->files.erase(it);
  return err;
}

HostStatus PosixDosFiles::GetFileTime(FileHandle handle, DosDateTime& dateTime) {
  PosixOpenFile* f = impl_->Find(handle);
  return f ? f->GetTime(dateTime) : dos_error::kInvalidHandle;
}

HostStatus PosixDosFiles::SetFileTime(FileHandle handle, DosDateTime dateTime) {
  PosixOpenFile* f = impl_->Find(handle);
  return f ? f->SetTime(dateTime) : dos_error::kInvalidHandle;
}

// Resolved through the listing that the search before it has just checked,
// with a stat of its own: the file may have changed since the search, say
// while a question was asked.
DosError PosixDosFiles::Impl::EraseChecked(std::string_view path) {
  ResolvedName entry;
  if (DosError err = paths.ResolveEntry(path, entry)) return err;
  if (entry.hostName.empty() || S_ISDIR(entry.st.st_mode) || !IsOwnerWritable(entry.st))
    return dos_error::kAccessDenied;
  // A link goes, not the file it leads to.
  paths.CountPathCall();
  if (unlink(entry.hostPath.c_str()) != 0) return DosErrorOfErrno(errno);
  paths.cache().NoteErased(entry.directory, entry.hostName);
  return dos_error::kNone;
}

namespace {

// What the checked erase makes of what it took aside: the file compared
// goes, unless it has been made read-only.
EraseVerdict JudgeUnchanged(const struct stat& st, const FileIdentity& expected) {
  if (!S_ISREG(st.st_mode) || !(IdentityOfStat(st) == expected)) return EraseVerdict::kChanged;
  return IsOwnerWritable(st) ? EraseVerdict::kErase : EraseVerdict::kRefused;
}

}  // namespace

// The erase that needs no look of its own before it acts: the file is taken
// aside in the directory whose listing holds the name (open since its
// reading), and what it took is looked at through the directory's path.
// That one look shows both that it is the file compared and that the path
// still leads to the directory the erase acts in, which is what a fresh
// look at the name would show before it. True when the file is erased.
// Anything else (a file changed, made read-only, gone; a directory moved
// away; any failure) has put the file back as it was, and the erase then
// takes the way of a fresh look, which tells what the name holds now (no
// answer here). Only a file that could not go back to its name, its name
// taken again meanwhile, is answered for here, as that way answers for it.
std::optional<DosError> PosixDosFiles::Impl::EraseTakenAsideFirst(std::string_view path, const FileIdentity& expected) {
  ResolvedName entry;
  if (paths.ResolveEntry(path, entry, false) != dos_error::kNone || entry.hostName.empty()) return std::nullopt;
  const int directory = paths.cache().OpenDirectory(entry.directory);
  if (directory < 0) return std::nullopt;
  const AsideLook look{AT_FDCWD, entry.directory};
  const EraseOutcome outcome = EraseTakenAside(
      directory, entry.hostName, true, [&expected](const struct stat& st) { return JudgeUnchanged(st, expected); },
      options.erase, &look);
  paths.CountPathCall(outcome.pathCalls);
  if (outcome.kind != EraseOutcome::Kind::kErased && !outcome.keptAside) return std::nullopt;
  return Settled(outcome.kind, outcome.error, entry);
}

DosError PosixDosFiles::Impl::Settled(EraseOutcome::Kind kind, int error, const ResolvedName& entry) {
  switch (kind) {
    case EraseOutcome::Kind::kErased:
      paths.cache().NoteErased(entry.directory, entry.hostName);
      return dos_error::kNone;
    case EraseOutcome::Kind::kChanged:
      return dos_error::kFileChanged;
    case EraseOutcome::Kind::kRefused:
      return dos_error::kAccessDenied;
    case EraseOutcome::Kind::kFailed:
      break;
  }
  return DosErrorOfErrno(error);
}

// As EraseChecked, and then the file is taken aside before it is checked
// again and unlinked (posix_checked_erase.h): a file put at the name after
// the first look is never the one erased. As DOS sees a link as the file it
// leads to, a link to the file compared is such a file, and the link goes.
DosError PosixDosFiles::Impl::EraseUnchanged(std::string_view path, const FileIdentity& expected, bool toTrash) {
  if (!toTrash) {
    if (const std::optional<DosError> settled = EraseTakenAsideFirst(path, expected)) return *settled;
  }
  ResolvedName entry;
  if (DosError err = paths.ResolveEntry(path, entry)) return err;
  if (!(IdentityOfStat(entry.st) == expected)) return dos_error::kFileChanged;
  if (entry.hostName.empty() || S_ISDIR(entry.st.st_mode) || !IsOwnerWritable(entry.st))
    return dos_error::kAccessDenied;
  // The erase acts in the directory whose listing the name was just found
  // in, open since its reading: the file taken aside is one of that
  // directory, checked there, even if the directory was renamed since. Only
  // where no listing is kept is it opened by its path.
  int directory = paths.cache().OpenDirectory(entry.directory);
  const bool opened = directory < 0;
  if (opened) {
    paths.CountPathCall();
#if defined(O_PATH)
    directory = open(entry.directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
    directory = open(entry.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
    if (directory < 0) return DosErrorOfErrno(errno, ErrnoUse::kDirectory);
  }
  auto judge = [&expected](const struct stat& st) { return JudgeUnchanged(st, expected); };
  EraseOutcome::Kind kind;
  int error = 0;
  if (toTrash) {
    const TrashOutcome outcome = TrashTakenAside(directory, entry.hostName, true, judge, options.erase);
    if (opened) close(directory);
    paths.CountPathCall(outcome.pathCalls);
    switch (outcome.kind) {
      case TrashOutcome::Kind::kTrashed:
        kind = EraseOutcome::Kind::kErased;
        break;
      case TrashOutcome::Kind::kChanged:
        kind = EraseOutcome::Kind::kChanged;
        break;
      case TrashOutcome::Kind::kRefused:
        kind = EraseOutcome::Kind::kRefused;
        break;
      case TrashOutcome::Kind::kNoTrash:
        return dos_error::kNoTrash;
      default:
        kind = EraseOutcome::Kind::kFailed;
        error = outcome.error;
    }
  } else {
    const EraseOutcome outcome = EraseTakenAside(directory, entry.hostName, true, judge, options.erase);
    if (opened) close(directory);
    paths.CountPathCall(outcome.pathCalls);
    kind = outcome.kind;
    error = outcome.error;
  }
  return Settled(kind, error, entry);
}

HostStatus PosixDosFiles::Erase(std::string_view path) { return impl_->EraseChecked(path); }

HostStatus PosixDosFiles::EraseIfUnchanged(std::string_view path, const FileIdentity& expected) {
  return impl_->EraseUnchanged(path, expected, false);
}

HostStatus PosixDosFiles::TrashIfUnchanged(std::string_view path, const FileIdentity& expected) {
  return impl_->EraseUnchanged(path, expected, true);
}

HostStatus PosixDosFiles::Identify(std::string_view path, FileIdentity& identity) {
  ResolvedName entry;
  if (DosError err = impl_->paths.ResolveEntry(path, entry)) return err;
  identity = IdentityOfStat(entry.st);
  return dos_error::kNone;
}

HostStatus PosixDosFiles::IdentifyOpen(FileHandle handle, FileIdentity& identity) {
  PosixOpenFile* f = impl_->Find(handle);
  if (!f) return dos_error::kInvalidHandle;
  struct stat st {};
  ++impl_->hostFileCalls;
  if (fstat(f->fd(), &st) != 0) return DosErrorOfErrno(errno);
  identity = IdentityOfStat(st);
  return dos_error::kNone;
}

// Any name of that file in any case, even a link that leads nowhere, is
// there already; and the host makes the file only where nothing stands.
HostStatus PosixDosFiles::CreateNew(std::string_view path, FileHandle& handle) {
  Impl& s = *impl_;
  DosPath parts;
  if (DosError err = SplitDosPath(path, parts)) return err;
  std::string directory;
  if (DosError err = s.paths.ResolveDirectory(parts, directory)) return err;
  const std::string_view name = parts.name;
  if (name == "." || name == "..") return dos_error::kFileExists;
  if (HasWildcard(name) || !IsListableDosName(name)) return dos_error::kPathNotFound;
  DirectoryCache::Match match;
  if (int e = s.paths.cache().Lookup(directory, DosUpper(name), match, true)) {
    return DosErrorOfErrno(e, ErrnoUse::kDirectory);
  }
  if (match.found != DirectoryCache::Found::kNone) return dos_error::kFileExists;
  const std::string hostName = Cp437ToUtf8(name);
  s.paths.CountPathCall();
  int fd = OpenNonBlocking(JoinHostPath(directory, hostName), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return dos_error::kFileExists;
    return DosErrorOfErrno(errno, ErrnoUse::kDirectory);
  }
  s.paths.cache().NoteCreated(directory, hostName);
  return s.Adopt(fd, false, handle);
}

std::uint64_t PosixFilesProbe::DirectoryReads() const { return files_.impl_->paths.directoryReads(); }
std::uint64_t PosixFilesProbe::HostFileCalls() const { return files_.impl_->hostFileCalls; }
std::uint64_t PosixFilesProbe::HostPathCalls() const { return files_.impl_->paths.pathCalls(); }

}  // namespace korvan
