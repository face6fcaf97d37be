// The entries of the archive being processed, as the matching needs them.
#pragma once

#include <array>
#include <cstdint>

#include "text/fixed_text.h"

namespace korvan {

struct ArchiveEntry {
  NameText name;  // the entry's name after its last "/", cut to 12 characters
  std::uint32_t uncompressedSize = 0;
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  bool marked = false;
  // The name after its last "/" was longer than 12 characters, so name holds
  // only its first 12 and names another file.
  bool nameCut = false;
  // The entry's size is above 32 bits; it can never equal a file's.
  bool sizeOver32Bits = false;
};

// The table's slots, a fixed array that lives in the run state. Slots 0 to
// entryCount - 1 (the run state's count) are in use.
inline constexpr std::uint16_t kEntryTableSlots = 65535;

struct EntryTable {
  std::array<ArchiveEntry, kEntryTableSlots> slots;
  // The table is known to hold every entry of the archive: the central walk
  // ended at an end record whose entry count equals the entries read, and
  // the capacity was not reached. Only then may an archive be deleted whole.
  bool complete = false;
};

}  // namespace korvan
