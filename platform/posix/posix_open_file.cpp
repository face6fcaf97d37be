#include "platform/posix/posix_open_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/posix/posix_dos_paths.h"
#include "platform/posix/posix_errors.h"
#include "platform/posix/posix_time.h"

namespace korvan {
namespace {

// Each open file reads through a buffer of this size and holds back writes
// up to it.
constexpr std::size_t kBufferBytes = 64 * 1024;
// A read that lands far from the read before it, and outside the buffer,
// fills only this much: a reader that steps from header to header over
// large data wants the header, and copying the data between them costs more
// than a read of its own for each. Reads closer together share a full
// buffer.
constexpr std::size_t kSkippingBytes = 256;
constexpr std::uint64_t kFarStrideBytes = 8 * 1024;

}  // namespace

PosixOpenFile::~PosixOpenFile() {
  if (fd_ < 0) return;
  (void)Sync();
  close(fd_);
}

long PosixOpenFile::PRead(char* into, std::size_t count, std::uint64_t at) {
  ++hostCalls_;
  ssize_t n;
  do {
    n = pread(fd_, into, count, static_cast<off_t>(at));
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

DosError PosixOpenFile::Flush() {
  std::size_t done = 0;
  DosError err = dos_error::kNone;
  while (done < writeBuffer_.size()) {
    ++hostCalls_;
    ssize_t n =
        pwrite(fd_, writeBuffer_.data() + done, writeBuffer_.size() - done, static_cast<off_t>(writeStart_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? DosErrorOfErrno(errno, ErrnoUse::kWrite) : dos_error::kDiskWrite;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  writeBuffer_.clear();
  return err;
}

DosError PosixOpenFile::ApplyTime() {
  timespec times[2] = {{0, UTIME_OMIT}, {static_cast<std::time_t>(setTime_), 0}};
  if (futimens(fd_, times) != 0) return DosErrorOfErrno(errno);
  writtenSinceTimeSet_ = false;
  return dos_error::kNone;
}

// Writes what is held back; a time set earlier stays the file's time, as
// under DOS, also when bytes were written after it was set.
DosError PosixOpenFile::Sync() {
  if (DosError err = Flush()) return err;
  if (timeSet_ && writtenSinceTimeSet_) return ApplyTime();
  return dos_error::kNone;
}

DosError PosixOpenFile::Size(std::uint64_t& size) {
  if (DosError err = Flush()) return err;
  struct stat st {};
  if (fstat(fd_, &st) != 0) return DosErrorOfErrno(errno);
  size = static_cast<std::uint64_t>(st.st_size);
  return dos_error::kNone;
}

DosError PosixOpenFile::Read(void* buffer, std::size_t count, std::size_t& delivered) {
  delivered = 0;
  if (DosError err = Flush()) return err;
  char* out = static_cast<char*>(buffer);
  // How far this read lands from the one before it; a large read goes
  // around the buffer and is not counted. A read that begins inside a short
  // block and runs past it wants the rest of a record, not what follows.
  const std::uint64_t stride = position_ > lastReadAt_ ? position_ - lastReadAt_ : lastReadAt_ - position_;
  const bool inShortBlock = shortBlock_ && position_ >= readStart_ && position_ < readStart_ + readLength_;
  const bool far = (haveRead_ && stride >= kFarStrideBytes) || inShortBlock;
  if (count < kBufferBytes) {
    lastReadAt_ = position_;
    haveRead_ = true;
  }
  while (delivered < count) {
    if (position_ >= readStart_ && position_ < readStart_ + readLength_) {
      const auto offset = static_cast<std::size_t>(position_ - readStart_);
      const std::size_t n = std::min(count - delivered, readLength_ - offset);
      std::memcpy(out + delivered, readBuffer_.data() + offset, n);
      delivered += n;
      position_ += n;
      continue;
    }
    const std::size_t wanted = count - delivered;
    if (wanted >= kBufferBytes) {  // a large read goes straight into the caller's buffer
      long n = PRead(out + delivered, wanted, position_);
      if (n < 0) return DosErrorOfErrno(errno, ErrnoUse::kRead);
      if (n == 0) break;
      delivered += static_cast<std::size_t>(n);
      position_ += static_cast<std::uint64_t>(n);
      continue;
    }
    if (readBuffer_.empty()) readBuffer_.resize(kBufferBytes);
    const std::size_t fill = far ? std::max(wanted, kSkippingBytes) : kBufferBytes;
    long n = PRead(readBuffer_.data(), fill, position_);
    if (n < 0) {
      readLength_ = 0;
      return DosErrorOfErrno(errno, ErrnoUse::kRead);
    }
    readStart_ = position_;
    readLength_ = static_cast<std::size_t>(n);
    shortBlock_ = fill < kBufferBytes;
    if (n == 0) break;  // the end of the file
  }
  return dos_error::kNone;
}

DosError PosixOpenFile::Write(std::string_view bytes) {
  if (bytes.empty()) return dos_error::kNone;
  if (!writeBuffer_.empty() && position_ != writeStart_ + writeBuffer_.size()) {
    if (DosError err = Flush()) return err;
  }
  if (writeBuffer_.empty()) writeStart_ = position_;
  writeBuffer_.append(bytes);
  position_ += bytes.size();
  readLength_ = 0;  // what was read ahead may be out of date now
  if (timeSet_) writtenSinceTimeSet_ = true;
  if (writeBuffer_.size() >= kBufferBytes) return Flush();
  return dos_error::kNone;
}

DosError PosixOpenFile::Close() {
  DosError err = Sync();
  if (close(fd_) != 0 && err == dos_error::kNone) err = DosErrorOfErrno(errno, ErrnoUse::kWrite);
  fd_ = -1;
  return err;
}

DosError PosixOpenFile::GetTime(DosDateTime& dateTime) {
  if (DosError err = Sync()) return err;
  struct stat st {};
  if (fstat(fd_, &st) != 0) return DosErrorOfErrno(errno);
  dateTime = DosTimesOfStat(st).down;
  return dos_error::kNone;
}

DosError PosixOpenFile::SetTime(DosDateTime dateTime) {
  struct stat st {};
  if (fstat(fd_, &st) != 0) return DosErrorOfErrno(errno);
  if (!IsOwnerWritable(st)) return dos_error::kAccessDenied;
  if (DosError err = Flush()) return err;
  std::int64_t seconds = 0;
  if (!HostTimeOfDosTime(dateTime, seconds)) return dos_error::kAccessDenied;
  setTime_ = seconds;
  timeSet_ = true;
  return ApplyTime();
}

}  // namespace korvan
