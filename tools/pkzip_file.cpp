#include "tools/pkzip_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pkzip {
namespace {

// Large enough that copying an archive takes a few hundred system calls, not
// tens of thousands; small enough not to matter beside libzip's own memory.
constexpr std::size_t kReadBuffer = 256 * 1024;
constexpr std::size_t kWriteBuffer = 1024 * 1024;

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

int ReadExactly(int fd, std::uint64_t offset, void* data, std::size_t size) {
  auto* out = static_cast<char*>(data);
  while (size > 0) {
    ssize_t got = pread(fd, out, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return ENODATA;
    out += got;
    offset += static_cast<std::uint64_t>(got);
    size -= static_cast<std::size_t>(got);
  }
  return 0;
}

int WriteExactly(int fd, std::uint64_t offset, const void* data, std::size_t size) {
  const auto* in = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t put = pwrite(fd, in, size, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno;
    if (put == 0) return EIO;
    in += put;
    offset += static_cast<std::uint64_t>(put);
    size -= static_cast<std::size_t>(put);
  }
  return 0;
}

ArchiveFile::~ArchiveFile() {
  DiscardTemporary();
  if (readFd_ >= 0) close(readFd_);
  zip_error_fini(&error_);
}

bool ArchiveFile::Open(const std::string& realPath, std::string& error) {
  realPath_ = realPath;
  // Not blocking, so that a named pipe is refused rather than waited on;
  // reads of a file never block anyway.
  readFd_ = open(realPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (readFd_ < 0 || fstat(readFd_, &status_) != 0) {
    error = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(status_.st_mode)) {
    error = "not a file";
    return false;
  }
  return true;
}

zip_source_t* ArchiveFile::MakeSource(zip_error_t* error) {
  zip_error_init(&error_);
  return zip_source_function_create(&ArchiveFile::Callback, this, error);
}

zip_int64_t ArchiveFile::Callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  return static_cast<ArchiveFile*>(state)->Command(data, length, command);
}

zip_int64_t ArchiveFile::Command(void* data, zip_uint64_t length, zip_source_cmd_t command) {
  switch (command) {
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_WRITABLE | zip_source_make_command_bitmap(ZIP_SOURCE_ACCEPT_EMPTY, -1);
    case ZIP_SOURCE_ACCEPT_EMPTY:
      return 0;  // an empty file is not an archive
    case ZIP_SOURCE_OPEN:
      position_ = 0;
      return 0;
    case ZIP_SOURCE_READ:
      return Read(data, length);
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_SEEK:
      return Seek(data, length);
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(position_);
    case ZIP_SOURCE_STAT:
      return Stat(data, length);
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&error_, data, length);
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_BEGIN_WRITE:
      return BeginWrite();
    case ZIP_SOURCE_WRITE:
      return Write(data, length);
    case ZIP_SOURCE_SEEK_WRITE:
      return SeekWrite(data, length);
    case ZIP_SOURCE_TELL_WRITE:
      return TellWrite();
    case ZIP_SOURCE_COMMIT_WRITE:
      return CommitWrite();
    case ZIP_SOURCE_ROLLBACK_WRITE:
      DiscardTemporary();
      return 0;
    case ZIP_SOURCE_REMOVE:
      // Only an archive left with no entry would be removed, and the safety
      // rules never let a run get there.
      return Fail(ZIP_ER_OPNOTSUPP, 0);
    default:
      return Fail(ZIP_ER_OPNOTSUPP, 0);
  }
}

zip_int64_t ArchiveFile::Fail(int zipError, int systemError) {
  zip_error_set(&error_, zipError, systemError);
  return -1;
}

// ---- reading

zip_int64_t ArchiveFile::Read(void* data, zip_uint64_t length) {
  auto* out = static_cast<char*>(data);
  const std::uint64_t end = std::min<std::uint64_t>(Size(), position_ + length);
  zip_uint64_t done = 0;
  while (position_ < end) {
    std::uint64_t want = end - position_;
    if (position_ >= windowStart_ && position_ < windowStart_ + windowLength_) {
      std::uint64_t inWindow = std::min<std::uint64_t>(want, windowStart_ + windowLength_ - position_);
      std::memcpy(out + done, window_.data() + (position_ - windowStart_), inWindow);
      done += inWindow;
      position_ += inWindow;
      continue;
    }
    // A read as large as the buffer goes straight to the caller.
    bool direct = want >= kReadBuffer;
    if (!direct && window_.empty()) window_.resize(kReadBuffer);
    char* target = direct ? out + done : window_.data();
    std::size_t size = direct ? static_cast<std::size_t>(want) : kReadBuffer;
    ssize_t got = pread(readFd_, target, size, static_cast<off_t>(position_));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Fail(ZIP_ER_READ, errno);
    if (got == 0) break;  // the file has become shorter
    if (direct) {
      done += static_cast<zip_uint64_t>(got);
      position_ += static_cast<std::uint64_t>(got);
    } else {
      windowStart_ = position_;
      windowLength_ = static_cast<std::size_t>(got);
    }
  }
  return static_cast<zip_int64_t>(done);
}

zip_int64_t ArchiveFile::Seek(void* data, zip_uint64_t length) {
  zip_int64_t to = zip_source_seek_compute_offset(position_, Size(), data, length, &error_);
  if (to < 0) return -1;
  position_ = static_cast<std::uint64_t>(to);
  return 0;
}

zip_int64_t ArchiveFile::Stat(void* data, zip_uint64_t length) {
  if (length < sizeof(zip_stat_t)) return Fail(ZIP_ER_INVAL, 0);
  auto* st = static_cast<zip_stat_t*>(data);
  zip_stat_init(st);
  st->size = Size();
  st->mtime = status_.st_mtime;
  st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
  return sizeof(zip_stat_t);
}

// ---- writing

zip_int64_t ArchiveFile::BeginWrite() {
  if (writeFd_ >= 0) return Fail(ZIP_ER_INUSE, 0);
  if (Stopped()) return Fail(ZIP_ER_CANCELLED, 0);
  // Created exclusively (mode 0600 until the commit) in the old archive's own
  // directory, so that the rename stays on one file system.
  std::string pattern = DirectoryOf(realPath_) + "/pkzip-XXXXXX.tmp";
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  int fd = mkostemps(path.data(), 4, O_CLOEXEC);
  if (fd < 0) return Fail(ZIP_ER_TMPOPEN, errno);
  writeFd_ = fd;
  temporaryPath_ = path.data();
  pending_.clear();
  pending_.reserve(kWriteBuffer);
  pendingOffset_ = 0;
  writtenEnd_ = 0;
  return 0;
}

bool ArchiveFile::Flush() {
  if (pending_.empty()) return true;
  if (int failure = WriteExactly(writeFd_, pendingOffset_, pending_.data(), pending_.size()); failure != 0) {
    Fail(ZIP_ER_WRITE, failure);
    return false;
  }
  pendingOffset_ += pending_.size();
  writtenEnd_ = std::max(writtenEnd_, pendingOffset_);
  pending_.clear();
  return true;
}

zip_int64_t ArchiveFile::Write(const void* data, zip_uint64_t length) {
  if (writeFd_ < 0) return Fail(ZIP_ER_INTERNAL, 0);
  if (Stopped()) return Fail(ZIP_ER_CANCELLED, 0);
  if (pending_.size() + length > kWriteBuffer && !Flush()) return -1;
  if (length >= kWriteBuffer) {
    if (int failure = WriteExactly(writeFd_, pendingOffset_, data, static_cast<std::size_t>(length)); failure != 0) {
      return Fail(ZIP_ER_WRITE, failure);
    }
    pendingOffset_ += length;
    writtenEnd_ = std::max(writtenEnd_, pendingOffset_);
  } else {
    const auto* bytes = static_cast<const char*>(data);
    pending_.insert(pending_.end(), bytes, bytes + length);
  }
  return static_cast<zip_int64_t>(length);
}

zip_int64_t ArchiveFile::TellWrite() const {
  return static_cast<zip_int64_t>(pendingOffset_ + pending_.size());
}

zip_int64_t ArchiveFile::SeekWrite(void* data, zip_uint64_t length) {
  if (!Flush()) return -1;
  zip_int64_t to = zip_source_seek_compute_offset(pendingOffset_, writtenEnd_, data, length, &error_);
  if (to < 0) return -1;
  pendingOffset_ = static_cast<std::uint64_t>(to);
  return 0;
}

// Gives the new archive the old one's owner, where the host lets it.
void ArchiveFile::KeepOwner() {
  if (fchown(writeFd_, status_.st_uid, status_.st_gid) != 0) {
    // Only the superuser may give a file away; the new file stays the runner's.
  }
}

zip_int64_t ArchiveFile::CommitWrite() {
  if (writeFd_ < 0) return Fail(ZIP_ER_INTERNAL, 0);
  zip_int64_t result = Replace();
  // libzip does not roll back a failed commit: the temporary goes here.
  if (result < 0) {
    DiscardTemporary();
  } else {
    temporaryPath_.clear();
  }
  return result;
}

zip_int64_t ArchiveFile::Replace() {
  if (!Flush()) return -1;
  if (check_ && !check_(writeFd_, writtenEnd_, checkError_)) return Fail(ZIP_ER_INCONS, 0);
  // The owner first: changing it may clear the set-id bits.
  KeepOwner();
  if (fchmod(writeFd_, status_.st_mode & 07777) != 0) return Fail(ZIP_ER_WRITE, errno);
  // The new archive is on the disk before it takes the old one's name, so
  // that a power cut cannot leave the name on an empty file.
  if (fsync(writeFd_) != 0) return Fail(ZIP_ER_WRITE, errno);
  if (Stopped()) return Fail(ZIP_ER_CANCELLED, 0);
  int fd = writeFd_;
  writeFd_ = -1;
  if (close(fd) != 0) return Fail(ZIP_ER_CLOSE, errno);
  if (rename(temporaryPath_.c_str(), realPath_.c_str()) != 0) return Fail(ZIP_ER_RENAME, errno);
  return 0;
}

void ArchiveFile::DiscardTemporary() {
  if (writeFd_ >= 0) {
    close(writeFd_);
    writeFd_ = -1;
  }
  if (!temporaryPath_.empty()) {
    unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
  }
  pending_.clear();
}

}  // namespace pkzip
