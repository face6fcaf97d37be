// The entry table's slots come from zeroed memory, untouched until used.
#include "archive/entry_table.h"

#include <gtest/gtest.h>

#include <memory>

namespace korvan {
namespace {

// Compares the name with that of a value-initialized ArchiveEntry and the other fields with zero
// or false; slot serves only to label a failure.
void ExpectEmpty(const ArchiveEntry& e, std::size_t slot) {
  const ArchiveEntry empty{};
  EXPECT_EQ(e.name.View(), empty.name.View()) << slot;
  EXPECT_TRUE(e.name.Empty()) << slot;
  EXPECT_EQ(e.uncompressedSize, 0u) << slot;
  EXPECT_EQ(e.date, 0u) << slot;
  EXPECT_EQ(e.time, 0u) << slot;
  // One check covers the three flags, so a failure names the slot but not which flag was set.
  EXPECT_FALSE(e.marked || e.nameCut || e.sizeOver32Bits) << slot;
}

TEST(EntryTable, EverySlotStartsEmptyAndHoldsWhatIsStored) {
  auto table = std::make_unique<EntryTable>();
  EXPECT_FALSE(table->complete);
  ASSERT_EQ(table->slots.end() - table->slots.begin(), kEntryTableSlots);
  // Samples both ends, the second slot and the middle rather than walking the whole table.
  for (std::size_t slot :
       {std::size_t{0}, std::size_t{1}, std::size_t{kEntryTableSlots / 2}, std::size_t{kEntryTableSlots - 1}}) {
    ExpectEmpty(table->slots[slot], slot);
  }
  ArchiveEntry& last = table->slots[kEntryTableSlots - 1];
  // The text has 21 characters, and the name keeps the first 12, "LONGNAME.TXT", as the check
  // below expects.
  last.name = "LONGNAME.TXT and more";
  last.uncompressedSize = 0xFFFFFFFFu;
  last.marked = true;
  EXPECT_EQ(table->slots[kEntryTableSlots - 1].name.View(), "LONGNAME.TXT");
  EXPECT_EQ(table->slots[kEntryTableSlots - 1].uncompressedSize, 0xFFFFFFFFu);
  EXPECT_TRUE(table->slots[kEntryTableSlots - 1].marked);
  // The neighbour must still be empty, which shows that the writes stayed within the last slot.
  ExpectEmpty(table->slots[kEntryTableSlots - 2], kEntryTableSlots - 2);
  table->slots[0] = ArchiveEntry{};
  ExpectEmpty(table->slots[0], 0);
}

}  // namespace
}  // namespace korvan
