// The program-wide run state: one instance for the whole run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/entry_table.h"
#include "platform/platform.h"
#include "text/fixed_text.h"

namespace korvan {

// A whole DOS path: a directory of up to 65 characters and a name, or
// "ZipFile.Rsp", behind it. DOS binds names of at most 79 characters.
using FullPathText = FixedText<79>;

struct ArchiveNameNode {
  NameText name;
  ArchiveNameNode* next = nullptr;
};

struct RunSettings {
  bool verify = false;
  bool test = false;
  bool force = false;
  bool deleteFromArchive = false;
  // Long-name mode (-l), and within it the size-and-CRC test (--crc).
  bool longNames = false;
  bool crc = false;
  // The templates in command-line order: in long-name mode every one, in
  // DOS mode the first alone.
  std::vector<std::string> templates{};
};

// The report stream on standard output. Every line end is CR LF. A write that
// fails stops the run with the runtime error report.
class Report {
 public:
  explicit Report(Platform& platform) : platform_(platform) {}
  void Write(std::string_view text);
  void WriteChar(char c);
  // Blanks before the text to fill width; a width not above its length
  // writes the text alone.
  void WriteRight(std::string_view text, std::size_t width);
  void LineEnd();
  // Sends everything written on to standard output.
  void Close();

 private:
  Platform& platform_;
};

struct RunState {
  explicit RunState(Platform& p) : platform(p), report(p) {}
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  Platform& platform;  // the host services this run reaches

  FileHandle archiveFile = kNoFile;
  PathText archiveTemplate;
  PathText archiveName;
  PathText archiveDirectory;
  PathText targetDirectory;
  Heap::Mark heapMark = 0;
  EntryTable entryTable;
  ArchiveNameNode* archiveListHead = nullptr;
  RunSettings settings;
  std::uint16_t markedCount = 0;
  Report report;
  std::uint16_t entryCount = 0;
};

// Where in the program a runtime error arose: the place shown in its report.
struct CodeLocation {
  const char* file;
  unsigned line;
  static constexpr CodeLocation Here(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) {
    return {file, line};
  }
};

// Ends the program: everything written to the report reaches standard output
// first. A report that cannot be written out ends it with 101.
[[noreturn]] void EndProgram(Platform& platform, int exitCode);

// The stop on a failed operation where no message is foreseen: "Runtime error
// NNN at SSSS:OOOO." on standard output and the error number as exit code.
[[noreturn]] void RuntimeError(Platform& platform, DosError code, CodeLocation where = CodeLocation::Here());

// Stops the run with the runtime error report unless code is 0.
inline void CheckIo(Platform& platform, DosError code, CodeLocation where = CodeLocation::Here()) {
  if (code != dos_error::kNone) RuntimeError(platform, code, where);
}

// Writes the message framed by the bell and line ends and ends the run with
// exit code 1: a fatal failure is no success.
[[noreturn]] void FatalError(RunState& state, std::string_view message);

// Writes the message between line ends and plays the closing tone.
void AnnounceDone(RunState& state, std::string_view message);

// The whole run, from the command line to the end of the program.
[[noreturn]] void RunKorvan(RunState& state);

}  // namespace korvan
