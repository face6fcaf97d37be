#include "platform/posix/posix_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "platform/cp437.h"
#include "platform/dos_names.h"
#include "platform/posix/posix_directory_cache.h"
#include "platform/posix/posix_time.h"

namespace korvan {
namespace {

// Each open file reads through a buffer of this size and holds back writes
// up to it.
constexpr std::size_t kBufferBytes = 64 * 1024;
// How long the stat that a search made of a file stands for the file when it
// is erased next: long enough for the report line written in between, far
// too short for a question to be answered.
constexpr std::int64_t kStatReuseNanoseconds = 20'000'000;

enum class Use { kGeneral, kRead, kWrite };

DosError DosErrorOf(int e, Use use = Use::kGeneral) {
  switch (e) {
    case ENOENT:
      return dos_error::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return dos_error::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return dos_error::kTooManyOpenFiles;
    case EBADF:
      return dos_error::kInvalidHandle;
    case ENOMEM:
      return dos_error::kNotEnoughMemory;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return dos_error::kDiskWrite;
    case EIO:
      return use == Use::kRead ? dos_error::kAccessDenied : dos_error::kDiskWrite;
    default:  // EACCES, EPERM, EROFS, EISDIR, ETXTBSY, EEXIST, EBUSY, ...
      return use == Use::kWrite ? dos_error::kDiskWrite : dos_error::kAccessDenied;
  }
}

// A directory that cannot be reached is a path not found.
DosError DirectoryErrorOf(int e) {
  return e == ENOENT || e == ENOTDIR ? dos_error::kPathNotFound : DosErrorOf(e);
}

std::string Join(const std::string& directory, std::string_view name) {
  std::string out = directory;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// A DOS path taken apart at its backslashes.
struct DosPath {
  bool absolute = false;
  std::vector<std::string_view> directories;
  std::string_view name;  // the last component, maybe empty
};

DosError SplitDosPath(std::string_view path, DosPath& out) {
  out = DosPath{};
  if (path.size() >= 2 && path[1] == ':') return dos_error::kInvalidDrive;
  if (!path.empty() && path.front() == '\\') {
    out.absolute = true;
    path.remove_prefix(1);
  }
  for (;;) {
    std::size_t slash = path.find('\\');
    if (slash == std::string_view::npos) {
      out.name = path;
      return dos_error::kNone;
    }
    std::string_view part = path.substr(0, slash);
    if (part.empty()) return dos_error::kPathNotFound;
    out.directories.push_back(part);
    path.remove_prefix(slash + 1);
  }
}

bool IsOwnerWritable(const struct stat& st) { return (st.st_mode & S_IWUSR) != 0; }

std::uint8_t AttributesOf(const struct stat& st, std::string_view dosName) {
  std::uint8_t a = S_ISDIR(st.st_mode) ? attribute::kDirectory : attribute::kArchive;
  if (!IsOwnerWritable(st)) a |= attribute::kReadOnly;
  if (!dosName.empty() && dosName.front() == '.' && dosName != "." && dosName != "..") a |= attribute::kHidden;
  return a;
}

// Hidden, system and directory entries are found only when the mask asks
// for them; every search of the program asks for all of them.
bool MaskAdmits(std::uint8_t mask, std::uint8_t attributes) {
  const std::uint8_t special = attribute::kHidden | attribute::kSystem | attribute::kDirectory;
  return (attributes & special & ~mask) == 0;
}

// What a resolved existing name stands for.
struct Entry {
  std::string directory;  // the host directory holding it
  std::string hostName;   // empty for "." and "..", which name a directory itself
  std::string hostPath;
  std::string dosName;    // code page 437
  struct stat st {};
};

void FillResult(const Entry& e, SearchResult& result) {
  result = SearchResult{};
  result.attribute = AttributesOf(e.st, e.dosName);
  const timespec mtime = ModificationTime(e.st);
  const DosTimePair times = DosTimesOfHostTime(mtime.tv_sec, mtime.tv_nsec);
  result.dateTime = times.down;
  result.dateTimeUp = times.up;
  result.dateTimeBeyondDos = !times.held;
  if (S_ISREG(e.st.st_mode)) {
    const auto size = static_cast<std::uint64_t>(e.st.st_size);
    result.sizeOver32Bits = size > 0xFFFFFFFFu;
    result.size = result.sizeOver32Bits ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size);
  }
  result.name = e.dosName;
}

// Opens a host path without waiting on a FIFO or a device.
int OpenNonBlocking(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

struct OpenFile {
  int fd = -1;
  std::uint64_t position = 0;
  std::vector<char> readBuffer;  // allocated on the first buffered read
  std::uint64_t readStart = 0;
  std::size_t readLength = 0;
  std::string writeBuffer;  // bytes not yet written, from writeStart on
  std::uint64_t writeStart = 0;
  bool timeSet = false;
  bool writtenSinceTimeSet = false;
  std::int64_t setTime = 0;
};

// The last fresh stat of a file that a name resolved to.
struct RecentStat {
  bool valid = false;
  std::string hostPath;
  struct stat st {};
  std::int64_t at = 0;  // the cache's clock
};

struct PosixDosFiles::Impl {
  DirectoryCache cache;
  std::map<FileHandle, OpenFile> files;
  std::string matchDirectory;  // the host directory of the search
  std::vector<std::string> matches;  // host names
  std::size_t nextMatch = 0;
  std::uint8_t mask = 0;
  std::uint64_t hostFileCalls = 0;
  std::uint64_t pathCalls = 0;
  RecentStat recent;

  int Stat(const std::string& path, struct stat& st) {
    ++pathCalls;
    return stat(path.c_str(), &st) == 0 ? 0 : errno;
  }
  // True when nothing, not even a dangling link, stands at the path.
  bool Absent(const std::string& path) {
    ++pathCalls;
    struct stat link {};
    return lstat(path.c_str(), &link) != 0 && errno == ENOENT;
  }
  DosError FindChild(const std::string& directory, std::string_view dosName, Entry& entry, bool reuseStat = false);
  DosError EnterChild(std::string& directory, std::string_view dosName);
  DosError ResolveDirectory(const DosPath& path, std::string& directory);
  DosError ResolveEntry(std::string_view path, Entry& entry, bool reuseStat = false);
  DosError ResolveCreateTarget(std::string_view path, std::string& directory, std::string& hostName, bool& exists);
  DosError Adopt(int fd, bool refuseReadOnly, FileHandle& handle);
  OpenFile* Find(FileHandle handle);
  DosError Flush(OpenFile& f);
  DosError Sync(OpenFile& f);
  DosError ApplyTime(OpenFile& f);
  long PRead(int fd, char* into, std::size_t count, std::uint64_t at);
};

// The visible entry of a directory that a DOS name (no wildcards) names,
// checked with a fresh stat; for an erasure, the stat that a search just
// made of the same file serves.
DosError PosixDosFiles::Impl::FindChild(const std::string& directory, std::string_view dosName, Entry& entry,
                                        bool reuseStat) {
  entry = Entry{};
  entry.directory = directory;
  if (dosName == "." || dosName == "..") {
    entry.hostPath = dosName == "." ? directory : Join(directory, "..");
    entry.dosName = dosName;
    if (int e = Stat(entry.hostPath, entry.st)) return DirectoryErrorOf(e);
    return dos_error::kNone;
  }
  if (HasWildcard(dosName) || !IsListableDosName(dosName)) return dos_error::kFileNotFound;
  const std::string upper = DosUpper(dosName);
  for (int attempt = 0; attempt < 2; ++attempt) {
    DirectoryCache::Match match;
    if (int e = cache.Lookup(directory, upper, match)) return DirectoryErrorOf(e);
    if (match.found != DirectoryCache::Found::kOne) return dos_error::kFileNotFound;
    std::string path = Join(directory, match.hostName);
    const std::int64_t now = cache.Now();
    int e = 0;
    if (reuseStat && recent.valid && recent.hostPath == path && now - recent.at < kStatReuseNanoseconds) {
      entry.st = recent.st;
    } else {
      recent.valid = false;
      e = Stat(path, entry.st);
      if (e == 0) recent = RecentStat{true, path, entry.st, now};
    }
    if (e == 0) {
      // FIFOs, sockets and devices are never listed, never opened.
      if (!S_ISREG(entry.st.st_mode) && !S_ISDIR(entry.st.st_mode)) return dos_error::kFileNotFound;
      entry.hostName = std::move(match.hostName);
      entry.hostPath = std::move(path);
      entry.dosName = Utf8ToCp437(entry.hostName);
      return dos_error::kNone;
    }
    // Gone since the directory was read, or the directory itself is no
    // longer one: read it again.
    if ((e == ENOENT && Absent(path)) || e == ENOTDIR) {
      cache.Forget(directory);
      continue;
    }
    return dos_error::kFileNotFound;  // a dangling or looping link, or out of reach
  }
  return dos_error::kFileNotFound;
}

// Steps from a directory into its subdirectory of a DOS name. The listing
// the name is found in stands for the subdirectory's existence; its own
// listing, checked as the cache checks it, for its being a directory.
DosError PosixDosFiles::Impl::EnterChild(std::string& directory, std::string_view dosName) {
  if (!IsListableDosName(dosName)) return dos_error::kPathNotFound;
  const std::string upper = DosUpper(dosName);
  for (int attempt = 0; attempt < 2; ++attempt) {
    DirectoryCache::Match match;
    if (int e = cache.Lookup(directory, upper, match)) return DirectoryErrorOf(e);
    if (match.found != DirectoryCache::Found::kOne) return dos_error::kPathNotFound;
    std::string child = Join(directory, match.hostName);
    const int e = cache.Check(child);
    if (e == 0) {
      directory = std::move(child);
      return dos_error::kNone;
    }
    if (e == ENOENT && Absent(child)) {
      cache.Forget(directory);
      continue;
    }
    return dos_error::kPathNotFound;  // a file, a dangling link, or out of reach
  }
  return dos_error::kPathNotFound;
}

DosError PosixDosFiles::Impl::ResolveDirectory(const DosPath& path, std::string& directory) {
  directory = path.absolute ? "/" : ".";
  for (std::string_view part : path.directories) {
    if (HasWildcard(part)) return dos_error::kPathNotFound;
    if (part == ".") continue;  // the directory itself, which the next use checks
    if (part == "..") {
      directory = Join(directory, "..");
      if (int e = cache.Check(directory)) return DirectoryErrorOf(e);
      continue;
    }
    if (DosError err = EnterChild(directory, part)) return err;
  }
  return dos_error::kNone;
}

DosError PosixDosFiles::Impl::ResolveEntry(std::string_view path, Entry& entry, bool reuseStat) {
  DosPath parts;
  if (DosError err = SplitDosPath(path, parts)) return err;
  std::string directory;
  if (DosError err = ResolveDirectory(parts, directory)) return err;
  if (parts.name.empty()) return dos_error::kPathNotFound;
  return FindChild(directory, parts.name, entry, reuseStat);
}

DosError PosixDosFiles::Impl::ResolveCreateTarget(std::string_view path, std::string& directory,
                                                  std::string& hostName, bool& exists) {
  exists = false;
  DosPath parts;
  if (DosError err = SplitDosPath(path, parts)) return err;
  if (DosError err = ResolveDirectory(parts, directory)) return err;
  const std::string_view name = parts.name;
  if (name == "." || name == "..") return dos_error::kAccessDenied;
  if (HasWildcard(name) || !IsListableDosName(name)) return dos_error::kPathNotFound;
  for (int attempt = 0; attempt < 2; ++attempt) {
    DirectoryCache::Match match;
    if (int e = cache.Lookup(directory, DosUpper(name), match, true)) return DirectoryErrorOf(e);
    // Several host names differing only in case: the name stands for none
    // of them, and a new one would only add to them.
    if (match.found == DirectoryCache::Found::kSeveral) return dos_error::kAccessDenied;
    if (match.found == DirectoryCache::Found::kNone) break;
    if (!Absent(Join(directory, match.hostName))) {
      hostName = match.hostName;
      exists = true;
      return dos_error::kNone;
    }
    cache.Forget(directory);
  }
  hostName = Cp437ToUtf8(name);
  return dos_error::kNone;
}

DosError PosixDosFiles::Impl::Adopt(int fd, bool refuseReadOnly, FileHandle& handle) {
  struct stat st {};
  DosError err = dos_error::kNone;
  if (fstat(fd, &st) != 0) {
    err = DosErrorOf(errno);
  } else if (S_ISDIR(st.st_mode)) {
    err = dos_error::kAccessDenied;
  } else if (!S_ISREG(st.st_mode)) {
    err = dos_error::kFileNotFound;  // was swapped for a FIFO or a device
  } else if (refuseReadOnly && !IsOwnerWritable(st)) {
    err = dos_error::kAccessDenied;
  } else {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  if (err != dos_error::kNone) {
    close(fd);
    return err;
  }
  OpenFile f;
  f.fd = fd;
  files[fd] = std::move(f);
  handle = fd;
  return dos_error::kNone;
}

OpenFile* PosixDosFiles::Impl::Find(FileHandle handle) {
  auto it = files.find(handle);
  return it == files.end() ? nullptr : &it->second;
}

long PosixDosFiles::Impl::PRead(int fd, char* into, std::size_t count, std::uint64_t at) {
  ++hostFileCalls;
  ssize_t n;
  do {
    n = pread(fd, into, count, static_cast<off_t>(at));
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

DosError PosixDosFiles::Impl::Flush(OpenFile& f) {
  std::size_t done = 0;
  DosError err = dos_error::kNone;
  while (done < f.writeBuffer.size()) {
    ++hostFileCalls;
    ssize_t n = pwrite(f.fd, f.writeBuffer.data() + done, f.writeBuffer.size() - done,
                       static_cast<off_t>(f.writeStart + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? DosErrorOf(errno, Use::kWrite) : dos_error::kDiskWrite;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  f.writeBuffer.clear();
  return err;
}

DosError PosixDosFiles::Impl::ApplyTime(OpenFile& f) {
  timespec times[2] = {{0, UTIME_OMIT}, {static_cast<std::time_t>(f.setTime), 0}};
  if (futimens(f.fd, times) != 0) return DosErrorOf(errno);
  f.writtenSinceTimeSet = false;
  return dos_error::kNone;
}

// Writes what is held back; a time set earlier stays the file's time, as
// under DOS, also when bytes were written after it was set.
DosError PosixDosFiles::Impl::Sync(OpenFile& f) {
  if (DosError err = Flush(f)) return err;
  if (f.timeSet && f.writtenSinceTimeSet) return ApplyTime(f);
  return dos_error::kNone;
}

PosixDosFiles::PosixDosFiles() : impl_(std::make_unique<Impl>()) {}

PosixDosFiles::~PosixDosFiles() {
  for (auto& [handle, f] : impl_->files) {
    (void)impl_->Sync(f);
    close(f.fd);
  }
}

std::uint64_t PosixDosFiles::DirectoryReads() const { return impl_->cache.reads(); }
std::uint64_t PosixDosFiles::HostFileCalls() const { return impl_->hostFileCalls; }
std::uint64_t PosixDosFiles::HostPathCalls() const { return impl_->pathCalls + impl_->cache.pathCalls(); }
void PosixDosFiles::SetClockForTests(std::function<std::int64_t()> nanoseconds) {
  impl_->cache.SetClock(std::move(nanoseconds));
}

DosError PosixDosFiles::FindFirst(std::string_view path, std::uint8_t attributeMask, SearchResult& result) {
  Impl& s = *impl_;
  s.matches.clear();
  s.nextMatch = 0;
  s.mask = attributeMask;
  DosPath parts;
  if (DosError err = SplitDosPath(path, parts)) return err;
  std::string directory;
  if (DosError err = s.ResolveDirectory(parts, directory)) return err;
  if (parts.name.empty()) return dos_error::kPathNotFound;

  if (HasWildcard(parts.name)) {
    const std::string_view pattern = parts.name;
    int e = s.cache.List(directory, [&s, pattern](std::string_view host) {
      if (DosWildcardMatch(pattern, Utf8ToCp437(host))) s.matches.emplace_back(host);
    });
    if (e != 0) {
      s.matches.clear();
      return DirectoryErrorOf(e);
    }
    s.matchDirectory = std::move(directory);
    DosError err = FindNext(result);
    return err == dos_error::kNoMoreFiles ? dos_error::kFileNotFound : err;
  }

  Entry entry;
  if (DosError err = s.FindChild(directory, parts.name, entry)) return err;
  if (entry.hostName.empty()) return dos_error::kFileNotFound;  // "." and ".." are not listed
  if (!MaskAdmits(attributeMask, AttributesOf(entry.st, entry.dosName))) return dos_error::kFileNotFound;
  FillResult(entry, result);
  return dos_error::kNone;
}

DosError PosixDosFiles::FindNext(SearchResult& result) {
  Impl& s = *impl_;
  while (s.nextMatch < s.matches.size()) {
    const std::string& host = s.matches[s.nextMatch++];
    Entry entry;
    entry.directory = s.matchDirectory;
    entry.hostName = host;
    entry.hostPath = Join(s.matchDirectory, host);
    if (s.Stat(entry.hostPath, entry.st) != 0) continue;  // gone, or a dangling link
    if (!S_ISREG(entry.st.st_mode) && !S_ISDIR(entry.st.st_mode)) continue;
    entry.dosName = Utf8ToCp437(host);
    if (!MaskAdmits(s.mask, AttributesOf(entry.st, entry.dosName))) continue;
    FillResult(entry, result);
    return dos_error::kNone;
  }
  return dos_error::kNoMoreFiles;
}

DosError PosixDosFiles::GetAttributes(std::string_view path, std::uint16_t& attributes) {
  Entry entry;
  if (DosError err = impl_->ResolveEntry(path, entry)) return err;
  attributes = AttributesOf(entry.st, entry.dosName);
  return dos_error::kNone;
}

DosError PosixDosFiles::Open(std::string_view path, FileHandle& handle) {
  Entry entry;
  if (DosError err = impl_->ResolveEntry(path, entry)) return err;
  if (S_ISDIR(entry.st.st_mode) || !IsOwnerWritable(entry.st)) return dos_error::kAccessDenied;
  ++impl_->pathCalls;
  int fd = OpenNonBlocking(entry.hostPath, O_RDWR);
  if (fd < 0) return DosErrorOf(errno);
  return impl_->Adopt(fd, true, handle);
}

DosError PosixDosFiles::Create(std::string_view path, FileHandle& handle) {
  Impl& s = *impl_;
  std::string directory, hostName;
  bool exists = false;
  if (DosError err = s.ResolveCreateTarget(path, directory, hostName, exists)) return err;
  const std::string hostPath = Join(directory, hostName);
  s.recent.valid = false;
  if (exists) {
    struct stat st {};
    // A dangling link, a FIFO, a device, a directory or a read-only file:
    // none of them is emptied or written through. Nor is a link to a file,
    // symbolic or hard: the file behind it may lie anywhere.
    if (s.Stat(hostPath, st) != 0) return dos_error::kAccessDenied;
    if (!S_ISREG(st.st_mode) || !IsOwnerWritable(st) || st.st_nlink > 1) return dos_error::kAccessDenied;
    ++s.pathCalls;
    int fd = OpenNonBlocking(hostPath, O_RDWR | O_NOFOLLOW);
    if (fd < 0) return errno == ELOOP ? dos_error::kAccessDenied : DosErrorOf(errno);
    if (DosError err = s.Adopt(fd, true, handle)) return err;
    if (ftruncate(fd, 0) != 0) {
      DosError err = DosErrorOf(errno, Use::kWrite);
      s.files.erase(fd);
      close(fd);
      return err;
    }
    return dos_error::kNone;
  }
  ++s.pathCalls;
  int fd = OpenNonBlocking(hostPath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  if (fd < 0) return errno == ENOENT ? dos_error::kPathNotFound : DosErrorOf(errno);
  s.cache.NoteCreated(directory, hostName);
  return s.Adopt(fd, false, handle);
}

DosError PosixDosFiles::Seek(FileHandle handle, std::uint32_t position) {
  OpenFile* f = impl_->Find(handle);
  if (!f) return dos_error::kInvalidHandle;
  f->position = position;  // reads and writes carry their own position
  return dos_error::kNone;
}

DosError PosixDosFiles::FileSize(FileHandle handle, std::uint64_t& size) {
  Impl& s = *impl_;
  OpenFile* f = s.Find(handle);
  if (!f) return dos_error::kInvalidHandle;
  if (DosError err = s.Flush(*f)) return err;
  struct stat st {};
  if (fstat(f->fd, &st) != 0) return DosErrorOf(errno);
  size = static_cast<std::uint64_t>(st.st_size);
  return dos_error::kNone;
}

DosError PosixDosFiles::Read(FileHandle handle, void* buffer, std::size_t count, std::size_t& delivered) {
  delivered = 0;
  Impl& s = *impl_;
  OpenFile* f = s.Find(handle);
  if (!f) return dos_error::kInvalidHandle;
  if (DosError err = s.Flush(*f)) return err;
  char* out = static_cast<char*>(buffer);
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
      long n = s.PRead(f->fd, out + delivered, wanted, f->position);
      if (n < 0) return DosErrorOf(errno, Use::kRead);
      if (n == 0) break;
      delivered += static_cast<std::size_t>(n);
      f->position += static_cast<std::uint64_t>(n);
      continue;
    }
    if (f->readBuffer.empty()) f->readBuffer.resize(kBufferBytes);
    long n = s.PRead(f->fd, f->readBuffer.data(), kBufferBytes, f->position);
    if (n < 0) {
      f->readLength = 0;
      return DosErrorOf(errno, Use::kRead);
    }
    f->readStart = f->position;
    f->readLength = static_cast<std::size_t>(n);
    if (n == 0) break;  // the end of the file
  }
  return dos_error::kNone;
}

DosError PosixDosFiles::WriteBytes(FileHandle handle, std::string_view bytes) {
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

DosError PosixDosFiles::Close(FileHandle handle) {
  Impl& s = *impl_;
  auto it = s.files.find(handle);
  if (it == s.files.end()) return dos_error::kInvalidHandle;
  OpenFile& f = it->second;
  DosError err = s.Sync(f);
  if (close(f.fd) != 0 && err == dos_error::kNone) err = DosErrorOf(errno, Use::kWrite);
  s.files.erase(it);
  return err;
}

DosError PosixDosFiles::GetFileTime(FileHandle handle, DosDateTime& dateTime) {
  Impl& s = *impl_;
  OpenFile* f = s.Find(handle);
  if (!f) return dos_error::kInvalidHandle;
  if (DosError err = s.Sync(*f)) return err;
  struct stat st {};
  if (fstat(f->fd, &st) != 0) return DosErrorOf(errno);
  const timespec mtime = ModificationTime(st);
  dateTime = DosTimesOfHostTime(mtime.tv_sec, mtime.tv_nsec).down;
  return dos_error::kNone;
}

DosError PosixDosFiles::SetFileTime(FileHandle handle, DosDateTime dateTime) {
  Impl& s = *impl_;
  OpenFile* f = s.Find(handle);
  if (!f) return dos_error::kInvalidHandle;
  struct stat st {};
  if (fstat(f->fd, &st) != 0) return DosErrorOf(errno);
  if (!IsOwnerWritable(st)) return dos_error::kAccessDenied;
  if (DosError err = s.Flush(*f)) return err;
  std::int64_t seconds = 0;
  if (!HostTimeOfDosTime(dateTime, seconds)) return dos_error::kAccessDenied;
  f->setTime = seconds;
  f->timeSet = true;
  return s.ApplyTime(*f);
}

// Resolved through the listing that the search before it has just checked,
// with the attributes of the stat that search made of the file.
DosError PosixDosFiles::Erase(std::string_view path) {
  Impl& s = *impl_;
  Entry entry;
  if (DosError err = s.ResolveEntry(path, entry, true)) return err;
  s.recent.valid = false;
  if (entry.hostName.empty() || S_ISDIR(entry.st.st_mode) || !IsOwnerWritable(entry.st))
    return dos_error::kAccessDenied;
  // A link goes, not the file it leads to.
  ++s.pathCalls;
  if (unlink(entry.hostPath.c_str()) != 0) return DosErrorOf(errno);
  s.cache.NoteErased(entry.directory, entry.hostName);
  return dos_error::kNone;
}

DosError PosixDosFiles::ResolveExisting(std::string_view dosPath, std::string& hostPath) {
  Entry entry;
  if (DosError err = impl_->ResolveEntry(dosPath, entry)) return err;
  hostPath = entry.hostPath;
  return dos_error::kNone;
}

DosError PosixDosFiles::ResolveForCreate(std::string_view dosPath, std::string& hostPath) {
  std::string directory, hostName;
  bool exists = false;
  if (DosError err = impl_->ResolveCreateTarget(dosPath, directory, hostName, exists)) return err;
  hostPath = Join(directory, hostName);
  return dos_error::kNone;
}

}  // namespace korvan
