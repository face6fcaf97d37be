// The entries of the archive being processed, as the matching needs them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>

#include "platform/file_identity.h"
#include "text/fixed_text.h"

namespace korvan {

// The name of the file that an entry holds: what stands after the last "/"
// of the entry's name. Only "/" separates directories there; a "\" stays
// part of the name.
constexpr std::string_view EntryBaseName(std::string_view entryName) {
  if (std::size_t slash = entryName.rfind('/'); slash != std::string_view::npos) entryName.remove_prefix(slash + 1);
  return entryName;
}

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
  // The entry's own local record (header, name, CRC, sizes) does not agree
  // with its central header, or is not there: its file is never deleted.
  bool localRecordFailed = false;
  // For a marked entry: the file that was compared with it, as that look
  // saw it. The archiver checks it once more before the entry goes.
  FileIdentity file;
  // The name held a "/": a path below the archive's directory, of which
  // name keeps the last component alone.
  bool inDirectory = false;
};

// The table's slots, a fixed array allocated once with the table. Slots 0 to
// entryCount - 1 (the table's count) are in use.
inline constexpr std::uint16_t kEntryTableSlots = 65535;

// An all-zero ArchiveEntry is an empty one, so the slots come from zeroed
// memory that the host hands over untouched: a page is touched only when an
// archive's entries reach it, not at the start of every run.
static_assert(std::is_trivially_copyable_v<ArchiveEntry> && std::is_trivially_destructible_v<ArchiveEntry>);

class EntrySlots {
 public:
  EntrySlots() : slots_(static_cast<ArchiveEntry*>(std::calloc(kEntryTableSlots, sizeof(ArchiveEntry)))) {
    if (!slots_) throw std::bad_alloc();
  }
  ArchiveEntry& operator[](std::size_t i) { return slots_.get()[i]; }
  const ArchiveEntry& operator[](std::size_t i) const { return slots_.get()[i]; }
  ArchiveEntry* begin() { return slots_.get(); }
  ArchiveEntry* end() { return slots_.get() + kEntryTableSlots; }
  const ArchiveEntry* begin() const { return slots_.get(); }
  const ArchiveEntry* end() const { return slots_.get() + kEntryTableSlots; }
  static constexpr std::size_t size() { return kEntryTableSlots; }

 private:
  struct Free {
    void operator()(ArchiveEntry* p) const { std::free(p); }
  };
  std::unique_ptr<ArchiveEntry[], Free> slots_;
};

struct EntryTable {
  EntrySlots slots;
  std::uint16_t entryCount = 0;  // the slots in use
  // How many of those entries the matching marked for removal from the
  // archive.
  std::uint16_t markedCount = 0;
  // The table is known to hold every entry of the archive: the central walk
  // ended at an end record whose entry count equals the entries read, and
  // the capacity was not reached. Only then may an archive be deleted whole.
  bool complete = false;
  // The archive file as it was when its reading began; identified is false
  // when the host could not tell. Nothing is done to an archive that is no
  // longer that file.
  FileIdentity archive;
  bool archiveIdentified = false;
};

}  // namespace korvan
