// The one boundary between KORVAN and its host. Every other folder reaches the
// operating system only through these interfaces; platform/posix implements
// them for a POSIX host and platform/fake in memory for tests.
//
// Texts that cross this boundary are code page 437, with "\" in paths, as DOS
// would see them. Operations report failure by their DOS error code (the
// files, in a HostStatus); they never stop the run themselves: the caller
// decides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos.h"
#include "dos/dos_memory.h"
#include "dos/heap.h"
#include "platform/file_identity.h"
#include "platform/host_status.h"
#include "text/cp437.h"
#include "text/fixed_text.h"

namespace korvan {

// How the bytes of a name are to be read: code page 437 (DOS names) or UTF-8
// (long names).
enum class NameEncoding { kCp437, kUtf8 };

// Standard output, the screen, the keyboard and the speaker.
class Console {
 public:
  virtual ~Console() = default;
  // Writes report bytes to standard output. A terminal gets them at once;
  // a file or a pipe may get them later, at the latest on Flush.
  virtual DosError Write(std::string_view bytes) = 0;
  // Writes the bytes of a name (an entry's or a host file's) the way Write
  // does, except that each control byte (below 32, and 127) is written as the
  // glyph a DOS screen shows for it: no name can act on the screen.
  virtual DosError WriteName(std::string_view name, NameEncoding encoding) = 0;
  // Sends everything written so far on to standard output.
  virtual DosError Flush() = 0;
  // Writes one line of a message for the user to standard error, where it
  // is seen even when the report is redirected; the host ends the line its
  // own way. A failure goes unnoticed: the report is what counts.
  virtual void WriteErrorLine(std::string_view text) = 0;
  // The same for a line that is UTF-8: written as it is where the host's
  // messages are UTF-8; this one hands on its code page 437 form.
  virtual void WriteErrorLineUtf8(std::string_view text) { WriteErrorLine(Utf8ToCp437(text)); }
  // The line end of the host's own tools ("\n" on POSIX), which long-name
  // mode writes; empty for a host whose tools end lines as DOS did, where
  // long-name mode keeps every convention of DOS mode.
  virtual std::string_view HostLineEnd() const { return {}; }
  // True once a write to standard output failed because nothing reads it any
  // more (a closed pipe).
  virtual bool OutputClosed() const { return false; }
  // True when standard error is a terminal, where the progress line and
  // the summary are seen.
  virtual bool ErrorIsTerminal() const { return false; }
  // Shows one line of status on standard error's terminal in place of the
  // one shown before; empty takes it away. The host takes it away itself
  // before it writes anything else to that terminal (the report, when
  // standard output is the same terminal; a message on standard error).
  // UTF-8 text without control bytes. Nothing is shown when standard error
  // is no terminal.
  virtual void ShowStatus(std::string_view text) { (void)text; }
  // Milliseconds of a clock that only goes forward, from any start.
  virtual std::uint64_t Milliseconds() { return 0; }
  // Clears the display itself, never through standard output.
  virtual void ClearScreen() = 0;
  // Waits for one key press, without echo, from the keyboard (never from
  // standard input). Gives its character, or 0 for a key that gives none
  // (a function or cursor key) and when there is no keyboard to ask.
  virtual char ReadKey() = 0;
  // True when the last wait for a key was ended by a stop signal (Ctrl-C
  // and its like) instead of a key. The terminal has its modes back, and
  // the run is to end.
  virtual bool KeyWaitInterrupted() = 0;
  virtual void Sound(unsigned hertz) = 0;
  virtual void Delay(unsigned milliseconds) = 0;
  virtual void NoSound() = 0;
};

// One match of a directory search.
struct SearchResult {
  std::uint8_t attribute = 0;
  // The host keeps times finer than the DOS two-second grid: dateTime is the
  // file's time rounded down to the grid and dateTimeUp rounded up. The two
  // are equal for a time that falls on the grid.
  DosDateTime dateTime;
  DosDateTime dateTimeUp;
  // The file's time lies outside what DOS can hold (before 1980 or after
  // 2107): the two times above are clamped and agree with no entry's.
  bool dateTimeBeyondDos = false;
  std::uint32_t size = 0;
  // The file holds 4 GiB or more: size then can never equal an entry's size.
  bool sizeOver32Bits = false;
  NameText name;
  // The file found, as the same look at it saw it: what an erase checks
  // that the file is still the one compared.
  FileIdentity identity;
};

// An open file, as DOS hands out handles.
using FileHandle = int;
inline constexpr FileHandle kNoFile = -1;

// Files and the directory search, as DOS would see the host's file system.
class DosFiles {
 public:
  virtual ~DosFiles() = default;

  // Directory search. FindFirst starts a new search (ending any earlier one)
  // for a path whose last component may hold "*" and "?"; FindNext goes on.
  // Each gives 0 and fills the result while matches come, else a DOS error
  // (18 at the end of the matches).
  virtual HostStatus FindFirst(std::string_view path, std::uint8_t attributeMask, SearchResult& result) = 0;
  virtual HostStatus FindNext(SearchResult& result) = 0;

  virtual HostStatus GetAttributes(std::string_view path, std::uint16_t& attributes) = 0;

  // Opens an existing file for reading and writing.
  virtual HostStatus Open(std::string_view path, FileHandle& handle) = 0;
  // Creates a file, or empties an existing one, for writing.
  virtual HostStatus Create(std::string_view path, FileHandle& handle) = 0;
  virtual HostStatus Seek(FileHandle handle, std::uint32_t position) = 0;
  // The size of an open file in bytes: where a seek from its end lands.
  virtual HostStatus FileSize(FileHandle handle, std::uint64_t& size) = 0;
  // Reads up to count bytes; delivered gets how many arrived (fewer at the
  // end of the file, which is no error).
  virtual HostStatus Read(FileHandle handle, void* buffer, std::size_t count, std::size_t& delivered) = 0;
  virtual HostStatus WriteBytes(FileHandle handle, std::string_view bytes) = 0;
  virtual HostStatus Close(FileHandle handle) = 0;
  virtual HostStatus GetFileTime(FileHandle handle, DosDateTime& dateTime) = 0;
  virtual HostStatus SetFileTime(FileHandle handle, DosDateTime dateTime) = 0;
  virtual HostStatus Erase(std::string_view path) = 0;

  // What a file is, so that a later step can tell it is still the one read:
  // of the file (or directory) that a path names, links followed, with a
  // fresh look at it; or of an open file.
  virtual HostStatus Identify(std::string_view path, FileIdentity& identity) = 0;
  virtual HostStatus IdentifyOpen(FileHandle handle, FileIdentity& identity) = 0;
  // Creates a new, empty file for writing. Gives 80 (and touches nothing)
  // when anything already stands at that name, in any case: a file, a
  // directory or a link, even one that leads nowhere.
  virtual HostStatus CreateNew(std::string_view path, FileHandle& handle) = 0;
  // Erases the file that a path names, as Erase does, only when it is still
  // the one given; kFileChanged, and the file stays, when it is not. The look
  // at the file is fresh: no earlier one stands for it.
  virtual HostStatus EraseIfUnchanged(std::string_view path, const FileIdentity& expected) = 0;
  // Moves the file that a path names to the host's trash, where the user can
  // restore it, only when it is still the one given, acting on the very
  // file it checked, as EraseIfUnchanged does: 0 when it is in the trash;
  // kFileChanged, and the file stays, when it is not the one given;
  // kNoTrash, and the file stays, when no trash on its own file system can
  // take it; the other errors as EraseIfUnchanged gives them (5 for a
  // read-only file or a directory). A host without a trash gives kNoTrash.
  virtual HostStatus TrashIfUnchanged(std::string_view path, const FileIdentity& expected) {
    (void)path;
    (void)expected;
    return dos_error::kNoTrash;
  }
};

// Arguments, environment, child programs and the end of the program.
class Process {
 public:
  virtual ~Process() = default;
  // The arguments after the program's name, converted to code page 437.
  virtual std::vector<std::string> Arguments() = 0;
  // The same arguments as the host gave them, unconverted: long-name mode
  // takes paths in the host's own bytes.
  virtual std::vector<std::string> HostArguments() { return Arguments(); }
  // Host conventions for argument 1. IsHostHelpRequest: a host's own way of
  // asking for help (on POSIX "-h" and "--help"). HostPathToDos: the host's
  // way of writing a path turned into the DOS one (on POSIX "/" becomes "\").
  virtual bool IsHostHelpRequest(std::string_view argument) = 0;
  virtual std::string HostPathToDos(std::string_view argument) = 0;

  // The environment block in the DOS layout: texts NAME=value, each ended by
  // a zero byte; an empty text; a 16-bit count; the program's full path,
  // ended by a zero byte.
  virtual std::vector<std::uint8_t> EnvironmentBlock() = 0;
  // A variable that the programs run from now on find in their environment,
  // as a DOS program changes the environment its children inherit; an empty
  // value takes it away again.
  virtual void SetChildVariable(std::string_view name, std::string_view value) = 0;
  // Runs a program by path, unchanged, with a parameter string. Gives the
  // last DOS error (with the host's words): 0 when the program ran.
  virtual HostStatus RunProgram(std::string_view program, std::string_view parameters) = 0;
  // A program in the current directory that the command interpreter would
  // run for the command name (given without an extension) ahead of the one
  // on the search path, as its name there; empty when there is none. A host
  // whose interpreter looks only along the search path has none.
  virtual std::string ProgramInCurrentDirectory(std::string_view commandName) {
    (void)commandName;
    return {};
  }
  // The exit status of the last program run: its exit code in the low byte,
  // how it ended in the high byte (0 normal, 1 ended by a signal).
  virtual std::uint16_t ExitStatus() = 0;
  // True when the last program run was ended by the keyboard's interrupt
  // (Ctrl-C, or on POSIX also the quit key): the user asked the whole run to stop.
  virtual bool LastRunInterrupted() = 0;
  // Swaps the interrupt vectors that the runtime took over with the saved
  // ones, around a child's run.
  virtual void SwapVectors() = 0;
  // The longest program path and parameter string that RunProgram passes on
  // whole: under DOS 79 and 126 (the command tail); a host without those
  // limits takes 255 each, the longest command.
  virtual std::size_t ProgramLimit() = 0;
  virtual std::size_t ParameterLimit() = 0;
  // Ends the program with an exit code. Never returns.
  [[noreturn]] virtual void Exit(int code) = 0;
};

class HostTree;
class HostFiles;

// Everything the host gives one run, and the DOS memory the run keeps.
// Long-name mode needs the host's tree and its files by host path; a host
// without them leaves them null.
struct Platform {
  Console& console;
  DosFiles& files;
  Process& process;
  Heap& heap;
  HostTree* tree = nullptr;
  HostFiles* hostFiles = nullptr;
  // Set by Report::UseHostConventions: the run talks as the host's own tools
  // do (see there), and so do its runtime errors.
  bool hostConventions = false;
  // Set by Report::SilenceText: another form of the report (JSON Lines)
  // takes the text's place on standard output; fatal errors and runtime
  // errors go to standard error, as under the host's conventions.
  bool textSilenced = false;
  // The program's memory block and its runtime heap, which a child's run
  // gives back to DOS while it runs: a model that the run keeps the same on
  // every host, laid over heap.
  DosMemory memory{};
};

}  // namespace korvan
