// Fuzzes the reading of archives that are not ZIP: the input is an archive
// of any format (tar, compressed or not, cpio, 7z, ISO and the rest), read
// by ReadArchiveListing from memory. Every listing is checked against rules
// that hold for any input: its names and links lie in the arena; a usable
// name is a relative path with no empty, "." or ".." component; a path
// listed twice stands for its last entry alone; a complete listing has no
// fault and no unreadable entry but encrypted ones. Each entry's data streams
// to a sink in archive order, at least its size, and the listing read with
// the sink is the one read without.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "archive/libarchive_source.h"
#include "archive/memory_bytes.h"
#include "fuzz_support.h"

namespace {

using namespace korvan;
using fuzz::PlainPath;
using fuzz::Require;

void CheckListing(const ArchiveListing& listing) {
  std::map<std::string_view, std::size_t> last;
  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    const ListedEntry& e = listing.entries[i];
    Require(e.nameAt + e.nameLength <= listing.names.size(), "a name lies in the arena");
    Require(e.linkAt + e.linkLength <= listing.names.size(), "a link lies in the arena");
    const std::string_view name = listing.Name(e);
    if (!e.Has(listed::kUnusableName) && !e.Has(listed::kArchiveDirectory)) {
      Require(PlainPath(name), "a usable name is a plain relative path");
    }
    if (e.Has(listed::kArchiveDirectory)) Require(name.empty(), "the archive's directory has no name");
    if (e.kind == ListedKind::kHardLink && !e.Has(listed::kUnusableName)) {
      Require(PlainPath(listing.Link(e)), "a usable hard link names a plain relative path");
    }
    if (listing.complete) {
      Require(!e.Has(listed::kUnreadable) || e.Has(listed::kEncrypted),
              "a complete listing has no unreadable entry but encrypted ones");
    }
    last[name] = i;
  }
  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    const ListedEntry& e = listing.entries[i];
    Require(e.Has(listed::kSuperseded) == (last[listing.Name(e)] != i), "a path stands for its last entry alone");
  }
  if (listing.complete) Require(listing.fault.empty(), "a complete listing has no fault");
  if (!listing.complete) Require(!listing.fault.empty(), "an incomplete listing says why");
}

// Counts each entry's bytes as the listing streams them.
struct Count final : EntryDataSink {
  std::size_t expected = 0;
  std::uint64_t bytes = 0;
  ListedEntry entry;
  bool Begin(std::size_t index, const ListedEntry& e, std::string_view) override {
    Require(index == expected, "entries stream in archive order");
    ++expected;
    bytes = 0;
    entry = e;
    return true;
  }
  bool Data(const void*, std::size_t count) override {
    bytes += count;
    return true;
  }
  void End(std::size_t, bool whole) override {
    if (whole && entry.kind == ListedKind::kRegular && !entry.Has(listed::kEncrypted)) {
      Require(bytes >= entry.size, "a regular entry streams at least its size");
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  MemoryByteSource source(bytes);
  Count count;
  const ArchiveListing listing = ReadArchiveListing(source, &count);
  CheckListing(listing);
  if (listing.complete) Require(count.expected == listing.entries.size(), "every entry of a complete listing streams");
  // Without a sink, the same listing.
  MemoryByteSource again(bytes);
  const ArchiveListing plain = ReadArchiveListing(again);
  Require(plain.complete == listing.complete && plain.entries.size() == listing.entries.size() &&
              plain.names == listing.names,
          "a sink changes nothing of the listing");
  return 0;
}
