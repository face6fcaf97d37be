/*
 * Runs child programs and presents the Windows process in DOS terms: arguments, environment, exit
 * status and Ctrl+C handling. The constructor captures the program's path and arguments once, and
 * later calls draw on them. The environment is instead read anew for each block or child, so a
 * value given to SetChildVariable reaches the next RunProgram. RunProgram waits for the child and
 * leaves its result in exitStatus_ and interrupted_, to be read before the next run replaces it.
 */
#include "platform/windows/windows_process.h"

#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>

#include "dos/dos_names.h"
#include "platform/windows/windows_errors.h"
#include "platform/windows/windows_files.h"
#include "platform/windows/windows_names.h"
#include "platform/windows/windows_text.h"
#include "text/cp437.h"

namespace korvan {
namespace {

wchar_t AsciiUpper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

std::wstring Upper(std::wstring_view s) {
  std::wstring out(s);
  for (wchar_t& c : out) c = AsciiUpper(c);
  return out;
}

// Compares by length, so the views need no zero at their end, and by the system's case table,
// which goes beyond A to Z.
bool SameIgnoringCase(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

std::wstring_view NameOf(std::wstring_view text) { return text.substr(0, text.find(L'=')); }

// The separator is kept only for a root: "C:\X.EXE" gives "C:\", since "C:" alone would mean the
// current directory of that drive, while "C:\BIN\X.EXE" gives "C:\BIN". A bare name gives ".".
std::wstring DirectoryOf(std::wstring_view path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring_view::npos) return L".";
  return std::wstring(path.substr(0, slash == 0 || (slash == 2 && path[1] == L':') ? slash + 1 : slash));
}

std::wstring SystemCommandInterpreter() {
  wchar_t system[MAX_PATH];
  const UINT n = GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return L"cmd.exe";
  return std::wstring(system, n) + L"\\cmd.exe";
}

std::wstring OwnModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    // A path that was cut gives n equal to the buffer's size; the buffer is then doubled and the
    // call repeated.
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// TRUE stops the event here, before the default handler that would end the process. Other events,
// such as closing the console, go on to it.
BOOL WINAPI IgnoreBreak(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

}  // namespace

std::vector<std::uint8_t> BuildWindowsEnvironmentBlock(const std::vector<std::wstring>& hostTexts,
                                                       std::wstring_view defaultComspec,
                                                       std::wstring_view programPath) {
  std::vector<std::string> texts;
  bool hasComspec = false;
  for (const std::wstring& host : hostTexts) {
    // A COMSPEC that cannot be written here is not replaced by another one.
    if (host.find(L'=') != std::wstring::npos && SameIgnoringCase(NameOf(host), L"COMSPEC")) hasComspec = true;
  }
  std::string cp437;
  if (!hasComspec && !defaultComspec.empty() && Cp437OfWide(L"COMSPEC=" + std::wstring(defaultComspec), cp437) &&
      cp437.size() <= kLongestEnvironmentText) {
    texts.push_back(cp437);
  }
  for (const std::wstring& host : hostTexts) {
    const std::size_t equals = host.find(L'=');
    if (equals == std::wstring::npos || equals == 0) continue;  // "=C:=C:\DIR" and the like
    if (!Cp437OfWide(host, cp437) || cp437.size() > kLongestEnvironmentText) continue;
    const std::size_t nameEnd = cp437.find('=');
    // Only the name changes case: "ComSpec=C:\x" becomes "COMSPEC=C:\x".
    cp437 = DosUpper(std::string_view(cp437).substr(0, nameEnd)) + cp437.substr(nameEnd);
    texts.push_back(cp437);
  }

  std::string path;
  // A path that code page 437 cannot write is packed as empty rather than with replaced
  // characters, which would name another file.
  if (!Cp437OfWide(programPath, path)) path.clear();
  return PackEnvironmentBlock(texts, path);
}

std::wstring ChildEnvironment(const std::vector<std::wstring>& hostTexts, std::wstring_view ownDirectory) {
  static constexpr std::wstring_view kNoCurrentDirectory = L"NoDefaultCurrentDirectoryInExePath";
  std::vector<std::wstring> texts;
  bool hasPath = false;
  for (const std::wstring& text : hostTexts) {
    const std::wstring_view name = NameOf(text);
    // Dropped here so that the text added below is the only one of that name.
    if (!name.empty() && SameIgnoringCase(name, kNoCurrentDirectory)) continue;
    if (!name.empty() && SameIgnoringCase(name, L"PATH") && !hasPath) {
      hasPath = true;
      // Skips the name and its "=". With the own directory D:\K, "Path=C:\A" becomes
      // "Path=D:\K;C:\A", and an empty value leaves no stray semicolon.
      std::wstring value = text.substr(name.size() + 1);
      texts.push_back(std::wstring(name) + L"=" + std::wstring(ownDirectory) + (value.empty() ? L"" : L";") + value);
      continue;
    }
    texts.push_back(text);
  }
  if (!hasPath) texts.push_back(L"PATH=" + std::wstring(ownDirectory));
  texts.push_back(std::wstring(kNoCurrentDirectory) + L"=1");
  std::stable_sort(texts.begin(), texts.end(), [](const std::wstring& a, const std::wstring& b) {
    // The "=C:" texts have an empty name and stay first.
    const std::wstring_view na = a.front() == L'=' ? std::wstring_view() : NameOf(a);
    const std::wstring_view nb = b.front() == L'=' ? std::wstring_view() : NameOf(b);
    return Upper(na) < Upper(nb);
  });
  std::wstring block;
  for (const std::wstring& t : texts) {
    block += t;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

bool ChildCommandLine(std::wstring_view program, std::wstring_view parameters, std::wstring& commandLine) {
  if (program.find(L'"') != std::wstring_view::npos) return false;
  commandLine = L"\"" + std::wstring(program) + L"\"";
  if (!parameters.empty() && parameters.front() != L' ' && parameters.front() != L'\t') commandLine += L' ';
  commandLine += parameters;
  return true;
}

// The low byte survives in both cases: 0xC000013A gives 0x013A, and 256 gives 0x0100, which cannot
// be taken for success.
std::uint16_t ExitStatusOfExitCode(unsigned long code) {
  if (code <= 0xFF) return static_cast<std::uint16_t>(code);
  return static_cast<std::uint16_t>(0x100 | (code & 0xFF));
}

std::vector<std::wstring> HostEnvironmentTexts() {
  std::vector<std::wstring> texts;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return texts;
  // The texts lie one after another, each ended by a zero, and an empty one ends the block. They
  // are copied, since the block is freed below.
  for (const wchar_t* p = block; *p != L'\0';) {
    std::wstring text(p);
    p += text.size() + 1;
    texts.push_back(std::move(text));
  }
  FreeEnvironmentStringsW(block);
  return texts;
}

// The order of names decides, not that of the extensions: with X.BAT listed before X.COM, X.BAT is
// given.
std::wstring ProgramAmong(const std::vector<std::wstring>& names, std::wstring_view commandName,
                          std::wstring_view pathExt) {
  std::vector<std::wstring> extensions{L".COM", L".EXE", L".BAT", L".CMD"};
  // With ".COM;;.VBS" the passes start at 0, 5 and 6. The middle piece is empty and skipped, as an
  // empty extension would match the bare command name. After the last piece start lies beyond the
  // size, which ends the loop.
  for (std::size_t start = 0; start <= pathExt.size();) {
    std::size_t end = pathExt.find(L';', start);
    if (end == std::wstring_view::npos) end = pathExt.size();
    if (end > start) extensions.emplace_back(pathExt.substr(start, end - start));
    start = end + 1;
  }
  for (const std::wstring& name : names) {
    for (const std::wstring& extension : extensions) {
      if (SameIgnoringCase(name, std::wstring(commandName) + extension)) return name;
    }
  }
  return {};
}

WindowsProcess::WindowsProcess() {
  programPath_ = OwnModulePath();
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv != nullptr) {
    for (int i = 1; i < count; ++i) hostArguments_.emplace_back(argv[i]);
    LocalFree(argv);
  }
}

std::vector<std::string> WindowsProcess::Arguments() {
  std::vector<std::string> out;
  out.reserve(hostArguments_.size());
  for (const std::wstring& a : hostArguments_) out.push_back(Utf8ToCp437(Utf8OfWide(a)));
  return out;
}

std::vector<std::string> WindowsProcess::HostArguments() {
  std::vector<std::string> out;
  out.reserve(hostArguments_.size());
  for (const std::wstring& a : hostArguments_) out.push_back(Utf8OfWide(a));
  return out;
}

// "/" is a separator to Windows as "\" is.
std::string WindowsProcess::HostPathToDos(std::string_view argument) { return WithDosSeparators(argument); }

std::vector<std::uint8_t> WindowsProcess::EnvironmentBlock() {
  return BuildWindowsEnvironmentBlock(HostEnvironmentTexts(), SystemCommandInterpreter(), programPath_);
}

// Gives an error only when no child was started; exitStatus_ and interrupted_ then still hold the
// run before. A child that starts and fails gives kNone here, and its failure is told by
// ExitStatus.
HostStatus WindowsProcess::RunProgram(std::string_view program, std::string_view parameters) {
  // A zero byte would end the path early and name another file.
  if (program.find('\0') != std::string_view::npos || program.empty()) return dos_error::kFileNotFound;
  const std::wstring path = WideOfCp437(program);
  // Not const: CreateProcessW may write into the buffer it is given.
  std::wstring commandLine;
  if (!ChildCommandLine(path, WideOfCp437(parameters), commandLine)) return dos_error::kFileNotFound;
  std::wstring environment = ChildEnvironment(HostEnvironmentTexts(), DirectoryOf(programPath_));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  // The child can use these handles only if they are marked inheritable. A process without a
  // console may have none, hence the test.
  for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  PROCESS_INFORMATION child{};
  // Only the standard handles are inheritable: the program's own files are
  // opened without inheritance.
  if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                      environment.data(), nullptr, &startup, &child)) {
    return StatusOfWindows(GetLastError(), WindowsUse::kSpawn);
  }
  CloseHandle(child.hThread);
  DWORD code = 0;
  interrupted_ = false;
  // A child whose end could not be learned did not end well.
  if (WaitForSingleObject(child.hProcess, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(child.hProcess, &code)) {
    exitStatus_ = ExitStatusOfExitCode(code);
    // STATUS_CONTROL_C_EXIT is 0xC000013A, so exitStatus_ is then 0x013A. The full code is tested
    // because the status keeps only its low byte.
    interrupted_ = code == STATUS_CONTROL_C_EXIT;
  } else {
    // Lies outside what ExitStatusOfExitCode gives, which ends at 0x01FF.
    exitStatus_ = 0xFFFF;
  }
  CloseHandle(child.hProcess);
  return dos_error::kNone;
}

std::string WindowsProcess::ProgramInCurrentDirectory(std::string_view commandName) {
  std::vector<HostDirectoryEntry> entries;
  // A directory that cannot be read may hold anything.
  if (ReadHostDirectory(L"", entries) != 0) return "?";
  std::vector<std::wstring> names;
  for (const HostDirectoryEntry& e : entries) {
    names.push_back(e.longName);
    if (!e.shortName.empty()) names.push_back(e.shortName);
  }
  std::wstring pathExt;
  if (const DWORD n = GetEnvironmentVariableW(L"PATHEXT", nullptr, 0); n > 0) {
    pathExt.resize(n);
    // The first call gives the size with the ending zero, the second the length without it, so
    // this resize trims the zero.
    pathExt.resize(GetEnvironmentVariableW(L"PATHEXT", pathExt.data(), n));
  }
  const std::wstring found = ProgramAmong(names, WideOfCp437(commandName), pathExt);
  if (found.empty()) return {};
  return Utf8ToCp437(Utf8OfWide(found));
}

// Each call flips the state, so calls must come in pairs around RunProgram, which does not call
// this itself: the first installs the handler, the second removes it.
void WindowsProcess::SwapVectors() {
  // While a child runs, Ctrl+C and Ctrl+Break reach the child and leave
  // the program waiting for it; the handler is the program's own, so the
  // child starts with the default handling.
  swapped_ = !swapped_;
  SetConsoleCtrlHandler(IgnoreBreak, swapped_ ? TRUE : FALSE);
}

void WindowsProcess::Exit(int code) { std::exit(code); }

// A child's environment is made from this process's own, so the variable is
// set here.
void WindowsProcess::SetChildVariable(std::string_view name, std::string_view value) {
  const std::wstring wideValue = WideOfCp437(value);
  // A null pointer deletes the variable, so an empty value removes it instead of leaving an empty
  // one behind.
  SetEnvironmentVariableW(WideOfCp437(name).c_str(), value.empty() ? nullptr : wideValue.c_str());
}

}  // namespace korvan
