#include "platform/windows/windows_console.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "platform/windows/windows_text.h"
#include "text/cp437.h"

namespace korvan {
namespace {

constexpr std::size_t kBufferLimit = 16 * 1024;

// The console itself, whatever standard output and input are.
HANDLE OpenConsole(const wchar_t* name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                     nullptr);
}

// Keys that only change another key: pressed alone they are no key press.
bool IsModifierKey(WORD key) {
  switch (key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_LMENU:
    case VK_RMENU:
      return true;
    default:
      return false;
  }
}

}  // namespace

WindowsConsole::WindowsConsole() {
  // Nothing that goes through the C runtime may turn LF into CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
  out_ = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  toConsole_ = out_ != nullptr && out_ != INVALID_HANDLE_VALUE && GetConsoleMode(out_, &mode) != 0;
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  errorToConsole_ = err != nullptr && err != INVALID_HANDLE_VALUE && GetConsoleMode(err, &mode) != 0;
}

std::uint64_t WindowsConsole::Milliseconds() { return GetTickCount64(); }

std::wstring StatusLineOf(std::string_view utf8, std::size_t columns, std::size_t formerWidth,
                          std::size_t& shownWidth) {
  std::wstring wide = WideOfUtf8(utf8);
  if (columns > 1 && wide.size() >= columns) wide.resize(columns - 1);
  shownWidth = wide.size();
  std::wstring line = L"\r" + wide;
  if (formerWidth > shownWidth) line.append(formerWidth - shownWidth, L' ');
  return line;
}

void WindowsConsole::WriteErrorWide(std::wstring_view text) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  while (!text.empty()) {
    DWORD n = 0;
    if (!WriteConsoleW(err, text.data(), static_cast<DWORD>(text.size()), &n, nullptr) || n == 0) return;
    text.remove_prefix(n);
  }
}

void WindowsConsole::ShowStatus(std::string_view text) {
  if (!errorToConsole_) return;
  if (text.empty()) {
    TakeStatusAway();
    return;
  }
  std::size_t columns = 80;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) && info.dwSize.X > 1) {
    columns = static_cast<std::size_t>(info.dwSize.X);
  }
  std::size_t shown = 0;
  WriteErrorWide(StatusLineOf(text, columns, statusWidth_, shown));
  statusWidth_ = shown;
}

// The progress line goes before anything else reaches the console.
void WindowsConsole::TakeStatusAway() {
  if (statusWidth_ == 0) return;
  std::size_t shown = 0;
  WriteErrorWide(StatusLineOf("", 0, statusWidth_, shown) + L"\r");
  statusWidth_ = 0;
}

WindowsConsole::~WindowsConsole() {
  TakeStatusAway();
  NoSound();
}

DosError WindowsConsole::WriteOut(std::string_view utf8) {
  if (utf8.empty()) return dos_error::kNone;
  if (out_ == nullptr || out_ == INVALID_HANDLE_VALUE) return dos_error::kDiskWrite;
  while (!utf8.empty()) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(utf8.size() < (1u << 30) ? utf8.size() : (1u << 30));
    if (!WriteFile(out_, utf8.data(), want, &n, nullptr) || n == 0) return dos_error::kDiskWrite;
    utf8.remove_prefix(n);
  }
  return dos_error::kNone;
}

// A line for standard error, as UTF-8; a failure to write it is not the
// report's and goes unnoticed.
void WindowsConsole::WriteErrorLine(std::string_view text) {
  TakeStatusAway();
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  std::string line = Cp437ToUtf8(text) + "\r\n";
  std::string_view rest(line);
  while (!rest.empty()) {
    DWORD n = 0;
    if (!WriteFile(err, rest.data(), static_cast<DWORD>(rest.size()), &n, nullptr) || n == 0) return;
    rest.remove_prefix(n);
  }
}

DosError WindowsConsole::Write(std::string_view bytes) { return WriteUtf8(Cp437ToUtf8(bytes)); }

DosError WindowsConsole::WriteName(std::string_view name, NameEncoding encoding) {
  std::string utf8;
  AppendNameAsUtf8(utf8, name, encoding == NameEncoding::kUtf8);
  return WriteUtf8(utf8);
}

DosError WindowsConsole::WriteUtf8(std::string_view utf8) {
  if (failed_) return failed_;
  if (toConsole_) {
    TakeStatusAway();
    std::wstring wide = WideOfUtf8(utf8);
    std::wstring_view rest = wide;
    while (!rest.empty()) {
      DWORD n = 0;
      if (!WriteConsoleW(out_, rest.data(), static_cast<DWORD>(rest.size()), &n, nullptr) || n == 0) {
        return failed_ = dos_error::kDiskWrite;
      }
      rest.remove_prefix(n);
    }
    return dos_error::kNone;
  }
  pending_ += utf8;
  if (pending_.size() >= kBufferLimit) return Flush();
  return dos_error::kNone;
}

DosError WindowsConsole::Flush() {
  if (failed_) return failed_;
  failed_ = WriteOut(pending_);
  pending_.clear();
  return failed_;
}

void WindowsConsole::ClearScreen() {
  HANDLE console = OpenConsole(L"CONOUT$");
  if (console == INVALID_HANDLE_VALUE) return;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(console, &info)) {
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    const COORD home{0, 0};
    DWORD written = 0;
    FillConsoleOutputCharacterW(console, L' ', cells, home, &written);
    FillConsoleOutputAttribute(console, info.wAttributes, cells, home, &written);
    SetConsoleCursorPosition(console, home);
  }
  CloseHandle(console);
}

char WindowsConsole::ReadKey() {
  HANDLE console = OpenConsole(L"CONIN$");
  if (console == INVALID_HANDLE_VALUE) return 0;  // no keyboard to ask: the answer is no
  DWORD saved = 0;
  if (!GetConsoleMode(console, &saved)) {
    CloseHandle(console);
    return 0;
  }
  // Raw: no line editing, no echo; Ctrl+C still breaks as the system does.
  SetConsoleMode(console, saved & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
  char key = 0;
  for (;;) {
    INPUT_RECORD record{};
    DWORD n = 0;
    if (!ReadConsoleInputW(console, &record, 1, &n) || n == 0) break;
    if (record.EventType != KEY_EVENT) continue;
    const KEY_EVENT_RECORD& k = record.Event.KeyEvent;
    if (!k.bKeyDown || IsModifierKey(k.wVirtualKeyCode)) continue;
    const wchar_t c = k.uChar.UnicodeChar;
    // A function or cursor key gives no character; nor, here, does one
    // outside ASCII.
    key = c > 0 && c < 0x80 ? static_cast<char>(c) : 0;
    break;
  }
  SetConsoleMode(console, saved);
  CloseHandle(console);
  return key;
}

void WindowsConsole::Sound(unsigned hertz) { tone_ = hertz >= 37 && hertz <= 32767 ? hertz : 0; }

// The tone sounds for the delay that follows it: Beep plays a tone of a
// length. Without a tone there is nothing to wait for.
void WindowsConsole::Delay(unsigned milliseconds) {
  if (tone_ == 0) return;
  Beep(tone_, milliseconds);
}

void WindowsConsole::NoSound() { tone_ = 0; }

}  // namespace korvan
