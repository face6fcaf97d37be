#include "platform/posix/posix_console.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <ctime>

#if defined(__linux__)
#include <linux/kd.h>
#endif

#include "text/cp437.h"

namespace korvan {
namespace {

constexpr std::size_t kBufferLimit = 16 * 1024;
constexpr char kEscape = 0x1B;

int OpenTerminal(int flags) { return ::open("/dev/tty", flags | O_NOCTTY | O_CLOEXEC); }

// The signals by which a user stops a program: Ctrl-C, the quit key, a
// request to end, the terminal going away.
constexpr std::array<int, 4> kStopSignals = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t stopSignal = 0;

extern "C" void OnStopSignal(int signal) { stopSignal = signal; }

// While a key is awaited, a stop signal ends the wait rather than the
// program, so that the terminal gets its modes back before the run ends.
// The signals are blocked but for the wait itself, so that none slips in
// between a look at the flag and the wait. A signal that was ignored stays
// ignored. After a stop the signals stay blocked: the run is ending, and a
// second one must not cut its end short.
class StopSignalsCaught {
 public:
  StopSignalsCaught() {
    stopSignal = 0;
    sigset_t stops;
    sigemptyset(&stops);
    for (int signal : kStopSignals) sigaddset(&stops, signal);
    sigprocmask(SIG_BLOCK, &stops, &savedMask_);
    waitMask_ = savedMask_;
    for (int signal : kStopSignals) sigdelset(&waitMask_, signal);
    struct sigaction catcher {};
    catcher.sa_handler = OnStopSignal;
    sigemptyset(&catcher.sa_mask);
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
      sigaction(kStopSignals[i], nullptr, &saved_[i]);
      if (saved_[i].sa_handler != SIG_IGN) sigaction(kStopSignals[i], &catcher, nullptr);
    }
  }
  ~StopSignalsCaught() {
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) sigaction(kStopSignals[i], &saved_[i], nullptr);
    if (stopSignal == 0) sigprocmask(SIG_SETMASK, &savedMask_, nullptr);
  }
  StopSignalsCaught(const StopSignalsCaught&) = delete;
  StopSignalsCaught& operator=(const StopSignalsCaught&) = delete;

  // Waits until fd can be read or a stop signal came; true for the former.
  bool WaitForInput(int fd) {
    while (stopSignal == 0) {
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(fd, &readable);
      int ready = ::pselect(fd + 1, &readable, nullptr, nullptr, nullptr, &waitMask_);
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
    }
    return false;
  }
  bool Stopped() const { return stopSignal != 0; }

 private:
  sigset_t savedMask_{};
  sigset_t waitMask_{};
  std::array<struct sigaction, kStopSignals.size()> saved_{};
};

}  // namespace

PosixConsole::PosixConsole()
    : toTerminal_(::isatty(STDOUT_FILENO) == 1), errorTerminal_(::isatty(STDERR_FILENO) == 1) {}

PosixConsole::~PosixConsole() {
  TakeStatusAway();
  NoSound();
}

void PosixConsole::WriteError(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The status line goes before anything else reaches the terminal.
void PosixConsole::TakeStatusAway() {
  if (!statusShown_) return;
  statusShown_ = false;
  WriteError("\r\x1b[K");
}

void PosixConsole::ShowStatus(std::string_view text) {
  if (!errorTerminal_) return;
  if (text.empty()) {
    TakeStatusAway();
    return;
  }
  // One row of the terminal: a longer line would wrap, and the next one
  // would not take its first row away.
  std::size_t columns = 80;
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) columns = size.ws_col;
  std::string line = "\r";
  std::size_t shown = 0;
  for (char c : text) {
    const bool starts = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (starts && ++shown >= columns) break;
    line += c;
  }
  line += "\x1b[K";
  WriteError(line);
  statusShown_ = true;
}

std::uint64_t PosixConsole::Milliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

DosError PosixConsole::WriteOut(std::string_view utf8) {
  if (toTerminal_ && !utf8.empty()) TakeStatusAway();
  while (!utf8.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, utf8.data(), utf8.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0 && errno == EPIPE) outputClosed_ = true;
      return dos_error::kDiskWrite;
    }
    utf8.remove_prefix(static_cast<std::size_t>(n));
  }
  return dos_error::kNone;
}

DosError PosixConsole::Write(std::string_view bytes) {
  if (failed_) return failed_;
  AppendCp437AsUtf8(pending_, bytes);
  return Appended(toTerminal_ && bytes.find('\n') != std::string_view::npos);
}

DosError PosixConsole::WriteName(std::string_view name, NameEncoding encoding) {
  if (failed_) return failed_;
  AppendNameAsUtf8(pending_, name, encoding == NameEncoding::kUtf8);
  return Appended(false);
}

// A terminal gets each line as it ends, a file or a pipe the report in
// blocks; both get everything on Flush, which the report asks for before
// each action it tells of and before each question.
DosError PosixConsole::Appended(bool lineEnded) {
  if ((toTerminal_ && lineEnded) || pending_.size() >= kBufferLimit) return Flush();
  return dos_error::kNone;
}

DosError PosixConsole::Flush() {
  if (failed_) return failed_;
  failed_ = WriteOut(pending_);
  pending_.clear();
  return failed_;
}

void PosixConsole::WriteErrorLine(std::string_view text) { WriteErrorLineUtf8(Cp437ToUtf8(text)); }

void PosixConsole::WriteErrorLineUtf8(std::string_view text) {
  TakeStatusAway();
  WriteError(std::string(text) + "\n");
}

void PosixConsole::ClearScreen() {
  TakeStatusAway();
  int fd = OpenTerminal(O_WRONLY);
  if (fd < 0) return;
  static constexpr char kClear[] = "\x1b[H\x1b[2J";
  ssize_t ignored = ::write(fd, kClear, sizeof kClear - 1);
  (void)ignored;
  ::close(fd);
}

char PosixConsole::ReadKey() {
  keyWaitInterrupted_ = false;
  TakeStatusAway();
  int fd = OpenTerminal(O_RDWR);
  if (fd < 0) return 0;  // no keyboard to ask: the answer is no
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) {
    ::close(fd);
    return 0;
  }
  StopSignalsCaught stops;
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  ::tcsetattr(fd, TCSANOW, &raw);

  char key = 0;
  unsigned char c = 0;
  ssize_t n = -1;
  while (stops.WaitForInput(fd)) {
    n = ::read(fd, &c, 1);
    if (n >= 0 || (errno != EINTR && errno != EAGAIN)) break;
  }
  if (n == 1 && !stops.Stopped()) {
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
  keyWaitInterrupted_ = stops.Stopped();
  return keyWaitInterrupted_ ? 0 : key;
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
