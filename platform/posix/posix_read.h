// The read of a part of an open file, for the host's files and the files
// its tree opens.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace korvan {

// Reads count bytes of an open file at offset: 0, or the errno. got is
// fewer only at the file's end: a read of a regular file that gives fewer
// bytes than asked is there, and no read more is made to hear so.
inline int ReadFullyAt(int fd, std::uint64_t offset, void* buffer, std::size_t count, std::size_t& got) {
  got = 0;
  auto* out = static_cast<char*>(buffer);
  while (got < count) {
    const std::size_t asked = count - got;
    const ssize_t n = pread(fd, out + got, asked, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    got += static_cast<std::size_t>(n);
    if (static_cast<std::size_t>(n) < asked) break;
  }
  return 0;
}

}  // namespace korvan
