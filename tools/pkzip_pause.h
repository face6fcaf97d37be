// A pause for tests: when the environment names a file in
// KORVAN_PKZIP_PAUSE_FILE, the archiver creates that file and waits there
// until a stop signal has come, so that a test can interrupt it at a known
// point. Nothing else ever sets the variable.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <functional>

namespace pkzip {

inline void PauseForTestsIfAsked(const std::function<bool()>& stopped) {
  const char* path = std::getenv("KORVAN_PKZIP_PAUSE_FILE");
  if (path == nullptr || *path == '\0') return;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;  // a pause file that is there already pauses nothing
  ::close(fd);
  timespec step{0, 10 * 1000 * 1000};
  while (!stopped()) ::nanosleep(&step, nullptr);
}

}  // namespace pkzip
