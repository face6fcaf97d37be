// The command runner against the fake host: the environment lookup, how a
// command becomes a program and its parameters, and the memory steps around
// a child's run, each result reached through the DOS memory model.
#include "runner/runner.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "dos_memory_figures.h"
#include "platform/fake/fake_platform.h"

namespace korvan {
namespace {

using Stages = std::vector<std::pair<int, int>>;

// An environment block of these texts, the end mark, the count and the path.
std::vector<std::uint8_t> Environment(const std::vector<std::string>& texts, std::string_view path) {
  std::vector<std::uint8_t> block;
  for (const std::string& t : texts) {
    block.insert(block.end(), t.begin(), t.end());
    block.push_back(0);
  }
  block.push_back(0);
  block.push_back(1);
  block.push_back(0);
  block.insert(block.end(), path.begin(), path.end());
  block.push_back(0);
  return block;
}

constexpr std::string_view kComspec = "C:\\COMMAND.COM";

class Runner : public ::testing::Test {
 protected:
  Runner() {
    host.process.environment = Environment({"COMSPEC=" + std::string(kComspec), "PATH=C:\\DOS"}, "C:\\KORVAN.EXE");
    // A program runs when it has a name; DOS finds no file of an empty one.
    host.process.run = [this](std::string_view program, std::string_view) -> DosError {
      blockDuringRun = memory().BlockParagraphs();
      heapInUseDuringRun = host.heap.BytesInUse();
      if (duringRun) duringRun();
      return program.empty() ? dos_error::kFileNotFound : runResult;
    };
    notify = [this](std::uint8_t stage, std::uint16_t value) { stages.emplace_back(stage, value); };
  }

  DosMemory& memory() { return host.platform.memory; }
  testing::DosMemoryFigures figures() { return testing::DosMemoryFigures(memory()); }
  std::int16_t Run(std::string_view command, bool viaInterpreter = true) {
    return RunCommand(host.platform, command, viaInterpreter, &notify);
  }
  // Puts the heap end so many bytes above the heap pointer.
  void SpaceAboveHeapPointer(std::uint32_t bytes) { memory().SetHeapEnd(memory().HeapPointer().Linear() + bytes); }
  // What lies between the rounded free-list start and the heap end.
  std::string FreeListArea() {
    DosAddress start = FreeListParagraph(memory());
    return memory().Read(start, static_cast<std::uint32_t>(PointerDistance(memory().HeapEnd(), start)));
  }

  FakeHost host;
  RunNotify notify;
  Stages stages;
  DosError runResult = dos_error::kNone;
  std::function<void()> duringRun;
  std::uint16_t blockDuringRun = 0;
  std::size_t heapInUseDuringRun = 0;
};

// ---- LookUpEnvironment

TEST_F(Runner, LookUpEnvironmentCases) {
  host.process.environment = Environment(
      {"COMSPEC=C:\\COMMAND.COM", "PATHEXT=wrong", "PATH=C:\\DOS", "EMPTY=", "lower=small", "PATH=second", "LAST=end"},
      "C:\\UTIL\\KORVAN.EXE");
  struct Case {
    std::string_view name;
    std::string_view value;
  } cases[] = {
      {"comspec", "C:\\COMMAND.COM"},   // a lower-case name finds the upper-case variable
      {"COMSPEC=", "C:\\COMMAND.COM"},  // with its "=" the same as without
      {"PATH", "C:\\DOS"},              // PATHEXT passed over; the first PATH wins
      {"LAST", "end"},                  // the last text is compared like the others
      {"ABSENT", ""},
      {"EMPTY", ""},
      {"lower", ""},  // the text is compared unchanged against the upper-cased name
      {"==", "C:\\UTIL\\KORVAN.EXE"},
      {"=", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(LookUpEnvironment(host.platform, c.name).View(), c.value) << c.name;
}

TEST_F(Runner, AnEmptyNameReadsNothing) {
  int before = host.process.environmentReads;
  EXPECT_TRUE(LookUpEnvironment(host.platform, "").Empty());
  EXPECT_EQ(host.process.environmentReads, before);
}

TEST_F(Runner, ATextLongerThan255IsNeverTakenCut) {
  std::string longValue(300, 'x');
  std::string fits(255 - 5, 'y');
  host.process.environment = Environment({"LONG=" + longValue, "FITS=" + fits, "LONG=short"}, "C:\\K.EXE");
  // The overlong text is passed over whole, so the next one of that name wins.
  EXPECT_EQ(LookUpEnvironment(host.platform, "LONG").View(), "short");
  EXPECT_EQ(LookUpEnvironment(host.platform, "FITS").View(), fits);
  host.process.environment = Environment({"A=1"}, std::string(256, 'P'));
  EXPECT_TRUE(LookUpEnvironment(host.platform, "==").Empty());
}

TEST_F(Runner, TheLongestTextIsFoundWhole) {
  std::string name(250, 'N');
  host.process.environment = Environment({name + "=abcd", name + "X=abcde"}, "C:\\K.EXE");
  EXPECT_EQ(LookUpEnvironment(host.platform, name).View(), "abcd");   // 255 characters
  EXPECT_TRUE(LookUpEnvironment(host.platform, name + "X").Empty());  // 256: left out
}

TEST_F(Runner, ABlockCutShortEndsTheScan) {
  host.process.environment = {'A', '=', '1', 0, 'B', '=', '2'};
  EXPECT_EQ(LookUpEnvironment(host.platform, "A").View(), "1");
  EXPECT_EQ(LookUpEnvironment(host.platform, "B").View(), "2");
  EXPECT_TRUE(LookUpEnvironment(host.platform, "C").Empty());
}

// ---- forming the program and its parameters

TEST_F(Runner, ProgramAndParameters) {
  struct Case {
    std::string_view command;
    bool viaInterpreter;
    std::string_view program;
    std::string_view parameters;
  } cases[] = {
      {"Pkzip -d .\\X.ZIP @.\\ZipFile.Rsp >NUL", true, kComspec, "/C Pkzip -d .\\X.ZIP @.\\ZipFile.Rsp >NUL"},
      {" DIR", true, kComspec, "/C  DIR"},  // nothing goes before "/C "
      {"", false, kComspec, ""},            // an empty command starts the interpreter
      {"PROG", false, "PROG", ""},
      {"PROG  /X", false, "PROG", "  /X"},  // both blanks stay with the parameters
      {"PROG /X", false, "PROG", " /X"},
      {" PROG", false, "", " PROG"},
  };
  for (const Case& c : cases) {
    host.process.runs.clear();
    Run(c.command, c.viaInterpreter);
    ASSERT_EQ(host.process.runs.size(), 1u) << c.command;
    EXPECT_EQ(host.process.runs[0].first, c.program) << c.command;
    EXPECT_EQ(host.process.runs[0].second, c.parameters) << c.command;
  }
}

TEST_F(Runner, AnEmptyProgramNameFailsWithTheDosError) {
  EXPECT_EQ(Run(" PROG", false), dos_error::kFileNotFound);
  host.process.environment = Environment({"PATH=C:\\DOS"}, "C:\\K.EXE");  // no COMSPEC
  EXPECT_EQ(Run("Pkzip"), dos_error::kFileNotFound);
  EXPECT_EQ(host.process.runs.back().first, "");
}

TEST_F(Runner, TheVectorsAreSwappedAroundTheRun) {
  host.process.run = [this](std::string_view, std::string_view) {
    EXPECT_EQ(host.process.swapCount, 1);
    return dos_error::kNone;
  };
  EXPECT_EQ(Run("X"), 0);
  EXPECT_EQ(host.process.swapCount, 2);
}

// A cut command line runs another command: it is never run.
TEST_F(Runner, ACommandThatWouldBeCutIsNotRun) {
  struct Case {
    std::size_t commandLength;
    bool viaInterpreter;
    std::size_t parameterLimit;
    std::int16_t result;
  } cases[] = {
      {252, true, 255, 0},                                                // "/C " and 252 characters: 255
      {253, true, 255, 11}, {255, false, 255, 0}, {256, false, 255, 11},  // longer than the longest command
      {123, true, 126, 0},                                                // the DOS command tail
      {124, true, 126, 11},
  };
  for (const Case& c : cases) {
    host.process.runs.clear();
    host.process.swapCount = 0;
    host.process.parameterLimit = c.parameterLimit;
    stages.clear();
    std::string command = "P " + std::string(c.commandLength - 2, 'a');
    EXPECT_EQ(Run(command, c.viaInterpreter), c.result) << c.commandLength;
    EXPECT_EQ(host.process.runs.size(), c.result == 0 ? 1u : 0u) << c.commandLength;
    EXPECT_EQ(host.process.swapCount, c.result == 0 ? 2 : 0) << c.commandLength;
    EXPECT_EQ(stages, (Stages{{0, 0}, {2, 0}, {3, 0}})) << c.commandLength;
  }
}

TEST_F(Runner, AnInterpreterPathLongerThanTheHostTakesIsNotRun) {
  host.process.programLimit = 79;
  std::string path = "C:\\" + std::string(76, 'D');
  host.process.environment = Environment({"COMSPEC=" + path}, "C:\\K.EXE");
  EXPECT_EQ(Run("X"), 0);
  host.process.environment = Environment({"COMSPEC=" + path + "X"}, "C:\\K.EXE");
  EXPECT_EQ(Run("X"), dos_error::kInvalidFormat);
  EXPECT_EQ(host.process.runs.size(), 1u);
}

// ---- stages

TEST_F(Runner, Stages) {
  // The run's 400 KiB heap lies above the heap pointer: 25,600 paragraphs, of
  // which 25,599 are released and 240 stay with the interpreter.
  ASSERT_EQ(PointerDistance(memory().HeapEnd(), memory().HeapPointer()), 409600);
  const int kilobytes = 396;
  struct Case {
    std::string_view command;
    DosError runResult;
    Stages stages;
  } cases[] = {
      {"X", 0, {{0, 0}, {2, 0}, {3, 0}}},
      {"X", 2, {{0, 0}, {2, 0}, {3, 0}}},
      {"", 0, {{0, 0}, {1, kilobytes}, {3, 0}}},
      {"", 8, {{0, 0}, {1, kilobytes}, {2, 0}, {3, 0}}},
  };
  for (const Case& c : cases) {
    stages.clear();
    runResult = c.runResult;
    EXPECT_EQ(Run(c.command, false), static_cast<std::int16_t>(c.runResult));
    EXPECT_EQ(stages, c.stages) << c.command << " " << c.runResult;
  }
}

TEST_F(Runner, StagesZeroAndOneComeBeforeTheChildStarts) {
  duringRun = [this] { EXPECT_EQ(stages, (Stages{{0, 0}, {1, 0}})); };
  SpaceAboveHeapPointer(16);  // nothing to release: stage 1 says 0 KiB
  EXPECT_EQ(Run(""), 0);
  EXPECT_EQ(stages, (Stages{{0, 0}, {1, 0}, {3, 0}}));
}

TEST_F(Runner, WithoutNotifyNothingIsCalled) {
  EXPECT_EQ(RunCommand(host.platform, "X", true, nullptr), 0);
  EXPECT_EQ(host.process.runs.size(), 1u);
}

// ---- memory: releasing and taking back

TEST_F(Runner, TheBlockIsReducedDuringTheRunAndRestoredAfter) {
  struct Case {
    std::uint32_t bytesAbove;
    std::int16_t result;
    std::uint16_t released;
  } cases[] = {
      {1250 * 16, -4, 0},  // 1249 paragraphs: too little for the child
      {1251 * 16, 0, 1250},
      {16, 0, 0},  // nothing to release goes on at the former size
      {0, 0, 0},   // nor does less than a paragraph ask for more
  };
  for (const Case& c : cases) {
    SpaceAboveHeapPointer(c.bytesAbove);
    std::uint16_t former = memory().BlockParagraphs();
    host.process.runs.clear();
    stages.clear();
    EXPECT_EQ(Run("X"), c.result) << c.bytesAbove;
    EXPECT_EQ(memory().BlockParagraphs(), former) << c.bytesAbove;
    if (c.result == 0) {
      EXPECT_EQ(blockDuringRun, former - c.released) << c.bytesAbove;
    } else {
      EXPECT_TRUE(host.process.runs.empty()) << c.bytesAbove;
      EXPECT_TRUE(stages.empty()) << c.bytesAbove;
    }
  }
}

TEST_F(Runner, ARealisticRunGivesTheChildTheWholeFreeHeap) {
  std::uint16_t former = memory().BlockParagraphs();
  ASSERT_EQ(former, 28688);
  ASSERT_EQ(PointerDistance(memory().HeapEnd(), memory().HeapPointer()), 409600);  // 25,600 paragraphs
  EXPECT_EQ(Run("Pkzip -d .\\X.ZIP @.\\ZipFile.Rsp >NUL"), 0);
  EXPECT_EQ(blockDuringRun, 3089);  // all but one of those paragraphs go to the child
  EXPECT_LE(DosMemory::kPspSegment + former, DosMemory::kConventionalTop);  // within 640 KiB
}

TEST_F(Runner, DosRefusingToReduceTheBlockGivesMinus2) {
  figures().SetFreeList(std::string(40, 'L'));
  figures().SetStackPointer(500);  // the list goes to a heap block
  std::size_t heapBefore = host.heap.BytesInUse();
  std::uint16_t former = memory().BlockParagraphs();
  figures().SetLargestGrant(100);
  EXPECT_EQ(Run("X"), -2);
  EXPECT_EQ(memory().BlockParagraphs(), former);
  EXPECT_EQ(host.heap.BytesInUse(), heapBefore);  // the save block is released
  EXPECT_TRUE(host.process.runs.empty());
  EXPECT_TRUE(stages.empty());
}

TEST_F(Runner, DosRefusingToRestoreTheBlockGivesMinus3) {
  const std::string list = "free list: sixteen bytes each...";
  figures().SetFreeList(list);
  figures().SetStackPointer(100);
  std::size_t heapBefore = host.heap.BytesInUse();
  std::uint16_t former = memory().BlockParagraphs();
  // The child leaves memory in use right above the reduced block, and uses
  // the released memory where the free list lay.
  duringRun = [&] {
    figures().SetLargestGrant(memory().BlockParagraphs());
    memory().Write(FreeListParagraph(memory()), std::string(list.size(), '#'));
  };
  for (std::string_view command : {"X", ""}) {
    stages.clear();
    figures().SetLargestGrant(0xFFFF);
    memory().SetHeapEnd(memory().HeapEnd().Linear());  // the block at its former size
    figures().SetFreeList(list);
    EXPECT_EQ(Run(command), -3);
    EXPECT_EQ(memory().BlockParagraphs(), blockDuringRun);  // kept reduced
    EXPECT_LT(memory().BlockParagraphs(), former);
    EXPECT_EQ(memory().Read(FreeListParagraph(memory()), list.size()),
              std::string(list.size(), '#'));  // not copied back
    EXPECT_EQ(host.heap.BytesInUse(), heapBefore);
    EXPECT_EQ(stages.size(), command.empty() ? 2u : 1u);
    EXPECT_EQ(stages[0], (std::pair<int, int>{0, 0}));
  }
}

TEST_F(Runner, AFreeListThatFitsNowhereGivesMinus1WithNothingChanged) {
  SpaceAboveHeapPointer(3000);
  figures().SetFreeList(std::string(2000, 'L'));  // 1000 bytes of heap free below it
  figures().SetStackPointer(2999);                // not more than 1000 + 2000
  std::size_t heapBefore = host.heap.BytesInUse();
  std::uint16_t former = memory().BlockParagraphs();
  std::string area = FreeListArea();
  EXPECT_EQ(Run("X"), -1);
  EXPECT_EQ(memory().BlockParagraphs(), former);
  EXPECT_EQ(host.heap.BytesInUse(), heapBefore);
  EXPECT_EQ(FreeListArea(), area);
  EXPECT_TRUE(host.process.runs.empty());
  EXPECT_TRUE(stages.empty());
  EXPECT_EQ(host.process.swapCount, 0);
}

// The free list lies in the released memory, which the child may use: it is
// copied out before the run and back after.
TEST_F(Runner, TheFreeListIsSavedOnTheStackWhenItFits) {
  std::string list;
  for (int i = 0; i < 40; ++i) list += static_cast<char>('A' + i % 26);
  figures().SetFreeList(list);
  std::string area = FreeListArea();
  ASSERT_EQ(area.size(), 48u);  // from the paragraph the list begins in
  figures().SetStackPointer(1000 + 48 + 1);
  std::size_t heapBefore = host.heap.BytesInUse();
  duringRun = [&] {
    EXPECT_EQ(memory().Read(memory().StackBottom(), 48), area);
    memory().Write(FreeListParagraph(memory()), std::string(48, '#'));
  };
  EXPECT_EQ(Run("X"), 0);
  EXPECT_EQ(heapInUseDuringRun, heapBefore);  // no heap block
  EXPECT_EQ(FreeListArea(), area);
}

TEST_F(Runner, TheFreeListIsSavedInAHeapBlockWhenTheStackIsShort) {
  std::string list(64, 'L');
  figures().SetFreeList(list);
  figures().SetStackPointer(1000 + 64);  // not more than the margin and the list
  std::size_t heapBefore = host.heap.BytesInUse();
  DosAddress block = DosAddress::FromLinear(memory().HeapPointer().Linear());
  duringRun = [&] {
    EXPECT_EQ(memory().Read(block, 64), list);
    memory().Write(FreeListParagraph(memory()), std::string(64, '#'));
  };
  EXPECT_EQ(Run("X"), 0);
  EXPECT_EQ(heapInUseDuringRun, heapBefore + 64);  // the save block during the run
  EXPECT_EQ(host.heap.BytesInUse(), heapBefore);   // and released after
  EXPECT_EQ(FreeListArea(), list);
}

TEST_F(Runner, AnEmptyFreeListCopiesNothingAndAllocatesNothing) {
  figures().SetStackPointer(0);
  memory().Write(memory().StackBottom(), "stack");
  std::size_t heapBefore = host.heap.BytesInUse();
  EXPECT_EQ(Run("X"), 0);
  EXPECT_EQ(heapInUseDuringRun, heapBefore);
  EXPECT_EQ(memory().Read(memory().StackBottom(), 5), "stack");
}

// ---- the named steps

TEST(RunnerSteps, FreeListParagraphRoundsDownToAParagraph) {
  Heap heap(64 * 1024);
  DosMemory memory;
  memory.LayOver(heap);
  EXPECT_EQ(FreeListParagraph(memory), memory.HeapEnd());              // offset 0: empty
  testing::DosMemoryFigures(memory).SetFreeList(std::string(8, 'x'));  // offset 65528
  EXPECT_EQ(memory.FreeListOffset(), 65528);
  DosAddress start = FreeListParagraph(memory);
  EXPECT_EQ(start.offset, 0);
  EXPECT_EQ(PointerDistance(memory.HeapEnd(), start), 16);
  EXPECT_EQ(PointerDistance({0x1000, 0}, {0x0FFF, 0x20}), -16);
}

TEST(RunnerSteps, ResizeProgramBlockGivesTheLargestOnFailure) {
  DosMemory memory;
  std::uint16_t size = testing::DosMemoryFigures(memory).LargestGrant();
  EXPECT_TRUE(ResizeProgramBlock(memory, size));
  EXPECT_EQ(memory.BlockParagraphs(), size);
  testing::DosMemoryFigures(memory).SetLargestGrant(0x2000);
  size = 0x2001;
  EXPECT_FALSE(ResizeProgramBlock(memory, size));
  EXPECT_EQ(size, 0x2000);
}

}  // namespace
}  // namespace korvan
