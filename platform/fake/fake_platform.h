// An in-memory host for tests: files, console, keyboard and process, with
// faults that a real host cannot be made to show on demand.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/erase_moments.h"
#include "platform/platform.h"

namespace korvan {

// Thrown by FakeProcess::Exit so that a test can watch the run end.
struct FakeExit {
  int code;
};

class FakeConsole final : public Console {
 public:
  DosError Write(std::string_view bytes) override;
  // A name goes into output as its code page 437 bytes, as a DOS screen
  // holds them, and into names as well.
  DosError WriteName(std::string_view name, NameEncoding encoding) override;
  DosError Flush() override;
  void WriteErrorLine(std::string_view text) override { errors += std::string(text) + "\n"; }
  // A UTF-8 line as it is, where the host's messages are UTF-8 (as on
  // POSIX, which the fake's host line end stands for).
  void WriteErrorLineUtf8(std::string_view text) override {
    if (hostLineEnd.empty()) {
      WriteErrorLine(Utf8ToCp437(text));
    } else {
      errors += std::string(text) + "\n";
    }
  }
  std::string_view HostLineEnd() const override { return hostLineEnd; }
  bool OutputClosed() const override { return outputClosed; }
  bool ErrorIsTerminal() const override { return errorIsTerminal; }
  // Each status line asked for is kept in statuses (an empty one where it
  // is taken away), whatever standard error is.
  void ShowStatus(std::string_view text) override { statuses.emplace_back(text); }
  // The clock goes on by clockStep at each look.
  std::uint64_t Milliseconds() override { return clock += clockStep; }
  void ClearScreen() override {
    ++clearCount;
    events += "[clear]";
  }
  char ReadKey() override;
  bool KeyWaitInterrupted() override { return keyWaitInterrupted; }
  void Sound(unsigned hertz) override { events += "[sound " + std::to_string(hertz) + "]"; }
  void Delay(unsigned ms) override { events += "[delay " + std::to_string(ms) + "]"; }
  void NoSound() override { events += "[nosound]"; }

  std::string output;     // everything written, flushed or not
  std::string flushed;    // what has reached standard output
  std::string events;     // screen and sound operations, in order
  std::string errors;     // the lines written to standard error
  std::deque<char> keys;  // answers for ReadKey; 0 when empty
  int clearCount = 0;
  int keysRead = 0;
  std::vector<std::pair<std::string, NameEncoding>> names;  // every name written, in order
  int flushCount = 0;
  // When set, the wait for a key after this many keys is ended by a stop
  // signal.
  std::optional<int> interruptAfterKeys;
  bool keyWaitInterrupted = false;
  // When set, writes fail with 101 once output would exceed this many bytes.
  std::optional<std::size_t> capacity;
  // Flush fails with 101 (standard output refuses the held-back bytes).
  bool failFlush = false;
  // The host's own line end (none: a host that keeps DOS's), and whether a
  // failed write is a closed standard output.
  std::string hostLineEnd;
  bool outputClosed = false;
  bool errorIsTerminal = false;
  std::vector<std::string> statuses;
  std::uint64_t clock = 0;
  std::uint64_t clockStep = 0;
};

struct FakeFile {
  std::string data;
  std::uint8_t attribute = 32;
  DosDateTime dateTime;
  std::optional<DosDateTime> dateTimeUp;  // when the host time lies between grid points
  // Zero bytes after data that count in the file's size but are not kept,
  // as in a sparse file: 4 GiB and more make a file too large for DOS.
  std::uint64_t sparseBytes = 0;
  std::uint64_t Size() const { return data.size() + sparseBytes; }
  // What its identity is made of besides the size and time: the inode that
  // the host gave it (two names with one inode are links to one file) and a
  // count of its changes, which every write and set time raises.
  std::uint64_t inode = 0;
  std::uint32_t revision = 0;
};

// The operations that the fault hook of FakeDosFiles is asked about.
enum class FakeOp {
  kFind,
  kGetAttributes,
  kOpen,
  kCreate,
  kSeek,
  kSize,
  kRead,
  kWrite,
  kClose,
  kGetTime,
  kSetTime,
  kErase,
  kIdentify,
  kTrash
};

// A file the fake's trash holds: the key of the path it was moved from, and
// the file as it was.
struct TrashedFile {
  std::string from;
  FakeFile file;
};

// Paths are DOS paths; ".\" and a leading ".\" name the current directory.
// Names compare without regard to case. A directory exists when it was
// added, or when anything was added inside it.
class FakeDosFiles final : public DosFiles {
 public:
  void AddFile(std::string_view path, std::string data, DosDateTime dt = {}, std::uint8_t attribute = 32);
  void AddDirectory(std::string_view path, std::uint8_t attribute = 16);
  FakeFile* Find(std::string_view path);
  bool Exists(std::string_view path) { return Find(path) != nullptr; }
  std::vector<std::string> Names(std::string_view directory = ".");

  HostStatus FindFirst(std::string_view path, std::uint8_t attributeMask, SearchResult& result) override;
  HostStatus FindNext(SearchResult& result) override;
  HostStatus GetAttributes(std::string_view path, std::uint16_t& attributes) override;
  HostStatus Open(std::string_view path, FileHandle& handle) override;
  HostStatus Create(std::string_view path, FileHandle& handle) override;
  HostStatus Seek(FileHandle handle, std::uint32_t position) override;
  HostStatus FileSize(FileHandle handle, std::uint64_t& size) override;
  HostStatus Read(FileHandle handle, void* buffer, std::size_t count, std::size_t& delivered) override;
  HostStatus WriteBytes(FileHandle handle, std::string_view bytes) override;
  HostStatus Close(FileHandle handle) override;
  HostStatus GetFileTime(FileHandle handle, DosDateTime& dateTime) override;
  HostStatus SetFileTime(FileHandle handle, DosDateTime dateTime) override;
  HostStatus Erase(std::string_view path) override;
  HostStatus Identify(std::string_view path, FileIdentity& identity) override;
  HostStatus IdentifyOpen(FileHandle handle, FileIdentity& identity) override;
  HostStatus CreateNew(std::string_view path, FileHandle& handle) override;
  HostStatus EraseIfUnchanged(std::string_view path, const FileIdentity& expected) override;
  // Into the trash below, acting as EraseIfUnchanged does.
  HostStatus TrashIfUnchanged(std::string_view path, const FileIdentity& expected) override;
  // The identity that Identify gives for a file: device 1, its inode, its
  // size, its DOS time as seconds and its revision as nanoseconds.
  static FileIdentity IdentityOf(const FakeFile& file);
  // A second name for the file at target, as a hard link gives one: the two
  // share the inode, and so the identity, but not later writes.
  void AddLink(std::string_view path, std::string_view target);

  // A fault hook: given the operation and the path, gives the error to fail
  // with, or 0 to go on. The path is the one the caller gave: for a search,
  // the searched path; for an operation on an open file, the path it was
  // opened or created by. A search is asked about before it looks, a close
  // after the handle is given back.
  std::function<DosError(FakeOp op, std::string_view path)> fault;
  // Called by an erase-if-unchanged at each of its moments (as a POSIX host
  // has them), so that a test can change the files then.
  EraseHook eraseHook;
  // The host's trash: what was moved there, in order; without one, a move
  // to the trash gives kNoTrash.
  std::vector<TrashedFile> trash;
  bool hasTrash = true;
  int openCount() const { return static_cast<int>(open_.size()); }
  std::vector<std::string> log;  // "erase PATH", "create PATH", ...

 private:
  struct Entry {
    bool directory = false;
    FakeFile file;
  };
  struct OpenFile {
    std::string key;
    std::string path;  // as the caller gave it
    std::uint32_t position = 0;
  };
  using Entries = std::map<std::string, Entry>;  // by upper-cased normalised path
  static std::string Key(std::string_view path);
  DosError Fault(FakeOp op, std::string_view path);
  // Where a path leads: 0 with the key of the name in an existing
  // directory, 3 for a directory that is not there.
  DosError Locate(std::string_view path, std::string& key);
  // The fault of operation op, then the entry that a path names: 0 with it,
  // 3 for a directory that is not there, 2 for a name that is not.
  DosError FindExisting(FakeOp op, std::string_view path, Entries::iterator& it);
  // The fault of a create, then the key of a name that a file can be made
  // at: 3 for a directory that is not there, or no name.
  DosError LocateNew(std::string_view path, std::string& key);
  bool DirectoryExists(const std::string& directoryKey) const;
  OpenFile* Opened(FileHandle handle);
  // Erases the file of a key that Locate gave; with expected, only when it
  // is still that file.
  DosError EraseFound(const std::string& key, std::string_view path, const FileIdentity* expected);
  DosError RemoveIfUnchanged(std::string_view path, const FileIdentity& expected, bool toTrash);
  void FillResult(const std::string& key, const Entry& e, SearchResult& r);

  Entries entries_;
  std::map<FileHandle, OpenFile> open_;
  FileHandle nextHandle_ = 5;
  std::uint64_t nextInode_ = 1;
  std::vector<std::string> matches_;
  std::size_t nextMatch_ = 0;
  std::uint8_t mask_ = 0;
};

class FakeProcess final : public Process {
 public:
  std::vector<std::string> Arguments() override { return arguments; }
  bool IsHostHelpRequest(std::string_view a) override { return a == "-h" || a == "--help"; }
  std::string HostPathToDos(std::string_view a) override;
  std::vector<std::uint8_t> EnvironmentBlock() override {
    ++environmentReads;
    return environment;
  }
  void SetChildVariable(std::string_view name, std::string_view value) override {
    if (value.empty()) {
      childVariables.erase(std::string(name));
    } else {
      childVariables[std::string(name)] = std::string(value);
    }
  }
  HostStatus RunProgram(std::string_view program, std::string_view parameters) override;
  std::string ProgramInCurrentDirectory(std::string_view commandName) override {
    programLookups.emplace_back(commandName);
    return programInCurrentDirectory;
  }
  std::uint16_t ExitStatus() override { return exitStatus; }
  bool LastRunInterrupted() override { return runInterrupted; }
  void SwapVectors() override { ++swapCount; }
  std::size_t ProgramLimit() override { return programLimit; }
  std::size_t ParameterLimit() override { return parameterLimit; }
  [[noreturn]] void Exit(int code) override { throw FakeExit{code}; }

  std::vector<std::string> arguments;
  std::vector<std::uint8_t> environment{0, 0, 1, 0, 'C', ':', '\\', 'K', '.', 'E', 'X', 'E', 0};
  // What a program run does: gives the DOS error and may set exitStatus.
  std::function<DosError(std::string_view program, std::string_view parameters)> run;
  std::vector<std::pair<std::string, std::string>> runs;
  // The variables set for children, as a program run now would find them.
  std::map<std::string, std::string> childVariables;
  std::uint16_t exitStatus = 0;
  bool runInterrupted = false;  // what a run sets when the keyboard's interrupt ends it
  // What ProgramInCurrentDirectory answers, and the names it was asked for.
  std::string programInCurrentDirectory;
  std::vector<std::string> programLookups;
  int swapCount = 0;
  int environmentReads = 0;
  std::size_t programLimit = 255;
  std::size_t parameterLimit = 255;
};

// A whole fake host, wired into a Platform.
struct FakeHost {
  FakeHost() { platform.memory.LayOver(heap); }
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  FakeConsole console;
  FakeDosFiles files;
  FakeProcess process;
  Heap heap{kRunHeapBytes};
  Platform platform{console, files, process, heap};
};

}  // namespace korvan
