// An open host file as DOS hands it out: reads through a buffer, writes held
// back up to the buffer's size, and a time set on it that outlasts later
// writes, as under DOS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos.h"

namespace korvan {

class PosixOpenFile {
 public:
  // Takes over an open descriptor; hostCalls counts the reads and writes
  // that reach it.
  PosixOpenFile(int fd, std::uint64_t& hostCalls) : fd_(fd), hostCalls_(hostCalls) {}
  // Writes what is held back, unreported, and closes the descriptor.
  ~PosixOpenFile();
  PosixOpenFile(const PosixOpenFile&) = delete;
  PosixOpenFile& operator=(const PosixOpenFile&) = delete;

  int fd() const { return fd_; }
  void Seek(std::uint64_t position) { position_ = position; }
  DosError Size(std::uint64_t& size);
  DosError Read(void* buffer, std::size_t count, std::size_t& delivered);
  DosError Write(std::string_view bytes);
  DosError GetTime(DosDateTime& dateTime);
  DosError SetTime(DosDateTime dateTime);
  // Writes what is held back and closes the descriptor. A write failure
  // learned only now is reported; one reported before is not again.
  DosError Close();

 private:
  DosError Flush();
  DosError Sync();
  DosError ApplyTime();
  long PRead(char* into, std::size_t count, std::uint64_t at);

  int fd_;
  std::uint64_t& hostCalls_;
  std::uint64_t position_ = 0;
  std::vector<char> readBuffer_;  // allocated on the first buffered read
  std::uint64_t readStart_ = 0;
  std::size_t readLength_ = 0;
  std::uint64_t lastReadAt_ = 0;  // where the last read below a buffer's size began
  bool haveRead_ = false;
  bool shortBlock_ = false;  // the buffer holds a short block, filled for a far read
  std::string writeBuffer_;  // bytes not yet written, from writeStart_ on
  std::uint64_t writeStart_ = 0;
  bool timeSet_ = false;
  bool writtenSinceTimeSet_ = false;
  std::int64_t setTime_ = 0;
};

}  // namespace korvan
