// The archive file under pkzip, as libzip reads and rewrites it.
//
// libzip's own file source reads and writes through 4 KiB stdio buffers and
// seeks before nearly every read, so copying thousands of entries costs tens
// of thousands of system calls. This source reads through a large buffer,
// writes the new archive through another into a temporary file created
// beside the old one, and only when that file is whole (and has passed the
// caller's check) gives it the old file's owner and permission bits and
// renames it over the old one. A failure anywhere before that rename removes
// the temporary file and leaves the old archive as it was.
#pragma once

#include <sys/stat.h>
#include <zip.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pkzip {

// Reads exactly size bytes at offset: 0, or the errno of the failure
// (ENODATA for a file that ends sooner).
int ReadExactly(int fd, std::uint64_t offset, void* data, std::size_t size);
// Writes all of size bytes at offset: 0, or the errno of the failure.
int WriteExactly(int fd, std::uint64_t offset, const void* data, std::size_t size);

class ArchiveFile {
 public:
  // Looks at the new archive, of size bytes in fd, before it replaces the
  // old one, and may mend it in place; false, with the reason, keeps the old.
  using Check = std::function<bool(int fd, std::uint64_t size, std::string& error)>;

  ArchiveFile() = default;
  ~ArchiveFile();
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  // Opens the archive at its real path (no symbolic link) for reading.
  bool Open(const std::string& realPath, std::string& error);
  const struct stat& Status() const { return status_; }
  int ReadDescriptor() const { return readFd_; }
  std::uint64_t Size() const { return static_cast<std::uint64_t>(status_.st_size); }

  void SetCheck(Check check) { check_ = std::move(check); }
  // Why the check kept the old archive, if it did.
  const std::string& CheckError() const { return checkError_; }
  // Writing fails, and the old archive stays, once *flag is nonzero.
  void SetStopFlag(const volatile std::sig_atomic_t* flag) { stop_ = flag; }

  // A libzip source over this file. It refers to this object, which must
  // outlive it, and does not own it.
  zip_source_t* MakeSource(zip_error_t* error);

 private:
  static zip_int64_t Callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command);
  zip_int64_t Command(void* data, zip_uint64_t length, zip_source_cmd_t command);

  zip_int64_t Fail(int zipError, int systemError);
  zip_int64_t Read(void* data, zip_uint64_t length);
  zip_int64_t Seek(void* data, zip_uint64_t length);
  zip_int64_t Stat(void* data, zip_uint64_t length);

  zip_int64_t BeginWrite();
  zip_int64_t Write(const void* data, zip_uint64_t length);
  zip_int64_t SeekWrite(void* data, zip_uint64_t length);
  zip_int64_t TellWrite() const;
  zip_int64_t CommitWrite();
  zip_int64_t Replace();
  bool Flush();
  bool Stopped() const { return stop_ != nullptr && *stop_ != 0; }
  void KeepOwner();
  void DiscardTemporary();

  std::string realPath_;
  int readFd_ = -1;
  struct stat status_ {};
  zip_error_t error_{};
  Check check_;
  std::string checkError_;
  const volatile std::sig_atomic_t* stop_ = nullptr;

  // Reading: the position, and the window of the file that the buffer holds.
  std::uint64_t position_ = 0;
  std::vector<char> window_;
  std::uint64_t windowStart_ = 0;
  std::size_t windowLength_ = 0;

  // Writing: the temporary file, the offset at which the buffered bytes
  // belong, and the end of what has been written.
  std::string temporaryPath_;
  int writeFd_ = -1;
  std::vector<char> pending_;
  std::uint64_t pendingOffset_ = 0;
  std::uint64_t writtenEnd_ = 0;
};

}  // namespace pkzip
