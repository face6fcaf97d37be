// The archiver stand-in's host on POSIX.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/host_files.h"
#include "platform/posix/posix_dos_paths.h"
#include "platform/posix/posix_errors.h"
#include "platform/posix/posix_read.h"
#include "platform/posix/posix_time.h"
#include "platform/posix/posix_trash.h"
#include "platform/program_arguments.h"

namespace korvan {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
constexpr std::size_t kCopyBuffer = 1 << 20;
// The most of a file that is mapped at once to write ranges of it.
constexpr std::uint64_t kMappedWindow = 8u << 20;

volatile std::sig_atomic_t stopSignal = 0;

void OnStopSignal(int signal) {
  if (stopSignal == 0) stopSignal = signal;
}

HostStatus Failed() { return StatusOfErrno(errno); }

HostStatus NothingWritten() { return {dos_error::kDiskWrite, "nothing could be written"}; }

int Fd(HostFile file) { return static_cast<int>(file); }

void Describe(const struct stat& st, HostFileInfo& info) {
  info.identity.device = static_cast<std::uint64_t>(st.st_dev);
  info.identity.inode = static_cast<std::uint64_t>(st.st_ino);
  info.identity.size = static_cast<std::uint64_t>(st.st_size);
  info.identity.modifiedSeconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  info.identity.modifiedNanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  info.regular = S_ISREG(st.st_mode);
  info.writable = (st.st_mode & S_IWUSR) != 0;
  info.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  info.owner = static_cast<std::uint32_t>(st.st_uid);
  info.group = static_cast<std::uint32_t>(st.st_gid);
}

HostStatus WriteAll(int fd, const char* data, std::size_t count) {
  while (count > 0) {
    ssize_t put = write(fd, data, count);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return Failed();
    if (put == 0) return NothingWritten();
    data += put;
    count -= static_cast<std::size_t>(put);
  }
  return {};
}

// Writes the pieces, in order, as far as a write takes them, each time.
HostStatus WritePieces(int fd, std::vector<iovec>& pieces) {
  std::size_t first = 0;
  while (first < pieces.size()) {
    const int count = static_cast<int>(std::min<std::size_t>(pieces.size() - first, IOV_MAX));
    ssize_t put = writev(fd, pieces.data() + first, count);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno == EFAULT) return HostFiles::ArchiveShorter();
    if (put < 0) return Failed();
    if (put == 0) return NothingWritten();
    auto left = static_cast<std::size_t>(put);
    while (first < pieces.size() && left >= pieces[first].iov_len) left -= pieces[first++].iov_len;
    if (left > 0) {
      pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + left;
      pieces[first].iov_len -= left;
    }
  }
  return {};
}

// The list and the archive are looked up a moment apart, often in a
// directory where the list was just written: one reading serves both.
ListingOptions ArchiverListings() {
  ListingOptions options;
  options.racyListingsServeTheInterval = true;
  return options;
}

class PosixHostFiles final : public HostFiles {
 public:
  HostStatus ResolveDosPath(std::string_view dosPath, std::string& hostPath) override {
    return resolver_.ResolveExisting(dosPath, hostPath);
  }

  HostStatus ReadWholeFile(const std::string& path, std::string& bytes) override {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Failed();
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      HostStatus status = S_ISREG(st.st_mode) ? Failed() : HostStatus(dos_error::kAccessDenied, "not a file");
      close(fd);
      return status;
    }
    char buffer[65536];
    while (true) {
      ssize_t got = read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        HostStatus status = Failed();
        close(fd);
        return status;
      }
      if (got == 0) break;
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return {};
  }

  HostStatus RealPath(const std::string& path, std::string& real) override {
    char buffer[PATH_MAX];
    if (realpath(path.c_str(), buffer) == nullptr) return Failed();
    real = buffer;
    return {};
  }

  HostStatus OpenForReading(const std::string& path, HostFile& file, HostFileInfo& info) override {
    // Not blocking, so that a named pipe is refused rather than waited on.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
      HostStatus status = Failed();
      if (fd >= 0) close(fd);
      return status;
    }
    Describe(st, info);
    file = fd;
    return {};
  }

  HostStatus Status(const std::string& path, HostFileInfo& info) override {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return Failed();
    Describe(st, info);
    return {};
  }

  HostStatus LinkStatus(const std::string& path, HostFileInfo& info) override {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return Failed();
    Describe(st, info);
    return {};
  }

  HostStatus StatusOfOpen(HostFile file, HostFileInfo& info) override {
    struct stat st {};
    if (fstat(Fd(file), &st) != 0) return Failed();
    Describe(st, info);
    return {};
  }

  HostStatus ReadAt(HostFile file, std::uint64_t offset, void* buffer, std::size_t count, std::size_t& got) override {
    const int error = ReadFullyAt(Fd(file), offset, buffer, count, got);
    return error == 0 ? HostStatus{} : StatusOfErrno(error, ErrnoUse::kRead);
  }

  HostStatus CreateBeside(const std::string& path, HostFile& file, std::string& created) override {
    std::size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string pattern = directory + "/pkzip-XXXXXX.tmp";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // Made exclusively, with mode 0600.
    int fd = mkostemps(name.data(), 4, O_CLOEXEC);
    if (fd < 0) return Failed();
    file = fd;
    created = name.data();
    return {};
  }

  HostStatus CreateExclusive(const std::string& path, HostFile& file) override {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Failed();
    file = fd;
    return {};
  }

  HostStatus CreateTemporary(HostFile& file, std::string& created) override {
    const char* directory = std::getenv("TMPDIR");
    std::string pattern = directory != nullptr && *directory == '/' ? directory : "/tmp";
    pattern += "/korvan-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return Failed();
    file = fd;
    created = name.data();
    return {};
  }

  HostStatus SetModifiedTime(const std::string& path, std::int64_t seconds, std::int32_t nanoseconds) override {
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = times[1].tv_nsec = nanoseconds;
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return Failed();
    return {};
  }

  HostStatus Write(HostFile file, const void* data, std::size_t count) override {
    return WriteAll(Fd(file), static_cast<const char*>(data), count);
  }

  HostStatus CopyRange(HostFile from, std::uint64_t offset, HostFile to, std::uint64_t count) override {
    off_t in = static_cast<off_t>(offset);
    while (count > 0 && useCopyRange_) {
      ssize_t n = copy_file_range(Fd(from), &in, Fd(to), nullptr, static_cast<std::size_t>(count), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM)) {
        useCopyRange_ = false;  // not between these files: read and write
        break;
      }
      if (n < 0) return Failed();
      if (n == 0) return ArchiveShorter();
      count -= static_cast<std::uint64_t>(n);
    }
    if (count == 0) return {};
    buffer_.resize(kCopyBuffer);
    while (count > 0) {
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer_.size()));
      std::size_t got = 0;
      if (HostStatus read = ReadAt(from, static_cast<std::uint64_t>(in), buffer_.data(), want, got); !read.ok()) {
        return read;
      }
      if (got < want) return ArchiveShorter();
      if (HostStatus written = WriteAll(Fd(to), buffer_.data(), got); !written.ok()) return written;
      in += static_cast<off_t>(got);
      count -= got;
    }
    return {};
  }

  HostStatus CopyRanges(HostFile from, const std::vector<Range>& ranges, HostFile to) override {
    // The ranges are written through a mapping of the part of the file
    // that holds them, a window at a time, so that only the kernel touches
    // their bytes: a file that has become shorter fails the write (the
    // program never reads a page that is gone).
    const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    std::size_t i = 0;
    std::vector<iovec> pieces;
    while (i < ranges.size()) {
      const std::uint64_t start = ranges[i].offset / page * page;
      std::size_t end = i;
      std::uint64_t reach = ranges[i].offset + ranges[i].count;
      while (end < ranges.size() && ranges[end].offset >= start &&
             ranges[end].offset + ranges[end].count - start <= kMappedWindow) {
        reach = std::max(reach, ranges[end].offset + ranges[end].count);
        ++end;
      }
      if (end == i) {
        // A range larger than a window: copied on its own.
        if (HostStatus copied = CopyRange(from, ranges[i].offset, to, ranges[i].count); !copied.ok()) return copied;
        ++i;
        continue;
      }
      const std::size_t length = static_cast<std::size_t>(reach - start);
      void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, Fd(from), static_cast<off_t>(start));
      if (map == MAP_FAILED) {
        const std::vector<Range> rest(ranges.begin() + static_cast<std::ptrdiff_t>(i), ranges.end());
        return HostFiles::CopyRanges(from, rest, to);
      }
      pieces.clear();
      for (std::size_t k = i; k < end; ++k) {
        if (ranges[k].count == 0) continue;
        pieces.push_back(
            {static_cast<char*>(map) + (ranges[k].offset - start), static_cast<std::size_t>(ranges[k].count)});
      }
      HostStatus written = WritePieces(Fd(to), pieces);
      munmap(map, length);
      if (!written.ok()) return written;
      i = end;
    }
    return {};
  }

  HostStatus KeepModeAndOwner(HostFile file, const HostFileInfo& info) override {
    // The owner first: changing it may clear the set-id bits. Only the
    // superuser may give a file away; otherwise it stays the runner's.
    if (fchown(Fd(file), static_cast<uid_t>(info.owner), static_cast<gid_t>(info.group)) != 0) {
    }
    if (fchmod(Fd(file), static_cast<mode_t>(info.mode)) != 0) return Failed();
    return {};
  }

  HostStatus Sync(HostFile file) override {
    if (fsync(Fd(file)) != 0) return StatusOfErrno(errno, ErrnoUse::kWrite);
    return {};
  }

  HostStatus Close(HostFile file) override {
    if (close(Fd(file)) != 0) return StatusOfErrno(errno, ErrnoUse::kWrite);
    return {};
  }

  // The two names exchange their files in one step; then the file that
  // now stands at from is the one that stood at to, and is checked through
  // a descriptor of its own. When it is not the file expected the two are
  // exchanged back, so that whatever was moved onto to at any moment stands
  // there again. A plain rename would destroy such a file unchecked, so
  // there is none to fall back on.
  Replaced ReplaceChecked(const std::string& from, const std::string& to, const FileIdentity& expected,
                          HostStatus& status) override {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0) {
      if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
        status = HostStatus(dos_error::kUnsupported,
                            "the file system cannot exchange two files, which a checked replace needs");
        return Replaced::kUnsupported;
      }
      status = Failed();
      return Replaced::kFailed;
    }
    int fd = -1;
    bool expectedFile = false;
    struct stat st {};
    // Only a regular file is opened: opening a device may act on it.
    if (lstat(from.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      fd = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      HostFileInfo old;
      if (fd >= 0 && fstat(fd, &st) == 0) {
        Describe(st, old);
        expectedFile = old.regular && old.identity == expected;
      }
    }
    if (!expectedFile) {
      if (fd >= 0) close(fd);
      if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0) {
        HostStatus failed = Failed();
        status = HostStatus(failed.code(), "the file that stood at the archive's name could not be put back (" +
                                               failed.words() + "): it is " + from);
        return Replaced::kStuck;
      }
      status = dos_error::kFileChanged;
      return Replaced::kNotTheFile;
    }
    // The old archive goes; the name is one made for this run, and what
    // stands there was checked a moment ago.
    const bool removed = unlink(from.c_str()) == 0;
    if (!removed) status = Failed();
    close(fd);
    if (!removed) {
      status.Prefix("the old archive is left as " + from + ": ");
      return Replaced::kOldKept;
    }
    return Replaced::kDone;
  }

  void Remove(const std::string& path) override { unlink(path.c_str()); }

  Linked LinkIntoTrash(const std::string& path, const FileIdentity& expected, TrashedCopy& copy,
                       HostStatus& status) override {
    std::string real;
    if (status = RealPath(path, real); !status.ok()) return Linked::kChanged;
    const std::size_t slash = real.rfind('/');
    const std::string directory = slash == 0 ? "/" : real.substr(0, slash);
    const std::string name = real.substr(slash + 1);
    const int dir = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return status = Failed(), Linked::kFailed;
    auto judge = [&expected](const struct stat& st) {
      return S_ISREG(st.st_mode) && IdentityOfStat(st) == expected ? EraseVerdict::kErase : EraseVerdict::kChanged;
    };
    const TrashOutcome outcome = korvan::LinkIntoTrash(dir, name, judge);
    close(dir);
    switch (outcome.kind) {
      case TrashOutcome::Kind::kTrashed:
        copy.trash = outcome.trash;
        copy.name = outcome.trashedName;
        copy.identity = expected;
        return Linked::kDone;
      case TrashOutcome::Kind::kChanged:
      case TrashOutcome::Kind::kRefused:
        status = dos_error::kFileChanged;
        return Linked::kChanged;
      case TrashOutcome::Kind::kNoTrash:
        status = HostStatus(dos_error::kNoTrash, "no trash on its file system can take it");
        return Linked::kNoTrash;
      case TrashOutcome::Kind::kFailed:
        break;
    }
    status = StatusOfErrno(outcome.error);
    return Linked::kFailed;
  }

  bool RemoveTrashedCopy(const std::string& path, const TrashedCopy& copy) override {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_dev) != copy.identity.device ||
        static_cast<std::uint64_t>(st.st_ino) != copy.identity.inode) {
      return false;
    }
    return RemoveTrashLink(copy.trash, copy.name, st.st_dev, st.st_ino);
  }

  std::optional<std::string> Environment(const char* name) override {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }

  void CatchStopSignals() override {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kStopSignals) sigaction(signal, &action, nullptr);
    // Past a file size limit a write then fails, and the run cleans up,
    // instead of the process being killed with its temporary file left.
    std::signal(SIGXFSZ, SIG_IGN);
  }

  int StopSignal() override { return stopSignal; }

  [[noreturn]] void EndBySignal(int signal) override {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    _exit(128 + signal);  // a signal whose default is not to end the program
  }

 private:
  DosPathResolver resolver_{ArchiverListings()};
  bool useCopyRange_ = true;
  std::vector<char> buffer_;
};

}  // namespace

std::unique_ptr<HostFiles> MakeHostFiles() { return std::make_unique<PosixHostFiles>(); }

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  std::vector<std::string> out;
  for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
  return out;
}

}  // namespace korvan
