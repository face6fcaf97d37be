#include "runner/runner.h"

#include <string>
#include <vector>

#include "text/names.h"

namespace korvan {
namespace {

constexpr std::size_t kLongestText = WorkText::kCapacity;

// The environment block read as DOS would read it: past its end every byte
// is zero, so a block cut short still ends the list.
class EnvironmentReader {
 public:
  explicit EnvironmentReader(std::vector<std::uint8_t> block) : block_(std::move(block)) {}
  std::uint8_t At(std::size_t index) const { return index < block_.size() ? block_[index] : 0; }
  bool Past(std::size_t index) const { return index >= block_.size(); }

 private:
  std::vector<std::uint8_t> block_;
};

// The zero-ended text that begins at index; false when it does not fit in
// 255 characters.
bool TextAt(const EnvironmentReader& reader, std::size_t index, std::string& text) {
  text.clear();
  for (; !reader.Past(index) && reader.At(index) != 0; ++index) {
    if (text.size() == kLongestText) return false;
    text += static_cast<char>(reader.At(index));
  }
  return true;
}

std::uint16_t FreeListBytes(const DosMemory& memory) {
  return static_cast<std::uint16_t>(PointerDistance(memory.HeapEnd(), FreeListParagraph(memory)));
}

// The whole paragraphs between the heap pointer and the heap end, less one.
// With less than a paragraph there, nothing is released.
std::uint16_t ReleasedParagraphs(const DosMemory& memory) {
  std::int32_t above = PointerDistance(memory.HeapEnd(), memory.HeapPointer());
  if (above < static_cast<std::int32_t>(kParagraphBytes)) return 0;
  return static_cast<std::uint16_t>(above / static_cast<std::int32_t>(kParagraphBytes) - 1);
}

// Kilobytes that an interactive interpreter gets, with 240 paragraphs kept
// for the interpreter itself.
std::uint16_t InteractiveKilobytes(std::uint16_t releasedParagraphs) {
  if (releasedParagraphs < 240) return 0;
  return static_cast<std::uint16_t>((releasedParagraphs - 240) / 64);
}

// The program and its parameters; false when either is longer than the host
// passes on whole, since a cut command line runs another command.
bool FormProgram(Platform& platform, std::string_view command, bool viaInterpreter, std::string& program,
                 std::string& parameters) {
  if (viaInterpreter) {
    program = LookUpEnvironment(platform, "COMSPEC").Str();
    parameters = command.empty() ? std::string() : "/C " + std::string(command);
  } else {
    std::size_t blank = command.find(' ');
    program = std::string(command.substr(0, blank));
    parameters = blank == std::string_view::npos ? std::string() : std::string(command.substr(blank));
  }
  Process& process = platform.process;
  return program.size() <= std::min(process.ProgramLimit(), kLongestText) &&
         parameters.size() <= std::min(process.ParameterLimit(), kLongestText);
}

// The heap block that holds the free list during a run, released on every
// way out.
class SaveBlock {
 public:
  explicit SaveBlock(Heap& heap) : heap_(heap) {}
  SaveBlock(const SaveBlock&) = delete;
  SaveBlock& operator=(const SaveBlock&) = delete;
  ~SaveBlock() {
    if (block_) heap_.Free(block_, size_);
  }
  bool Allocate(std::size_t size) {
    block_ = heap_.Allocate(size);
    size_ = block_ ? size : 0;
    return block_ != nullptr;
  }
  const void* Block() const { return block_; }
  std::size_t Size() const { return size_; }

 private:
  Heap& heap_;
  void* block_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace

DosAddress FreeListParagraph(const DosMemory& memory) {
  std::uint16_t offset = memory.FreeListOffset();
  if (offset == 0) return memory.HeapEnd();
  DosAddress base = memory.FreeListBase();
  return {static_cast<std::uint16_t>(base.segment + offset / kParagraphBytes), 0};
}

std::int32_t PointerDistance(DosAddress a, DosAddress b) {
  return static_cast<std::int32_t>(a.Linear()) - static_cast<std::int32_t>(b.Linear());
}

bool ResizeProgramBlock(DosMemory& memory, std::uint16_t& size) { return memory.ResizeBlock(size); }

WorkText LookUpEnvironment(Platform& platform, std::string_view asked) {
  WorkText result;
  // A name cut short would ask for another variable. A name of 255
  // characters without its "=" has no room left for it; no text of the block
  // could hold it, and without the "=" it would match a longer name.
  if (asked.empty() || asked.size() > kLongestText) return result;
  WorkText name = UpperString(asked);
  if (name[name.Length() - 1] != '=') {
    if (name.Length() == kLongestText) return result;
    name.Append('=');
  }

  EnvironmentReader reader(platform.process.EnvironmentBlock());
  std::string collected;
  bool overlong = false;
  for (std::size_t index = 0;; ++index) {
    std::uint8_t byte = reader.At(index);
    if (byte != 0) {
      if (collected.size() == kLongestText) {
        overlong = true;
      } else {
        collected += static_cast<char>(byte);
      }
      continue;
    }
    bool ended = reader.At(index + 1) == 0;
    if (ended && name == "==") {
      overlong = !TextAt(reader, index + 4, collected);
      if (!overlong) result = collected;
    }
    // A text cut to 255 characters is never taken for the one it began.
    if (!overlong && std::string_view(collected).starts_with(name.View())) {
      result = std::string_view(collected).substr(name.Length());
      break;
    }
    collected.clear();
    overlong = false;
    if (ended) break;
  }
  return result;
}

std::int16_t RunCommand(Platform& platform, std::string_view fullCommand, bool viaInterpreter,
                        const RunNotify* notify) {
  DosMemory& memory = platform.memory;
  memory.LayOver(platform.heap);

  // The command is held whole or not run at all: a cut one would run
  // another command.
  const bool commandFits = fullCommand.size() <= kLongestText;
  WorkText command = fullCommand;

  // Where the free list is kept while the child runs: on the stack when it
  // fits there with the margin to spare, else in a heap block.
  std::uint16_t freeListBytes = FreeListBytes(memory);
  SaveBlock saveBlock(platform.heap);
  DosAddress saveArea = memory.StackBottom();
  if (std::int32_t{memory.StackPointer()} <= kStackMargin + std::int32_t{freeListBytes}) {
    if (freeListBytes > memory.LargestFreeBlock()) return -1;
    if (freeListBytes != 0) {
      if (!saveBlock.Allocate(freeListBytes)) return -1;
      saveArea = memory.AddressOf(saveBlock.Block());
    }
    // The allocation may have used a block that the free list recorded.
    freeListBytes = FreeListBytes(memory);
    if (freeListBytes > saveBlock.Size()) return -1;
  }

  // Everything above the heap pointer goes back to DOS, but never so little
  // that the child could not run in it.
  const DosAddress listStart = FreeListParagraph(memory);
  const std::uint16_t formerSize = memory.BlockParagraphs();
  const std::uint16_t releasedParagraphs = ReleasedParagraphs(memory);
  std::uint16_t size = static_cast<std::uint16_t>(formerSize - releasedParagraphs);
  if (releasedParagraphs != 0 && releasedParagraphs < kMinimumChildMemory / std::int32_t{kParagraphBytes}) return -4;
  if (!ResizeProgramBlock(memory, size)) return -2;

  // An empty command starts the interpreter; the command becomes a program
  // and its parameters, which must reach the child whole.
  if (command.Empty()) viaInterpreter = true;
  std::string program;
  std::string parameters;
  const bool runsWhole = FormProgram(platform, command, viaInterpreter, program, parameters) && commandFits;

  // The caller hears that the run begins and, for an interactive
  // interpreter, how many KiB it gets.
  if (notify) {
    (*notify)(0, 0);
    if (command.Empty()) (*notify)(1, InteractiveKilobytes(releasedParagraphs));
  }

  // The free list lies in the released memory, which the child may use: it
  // waits in the save area while the child runs with the vectors swapped.
  memory.Copy(listStart, saveArea, freeListBytes);
  DosError lastError = dos_error::kInvalidFormat;
  if (runsWhole) {
    platform.process.SwapVectors();
    lastError = platform.process.RunProgram(program, parameters).code();
    platform.process.SwapVectors();
  }

  // The block grows back to its former size and the free list returns to
  // its place.
  size = formerSize;
  if (!ResizeProgramBlock(memory, size)) return -3;
  memory.Copy(saveArea, listStart, freeListBytes);

  // The caller hears that a command ran or a run failed, then that the run
  // is over.
  if (notify) {
    if (!command.Empty() || lastError != dos_error::kNone) (*notify)(2, 0);
    (*notify)(3, 0);
  }
  // A heap save block is freed as saveBlock goes out of scope.
  return static_cast<std::int16_t>(lastError);
}

}  // namespace korvan
