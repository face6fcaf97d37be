#include "platform/posix/posix_console.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#if defined(__linux__)
#include <linux/kd.h>
#endif

#include "platform/cp437.h"

namespace korvan {
namespace {

constexpr std::size_t kBufferLimit = 16 * 1024;
constexpr char kEscape = 0x1B;

int OpenTerminal(int flags) { return ::open("/dev/tty", flags | O_NOCTTY | O_CLOEXEC); }

}  // namespace

PosixConsole::PosixConsole() : toTerminal_(::isatty(STDOUT_FILENO) == 1) {}

PosixConsole::~PosixConsole() { NoSound(); }

DosError PosixConsole::WriteOut(std::string_view utf8) {
  while (!utf8.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, utf8.data(), utf8.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return dos_error::kDiskWrite;
    utf8.remove_prefix(static_cast<std::size_t>(n));
  }
  return dos_error::kNone;
}

DosError PosixConsole::Write(std::string_view bytes) {
  if (failed_) return failed_;
  std::string utf8 = Cp437ToUtf8(bytes);
  if (toTerminal_) return failed_ = WriteOut(utf8);
  pending_ += utf8;
  if (pending_.size() >= kBufferLimit) return Flush();
  return dos_error::kNone;
}

DosError PosixConsole::Flush() {
  if (failed_) return failed_;
  failed_ = WriteOut(pending_);
  pending_.clear();
  return failed_;
}

void PosixConsole::WriteErrorLine(std::string_view text) {
  std::string line = Cp437ToUtf8(text) + "\n";
  std::string_view rest(line);
  while (!rest.empty()) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

void PosixConsole::ClearScreen() {
  int fd = OpenTerminal(O_WRONLY);
  if (fd < 0) return;
  static constexpr char kClear[] = "\x1b[H\x1b[2J";
  ssize_t ignored = ::write(fd, kClear, sizeof kClear - 1);
  (void)ignored;
  ::close(fd);
}

char PosixConsole::ReadKey() {
  int fd = OpenTerminal(O_RDWR);
  if (fd < 0) return 0;  // no keyboard to ask: the answer is no
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) {
    ::close(fd);
    return 0;
  }
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  ::tcsetattr(fd, TCSANOW, &raw);

  char key = 0;
  unsigned char c = 0;
  ssize_t n;
  do {
    n = ::read(fd, &c, 1);
  } while (n < 0 && errno == EINTR);
  if (n == 1) {
    key = static_cast<char>(c);
    if (c == kEscape || c >= 0x80) {
      // A function or cursor key sends a sequence, a non-ASCII character
      // several bytes: read the rest so that it counts as one key press,
      // and one that gives no character.
      raw.c_cc[VMIN] = 0;
      raw.c_cc[VTIME] = 1;
      ::tcsetattr(fd, TCSANOW, &raw);
      unsigned char rest[32];
      while (::read(fd, rest, sizeof rest) > 0) {
      }
      key = 0;
    }
  }
  ::tcsetattr(fd, TCSANOW, &saved);
  ::close(fd);
  return key;
}

void PosixConsole::Sound(unsigned hertz) {
#if defined(__linux__) && defined(KIOCSOUND)
  if (hertz == 0) return;
  if (toneFd_ < 0) toneFd_ = OpenTerminal(O_WRONLY);
  if (toneFd_ < 0) return;
  if (::ioctl(toneFd_, KIOCSOUND, static_cast<unsigned long>(1193180 / hertz)) != 0) {
    ::close(toneFd_);  // not a console with a speaker: stay silent
    toneFd_ = -1;
  }
#else
  (void)hertz;
#endif
}

// The delay serves only the closing tone: without a tone sounding (no
// console speaker, or its ioctl failed) there is nothing to wait for.
void PosixConsole::Delay(unsigned milliseconds) {
  if (toneFd_ < 0) return;
  timespec t{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

void PosixConsole::NoSound() {
#if defined(__linux__) && defined(KIOCSOUND)
  if (toneFd_ >= 0) {
    ::ioctl(toneFd_, KIOCSOUND, 0UL);
    ::close(toneFd_);
    toneFd_ = -1;
  }
#endif
}

}  // namespace korvan
