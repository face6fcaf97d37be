// The POSIX host's process services: the environment block in the DOS
// layout, running a program, its exit status and the signals around a run.
#include "platform/posix/posix_process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fake/fake_platform.h"
#include "runner/runner.h"

namespace korvan {
namespace {

namespace fs = std::filesystem;

// Checks the POSIX process host in two parts. The first builds environment blocks and splits
// parameter text in memory, and compares the results byte for byte. The second starts real
// children from shell scripts written to a temporary directory, then reads their exit status and
// the output file they leave there. Environment variables, the current directory and signal
// handlers belong to the whole test process, so tests that change them save the old state first
// and put it back for those that follow.
std::string Block(const std::vector<std::uint8_t>& block) { return std::string(block.begin(), block.end()); }
std::string Z(std::string_view s) { return std::string(s) + '\0'; }
// The length is given because the text holds zero bytes, which would end a plain literal at once.
// The first zero closes the list of variables, and the next two bytes are the word 1, low byte
// first: one string follows, the program's path.
const std::string kTail = std::string("\0\1\0", 3);

TEST(EnvironmentBlock, DosLayoutWithCp437Texts) {
  std::string block = Block(BuildEnvironmentBlock({"COMSPEC=/bin/korvan-command", "A=1", "caf\xC3\xA9=cr\xC3\xA8me"},
                                                  "/elsewhere/korvan-command", "/opt/k/korvan"));
  EXPECT_EQ(block, Z("COMSPEC=/bin/korvan-command") + Z("A=1") +
                       Z("caf\x82=cr\x8A"
                         "me") +
                       kTail + Z("/opt/k/korvan"));
}

TEST(EnvironmentBlock, ComspecIsSuppliedWhenTheEnvironmentHasNone) {
  // Names are matched with their case, so "comspec" does not count as COMSPEC and the given
  // interpreter is put in front.
  std::string block = Block(BuildEnvironmentBlock({"PATH=/bin", "comspec=lower"}, "/x/korvan-command", "/x/korvan"));
  EXPECT_EQ(block, Z("COMSPEC=/x/korvan-command") + Z("PATH=/bin") + Z("comspec=lower") + kTail + Z("/x/korvan"));
  // With no variables there is no string terminator before the closing zero, so one extra zero
  // makes up the pair that ends the list.
  EXPECT_EQ(Block(BuildEnvironmentBlock({}, "", "/x/korvan")), std::string(1, '\0') + kTail + Z("/x/korvan"));
}

// A text that would change on its way into the block is left out whole.
TEST(EnvironmentBlock, TextsThatDoNotFitAreLeftOutNeverCut) {
  std::string fits = "F=" + std::string(253, 'f');  // 255 characters
  std::string over = "O=" + std::string(254, 'o');  // 256
  std::string euro = "E=\xE2\x82\xAC";              // no place in code page 437
  std::string bad = "B=\xFF";                       // no UTF-8
  // "NOEQUALS" has no equals sign and "=X" has an empty name, so both are dropped. The empty
  // interpreter path keeps a supplied COMSPEC out of the result.
  std::string block = Block(BuildEnvironmentBlock({fits, over, euro, bad, "NOEQUALS", "=X", "K=v"}, "", "/k"));
  EXPECT_EQ(block, Z(fits) + Z("K=v") + kTail + Z("/k"));
}

TEST(EnvironmentBlock, AComspecThatCannotBeWrittenIsNotReplaced) {
  // The variable exists but holds a character with no code page 437 form. It is dropped, yet it
  // still counts as set, so the default does not step in.
  std::string block = Block(BuildEnvironmentBlock({"COMSPEC=/\xE2\x82\xAC/sh"}, "/x/korvan-command", "/k"));
  EXPECT_EQ(block, std::string(1, '\0') + kTail + Z("/k"));
}

TEST(EnvironmentBlock, TheBlockKeepsToTheDosSize) {
  std::vector<std::string> texts;
  // Each text has 246 characters, 247 bytes with its zero, so the 200 together come to 49,400
  // bytes.
  for (int i = 0; i < 200; ++i) texts.push_back("V" + std::to_string(1000 + i) + "=" + std::string(240, 'v'));
  std::vector<std::uint8_t> block = BuildEnvironmentBlock(texts, "/x/korvan-command", "/k");
  std::string s = Block(block);
  // The offset of the tail equals the bytes taken by the strings and their terminators. A missing
  // tail gives npos, which fails here as well.
  EXPECT_LE(s.find(kTail), kEnvironmentTextBytes);
  EXPECT_EQ(s.rfind("COMSPEC=/x/korvan-command", 0), 0u);  // first, so it always fits
  EXPECT_NE(s.find("V1000="), std::string::npos);
}

TEST(EnvironmentBlock, TheProcessEnvironmentWithTheDefaultInterpreter) {
  const char* saved = std::getenv("COMSPEC");
  // Copied before the environment changes, since the pointer from getenv may not outlive that.
  // Afterwards the pointer only tells whether the variable was set.
  std::string savedValue = saved ? saved : "";
  unsetenv("COMSPEC");
  setenv("KORVAN_TEST_VARIABLE", "value", 1);
  PosixProcess process(0, nullptr);
  std::string block = Block(process.EnvironmentBlock());
  // Put back before the first ASSERT, which could leave the test early.
  if (saved) setenv("COMSPEC", savedValue.c_str(), 1);
  unsetenv("KORVAN_TEST_VARIABLE");

  std::string own = OwnExecutablePath();
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(block.rfind(Z("COMSPEC=" + fs::path(own).parent_path().string() + "/korvan-command"), 0), 0u);
  EXPECT_NE(block.find(Z("KORVAN_TEST_VARIABLE=value")), std::string::npos);
  // The first of the two zeros ends the last variable, the second begins the tail, hence end + 1
  // below.
  std::size_t end = block.find(std::string("\0\0", 2));
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(block.substr(end + 1), kTail + Z(own));
}

TEST(SplitParameters, AtCharactersOf32OrBelow) {
  // The literal is split because "d" is a hex digit and would otherwise be read as part of \x01.
  // Runs of separators yield no empty items.
  EXPECT_EQ(SplitParameters(" a  b\tc\x01"
                            "d "),
            (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_TRUE(SplitParameters("   ").empty());
}

// ---- running programs

class RunProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time apart. Tests within one process
    // share the name, so TearDown has to empty it.
    dir = fs::temp_directory_path() / ("korvan-process-" + std::to_string(getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string Script(const std::string& name, const std::string& body, bool executable = true) {
    fs::path path = dir / name;
    // The temporary stream closes at the end of this statement. A script still open for writing
    // could not be executed.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), executable ? 0755 : 0644);
    return path.string();
  }
  std::string Contents(const std::string& name) {
    std::ifstream in(dir / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir;
  PosixProcess process{0, nullptr};
};

TEST_F(RunProgram, ExitCodesAndDosErrors) {
  std::string notExecutable = Script("plain", "exit 0", false);
  struct Case {
    std::string program;
    DosError error;
    // 0xAAAA marks a program that does not start: the status of the previous run must then stay.
    // The first such case follows "killed", so the value kept is 0x100 + 9 = 0x109.
    std::uint16_t status;
  } cases[] = {
      {Script("true", "exit 0"), 0, 0},
      {Script("false", "exit 1"), 0, 1},
      {Script("big", "exit 255"), 0, 255},
      {Script("killed", "kill -KILL $$"), 0, 0x100 | SIGKILL},  // a signal: high byte 1
      {(dir / "missing").string(), dos_error::kFileNotFound, 0xAAAA},
      {"", dos_error::kFileNotFound, 0xAAAA},
      {notExecutable, dos_error::kAccessDenied, 0xAAAA},
      {dir.string(), dos_error::kAccessDenied, 0xAAAA},  // a directory
  };
  for (const Case& c : cases) {
    std::uint16_t before = process.ExitStatus();
    EXPECT_EQ(process.RunProgram(c.program, ""), c.error) << c.program;
    EXPECT_EQ(process.ExitStatus(), c.status == 0xAAAA ? before : c.status) << c.program;
  }
  // A program the host refuses to start comes with the host's words for it.
  const HostStatus refused = process.RunProgram(notExecutable, "");
  EXPECT_EQ(refused.code(), dos_error::kAccessDenied);
  EXPECT_EQ(refused.words(), std::strerror(EACCES));
  for (const char* system : {"/bin/true", "/usr/bin/true"}) {
    if (access(system, X_OK) != 0) continue;
    EXPECT_EQ(process.RunProgram(system, ""), 0);
    EXPECT_EQ(process.ExitStatus(), 0);
    break;
  }
  for (const char* system : {"/bin/false", "/usr/bin/false"}) {
    if (access(system, X_OK) != 0) continue;
    EXPECT_EQ(process.RunProgram(system, ""), 0);
    EXPECT_EQ(process.ExitStatus(), 1);
    break;
  }
}

TEST_F(RunProgram, ArgumentsAreSplitAndConvertedAndANameIsNeverTakenFromTheCurrentDirectory) {
  std::string echo =
      Script("args", "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/out\"");
  EXPECT_EQ(process.RunProgram(echo, " one  two\t\x82t\x82 "), 0);
  EXPECT_EQ(Contents("out"), echo + "\none\ntwo\n\xC3\xA9t\xC3\xA9\n");
  // A name without a directory is looked up along PATH, as the interpreter
  // looks up programs, but never in the current directory.
  std::string cwd = fs::current_path().string();
  fs::current_path(dir);
  Script("only-here", "touch ran");
  EXPECT_EQ(process.RunProgram("only-here", ""), dos_error::kFileNotFound);
  // A relative path with a slash is refused too, although the script exists and is executable.
  EXPECT_EQ(process.RunProgram("./only-here", ""), dos_error::kFileNotFound) << "nor below it";
  EXPECT_FALSE(fs::exists(dir / "ran"));
  EXPECT_EQ(process.RunProgram("sh", "-c exit"), 0);
  EXPECT_EQ(process.ExitStatus(), 0);
  // Must come before TearDown, which deletes the directory the process is standing in.
  fs::current_path(cwd);
}

int interruptsSeen = 0;
void CountInterrupt(int) { ++interruptsSeen; }

TEST_F(RunProgram, InterruptIsIgnoredWhileTheChildRunsAndRestoredAfter) {
  struct sigaction own {
  }, previous{}, previousQuit{};
  own.sa_handler = CountInterrupt;
  sigemptyset(&own.sa_mask);
  sigaction(SIGINT, &own, &previous);
  sigaction(SIGQUIT, nullptr, &previousQuit);
  interruptsSeen = 0;

  // The child interrupts its parent, which ignores it, then itself, which it
  // does not: it starts with the default handling.
  std::string child = Script("interrupt", "kill -INT $PPID; kill -QUIT $PPID; kill -INT $$; exit 0");
  // The first call makes the parent ignore both signals and the second restores its handlers, so
  // the run has to lie between them.
  process.SwapVectors();
  struct sigaction during {};
  sigaction(SIGINT, nullptr, &during);
  EXPECT_EQ(during.sa_handler, SIG_IGN);
  sigaction(SIGQUIT, nullptr, &during);
  EXPECT_EQ(during.sa_handler, SIG_IGN);
  EXPECT_EQ(process.RunProgram(child, ""), 0);
  process.SwapVectors();
  // 0x102 shows the child died of its own SIGINT. Had it inherited the ignored state, it would
  // have reached exit 0.
  EXPECT_EQ(process.ExitStatus(), 0x100 | SIGINT);
  EXPECT_EQ(interruptsSeen, 0);

  struct sigaction after {};
  sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, CountInterrupt);
  sigaction(SIGQUIT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, previousQuit.sa_handler);
  // raise returns only after the handler has run, so the count can be read at once.
  raise(SIGINT);
  EXPECT_EQ(interruptsSeen, 1);
  sigaction(SIGINT, &previous, nullptr);
}

// The whole way, as the archive cleanup takes it: the runner, this host, the
// interpreter stand-in and a program that it finds along PATH.
TEST_F(RunProgram, ACommandThroughTheInterpreter) {
  std::string interpreter = std::string(KORVAN_BIN_DIR) + "/korvan-command";
  if (access(interpreter.c_str(), X_OK) != 0) GTEST_SKIP() << "korvan-command is not built";
  Script("TOOLX", "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/out\"; echo noise; exit 3");
  const char* path = std::getenv("PATH");
  std::string savedPath = path ? path : "";
  const char* savedComspec = std::getenv("COMSPEC");
  std::string savedComspecValue = savedComspec ? savedComspec : "";
  setenv("PATH", (dir.string() + ":/usr/bin:/bin").c_str(), 1);
  setenv("COMSPEC", interpreter.c_str(), 1);

  FakeConsole console;
  FakeDosFiles files;
  Heap heap(kRunHeapBytes);
  Platform platform{console, files, process, heap};
  platform.memory.LayOver(heap);
  std::uint16_t block = platform.memory.BlockParagraphs();
  // The result is 0 although the program exits with 3, which is found in ExitStatus. Lower-case
  // "toolx" finds TOOLX, and ">NUL" does not reach its arguments.
  std::int16_t result = RunCommand(platform, "toolx -d .\\X.ZIP @.\\ZipFile.Rsp >NUL", true);

  setenv("PATH", savedPath.c_str(), 1);
  if (savedComspec) {
    setenv("COMSPEC", savedComspecValue.c_str(), 1);
  } else {
    unsetenv("COMSPEC");
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(process.ExitStatus(), 3);
  EXPECT_EQ(Contents("out"), "-d\n.\\X.ZIP\n@.\\ZipFile.Rsp\n");
  EXPECT_EQ(platform.memory.BlockParagraphs(), block);
}

}  // namespace
}  // namespace korvan
