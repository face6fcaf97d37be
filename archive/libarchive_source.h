// The archives that are not ZIP (tar, v7 to pax, with gzip, bzip2, xz,
// lzma, lzip, zstd, lz4 or compress; 7z, cpio, ISO 9660 with Rock Ridge and
// Joliet, ar, cab, lha, rar, rar5, warc), read with libarchive, which tells
// the format from the bytes. The bytes come from a ByteSource, so that the
// host alone opens the file; libarchive never sees a file name. A gzip
// stream is decoded here with zlib, which checks each member's CRC and
// length (libarchive's own reader does not).
//
// A listing is complete only when libarchive reached the end of the archive
// with no error and no warning: a truncated stream, a damaged header (which
// libarchive would skip, losing an entry) or a CRC error in an entry's data
// all leave it incomplete. Every entry's data is read to the end for that,
// but where the format keeps no check value and no filter is in between
// (a plain tar or cpio), where it is skipped.
//
// Names follow the tar conventions: a leading "./" and every "." component
// are dropped, repeated "/" are one, a closing "/" is dropped; the entry that
// names nothing else ("." or "./") is the archive's directory itself. A path
// with a ".." component, or an absolute one, is unusable, and so is a path
// that runs through an earlier symbolic link entry. A path listed more than
// once stands for its last occurrence: the earlier ones are superseded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/byte_source.h"

namespace korvan {

// False in a build without libarchive (the Windows host): there only ZIP
// archives are read, and ReadArchiveListing says so in its fault.
bool ArchiveFormatsAvailable();

enum class ListedKind : std::uint8_t {
  kRegular,
  kDirectory,
  kSymbolicLink,  // the link's target bytes are the entry's link
  kHardLink,      // the link is the normalised path of the entry it is linked to
  kDevice,        // a character or block device
  kFifo,
  kSocket,
  kOther,
};

namespace listed {
constexpr std::uint8_t kHasTime = 1u << 0;           // a modification time is stored
constexpr std::uint8_t kHasNanoseconds = 1u << 1;    // and a fraction of a second with it
constexpr std::uint8_t kEncrypted = 1u << 2;         // its data (or metadata) is encrypted
constexpr std::uint8_t kUnreadable = 1u << 3;        // libarchive could not read it in full
constexpr std::uint8_t kUnusableName = 1u << 4;      // absolute, with "..", through a link, or empty
constexpr std::uint8_t kSuperseded = 1u << 5;        // a later entry has the same path
constexpr std::uint8_t kArchiveDirectory = 1u << 6;  // "." itself: never removed
}  // namespace listed

// One entry, its name and link in the listing's arena.
struct ListedEntry {
  std::uint64_t size = 0;  // of its data; for a hard link, the data it carries (cpio's last link)
  std::int64_t modifiedSeconds = 0;
  std::uint64_t nameAt = 0;
  std::uint64_t linkAt = 0;
  std::uint32_t nameLength = 0;
  std::uint32_t linkLength = 0;
  std::uint32_t modifiedNanoseconds = 0;
  ListedKind kind = ListedKind::kRegular;
  std::uint8_t flags = 0;

  bool Has(std::uint8_t flag) const { return (flags & flag) != 0; }
  // An entry that may stand for a file on disk: named usably, not
  // superseded, not the archive's directory.
  bool Usable() const {
    return !Has(listed::kUnusableName) && !Has(listed::kSuperseded) && !Has(listed::kArchiveDirectory);
  }
};
static_assert(sizeof(ListedEntry) <= 48, "a million entries must fit well within 64 bytes each beyond their names");

struct ArchiveListing {
  std::vector<ListedEntry> entries;  // in archive order; when incomplete, those read before the fault
  std::vector<char> names;           // the arena of every name and link
  bool complete = false;
  bool readFailed = false;   // the source refused a read
  bool unavailable = false;  // this build reads no format but ZIP
  bool zip = false;          // libarchive read it as ZIP: it is for the ZIP reader
  bool compressed = false;   // a compressed stream, of whatever archive (or none) is in it
  int format = 0;            // libarchive's format code, 0 when none was recognised
  std::string formatName;    // libarchive's name of it
  std::string fault;         // why the listing is incomplete

  std::string_view Name(const ListedEntry& e) const { return {names.data() + e.nameAt, e.nameLength}; }
  std::string_view Link(const ListedEntry& e) const { return {names.data() + e.linkAt, e.linkLength}; }
};

// Takes the entries' data as the listing reads it, in archive order. For
// each entry (its path normalised, its flags those known so far: not yet
// whether a later entry supersedes it) Begin tells whether its data is
// wanted; Data takes it a block at a time, a sparse entry's holes as zeros,
// and returning false refuses the rest; End tells whether every byte came,
// read without error. What a sink learns counts only when the listing turns
// out complete.
class EntryDataSink {
 public:
  virtual bool Begin(std::size_t index, const ListedEntry& entry, std::string_view path) = 0;
  virtual bool Data(const void* bytes, std::size_t count) = 0;
  virtual void End(std::size_t index, bool whole) = 0;

 protected:
  ~EntryDataSink() = default;
};

// Reads every entry of the archive, each entry's data to the sink when one
// is given and wants it.
ArchiveListing ReadArchiveListing(ByteSource& source, EntryDataSink* sink = nullptr);

// The name libarchive gives the format of the archive whose bytes these are
// ("GNU tar format", "7-Zip"), when it recognises one other than ZIP and
// reads its first entry's header: empty for a ZIP archive, an empty file,
// bytes of no format it reads or a damaged header, and in a build without
// libarchive. Only the start of the archive is read (for some formats, its
// directory).
std::string OtherArchiveFormat(ByteSource& source);

// The path an entry's name stands for, by the tar conventions above: empty
// for the archive's directory itself. False for a name that is absolute or
// has a ".." component.
bool NormaliseArchivePath(std::string_view raw, std::string& path);

}  // namespace korvan
