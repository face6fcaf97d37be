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
#include <string_view>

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

namespace pkzip {

// A hold for tests: when KORVAN_PKZIP_HOLD_AT names this point and
// KORVAN_PKZIP_HOLD_FILE a file, the archiver creates that file at the
// point and waits, stop signals or not, until a test has removed it (a
// minute at most), so that the test can act at that very moment. The
// points: "before-replace", after the new archive is written and the old
// one checked, before the marked files are checked and the new archive
// takes the old one's place; "after-replace", once it has.
inline void HoldForTestsIfAsked(const char* point) {
  const char* at = std::getenv("KORVAN_PKZIP_HOLD_AT");
  const char* path = std::getenv("KORVAN_PKZIP_HOLD_FILE");
  if (at == nullptr || path == nullptr || *path == '\0' || std::string_view(at) != point) return;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ::close(fd);
  timespec step{0, 10 * 1000 * 1000};
  for (int waited = 0; waited < 6000 && ::access(path, F_OK) == 0; ++waited) ::nanosleep(&step, nullptr);
}

}  // namespace pkzip
