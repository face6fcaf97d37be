// The archives that are not ZIP, read through libarchive from a byte source:
// what each real writer's archive lists, when a listing is complete, the tar
// conventions of names, and the entries' data streamed a second time.
#include "archive/libarchive_source.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "archive/memory_bytes.h"

namespace korvan {
namespace {

// Empty and "." parts are dropped, so "./a/./b/." becomes "a/b". A leading slash or a part that is
// exactly ".." makes the whole name unusable: "a/../b" is refused, not resolved to "b". Two dots
// inside a longer part are ordinary characters, as in "..a/b..". A path of dots and slashes such
// as "./" is usable and empty, and stands for the archive's own directory.
TEST(NormaliseArchivePath, FollowsTheTarConventions) {
  struct Case {
    const char* raw;
    bool usable;
    const char* path;
  } cases[] = {
      {"a", true, "a"},
      {"./a", true, "a"},
      {"a/", true, "a"},
      {"a//b///c", true, "a/b/c"},
      {"./a/./b/.", true, "a/b"},
      {".", true, ""},
      {"./", true, ""},
      {"..", false, ""},
      {"../x", false, ""},
      {"a/../b", false, ""},
      {"a/..", false, ""},
      {"/etc/x", false, ""},
      {"//x", false, ""},
      {"..a/b..", true, "..a/b.."},
      {"a b/\xC3\xA9 x", true, "a b/\xC3\xA9 x"},
  };
  for (const Case& c : cases) {
    // Starting from other text shows that the result replaces what was in path. For "." the
    // function has to clear it, not merely add nothing.
    std::string path = "junk";
    EXPECT_EQ(NormaliseArchivePath(c.raw, path), c.usable) << c.raw;
    // For a refused name only the return value is tested. What path holds then is left open, so a
    // caller must not use it.
    if (c.usable) {
      EXPECT_EQ(path, c.path) << c.raw;
    }
  }
}

#if KORVAN_HAVE_LIBARCHIVE

// Binary mode keeps the archive's bytes as they are. A file that cannot be opened gives an empty
// string, and the tests then stop where they require a complete listing.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A directory of its own for each test, with a tree to archive in src/:
// nested directories, a UTF-8 name with a space, an empty directory, a
// symbolic link and a hard link, all with a time of a quarter past a second.
class Workspace {
 public:
  // mkdtemp writes the unique name over the six X's, so it needs an array of its own and not a
  // string literal. dir_ must be set before Run, which changes into it. The touch comes last
  // because making a file in a directory gives that directory a new time, and its -h sets the time
  // of the symbolic link itself, not of its target.
  Workspace() {
    char name[] = "/tmp/korvan-libarchive-XXXXXX";
    dir_ = mkdtemp(name);
    Run("mkdir -p 'src/dir one/sub' src/empty && printf 'top\\n' > src/top.txt && "
        "printf 'deep data\\n' > 'src/dir one/sub/\xC3\xA9 x.txt' && ln -s top.txt src/link && "
        "ln src/top.txt src/hard && find src -exec touch -h -d @1700000000.25 {} +");
  }
  // The form with an error code does not throw when something cannot be removed; an exception
  // leaving a destructor would end the whole test program.
  ~Workspace() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  // A copy would hold the same directory name, and the first of the two to go would delete the
  // tree under the other.
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  // Runs a shell command in the directory; true when it succeeded.
  bool Run(const std::string& command) const {
    // The real writers, through the shell, as a user runs them.
    const std::string line = "cd '" + dir_ + "' && (" + command + ") >/dev/null 2>&1";
    // The brackets put the whole command behind the cd and under the redirection. Zero means that
    // the last command reached has succeeded, so a writer that is not installed gives false. Its
    // messages are thrown away, which is why a caller prints the command on failure.
    return std::system(line.c_str()) == 0;  // NOLINT(cert-env33-c): a test's own commands
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string Read(const std::string& name) const { return ReadFile(Path(name)); }

 private:
  std::string dir_;
};

// The source is gone when this returns, and often the bytes too, as in List(w.Read("a")). The
// listing therefore has to own its names and link targets.
ArchiveListing List(const std::string& bytes) {
  MemoryByteSource source(bytes);
  return ReadArchiveListing(source);
}

// The last entry of this path.
const ListedEntry* Find(const ArchiveListing& listing, std::string_view path) {
  // The loop does not stop at the first match, so a later entry of the same path replaces an
  // earlier one. The result is null when there is none, and points into the listing, which must
  // outlive it.
  const ListedEntry* found = nullptr;
  for (const ListedEntry& e : listing.entries) {
    if (listing.Name(e) == path) found = &e;
  }
  return found;
}

// Says what a format can hold, so that one test body fits all of them. The three flags stand at
// the end of each row in this order: links, hard links, fractions.
struct Writer {
  const char* name;
  const char* command;  // writes the archive "a" of src/
  bool keepsLinks;      // symbolic links are stored as links
  bool keepsHardLinks;  // the hard link is stored as a link
  bool keepsFractions;  // the times keep their fraction of a second
};

// GoogleTest prints the parameter of a failed test with this; without it the message would show
// the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const Writer& w) { return out << w.name; }

class ArchiveWriters : public ::testing::TestWithParam<Writer> {};

// The tree is the same for each writer, so the expected values are fixed and only the flags of the
// row vary. Completeness is required first, since an entry may be absent from a listing that broke
// off.
TEST_P(ArchiveWriters, ListEveryEntryOfTheTreeInFull) {
  Workspace w;
  ASSERT_TRUE(w.Run(GetParam().command)) << GetParam().command;
  const ArchiveListing listing = List(w.Read("a"));
  ASSERT_TRUE(listing.complete) << listing.fault;
  EXPECT_FALSE(listing.zip);
  EXPECT_NE(listing.format, 0);

  const ListedEntry* top = Find(listing, "top.txt");
  ASSERT_NE(top, nullptr);
  EXPECT_TRUE(top->Usable());
  EXPECT_EQ(top->modifiedSeconds, 1700000000);
  EXPECT_TRUE(top->Has(listed::kHasTime));
  if (GetParam().keepsFractions) {
    EXPECT_TRUE(top->Has(listed::kHasNanoseconds));
    // The time was set to .25 seconds, so 250000000 nanoseconds are expected. The leeway of 1000
    // lets a format round a little, while a fraction that was dropped, and so reads as 0, still
    // fails.
    EXPECT_NEAR(top->modifiedNanoseconds, 250000000, 1000);
  }

  const ListedEntry* deep = Find(listing, "dir one/sub/\xC3\xA9 x.txt");
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(deep->kind, ListedKind::kRegular);
  // "deep data" has nine characters, and the line end makes ten.
  EXPECT_EQ(deep->size, 10u);
  EXPECT_TRUE(deep->Usable());

  // Nothing lies below this directory, so it can be listed only from an entry of its own, not from
  // the path of some file.
  const ListedEntry* empty = Find(listing, "empty");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->kind, ListedKind::kDirectory);

  if (GetParam().keepsLinks) {
    const ListedEntry* link = Find(listing, "link");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->kind, ListedKind::kSymbolicLink);
    EXPECT_EQ(listing.Link(*link), "top.txt");
  }
  const ListedEntry* hard = Find(listing, "hard");
  ASSERT_NE(hard, nullptr);
  if (GetParam().keepsHardLinks) {
    // One of the pair links to the other (cpio may put the data on either).
    const ListedEntry* linked = hard->kind == ListedKind::kHardLink ? hard : top;
    ASSERT_EQ(linked->kind, ListedKind::kHardLink);
    // The target has the same form as the entries' names, without a leading "./", so it can be
    // looked up with Find.
    EXPECT_EQ(listing.Link(*linked), linked == hard ? "top.txt" : "hard");
  } else {
    // A format without hard links stores the second name as a file in its own right, with the 4
    // bytes of "top" and its line end.
    EXPECT_EQ(hard->kind, ListedKind::kRegular);
    EXPECT_EQ(hard->size, 4u);
  }
  // Not every path was looked up above, so this checks the flags of all entries. An entry for the
  // top directory need not exist, but where there is one its name must have come out empty.
  for (const ListedEntry& e : listing.entries) {
    EXPECT_FALSE(e.Has(listed::kUnreadable) || e.Has(listed::kEncrypted)) << listing.Name(e);
    EXPECT_FALSE(e.Has(listed::kUnusableName)) << listing.Name(e);
    if (e.Has(listed::kArchiveDirectory)) {
      EXPECT_EQ(listing.Name(e), "");
    }
  }
}

// The %s takes the name of a tarfile constant. With arcname='.' the names begin at src/ itself, as
// they do for tar with "-C src .".
constexpr const char* kPython =
    "python3 -c \"import tarfile; t = tarfile.open('a', 'w', format=tarfile.%s); "
    "t.add('src', arcname='.'); t.close()\"";

std::string PythonTar(const char* format) {
  char command[512];
  std::snprintf(command, sizeof command, kPython, format);
  return command;
}
// Writer keeps a bare pointer to its command, so the composed text needs an owner that lives until
// the tests have run. A temporary string in the list below would leave the pointer dangling.
const std::string kPythonUstar = PythonTar("USTAR_FORMAT");
const std::string kPythonPax = PythonTar("PAX_FORMAT");

// Each row becomes a test of its own, named by the function at the end, so the names must be
// unique and made of letters, digits and underscores. The 7z command writes a.7z and then renames
// it, because the test reads "a".
INSTANTIATE_TEST_SUITE_P(
    Formats, ArchiveWriters,
    ::testing::Values(Writer{"gnu_tar", "tar --format=gnu -cf a -C src .", true, true, false},
                      Writer{"gnu_tar_gzip", "tar --format=gnu -czf a -C src .", true, true, false},
                      Writer{"gnu_tar_bzip2", "tar --format=gnu -cjf a -C src .", true, true, false},
                      Writer{"gnu_tar_xz", "tar --format=gnu -cJf a -C src .", true, true, false},
                      Writer{"gnu_tar_lzma", "tar --format=gnu --lzma -cf a -C src .", true, true, false},
                      Writer{"gnu_tar_zstd", "tar --format=gnu --zstd -cf a -C src .", true, true, false},
                      Writer{"gnu_tar_lz4", "tar --format=gnu -I lz4 -cf a -C src .", true, true, false},
                      Writer{"gnu_tar_compress", "tar --format=gnu -Z -cf a -C src .", true, true, false},
                      Writer{"gnu_tar_v7", "tar --format=v7 -cf a -C src .", true, true, false},
                      Writer{"gnu_tar_ustar", "tar --format=ustar -cf a -C src .", true, true, false},
                      Writer{"gnu_tar_pax_gzip", "tar --format=pax -czf a -C src .", true, true, true},
                      Writer{"gnu_tar_pax_xz", "tar --format=pax -cJf a -C src .", true, true, true},
                      Writer{"bsdtar_pax", "bsdtar -cf a --format pax -C src .", true, true, true},
                      Writer{"bsdtar_ustar_zstd", "bsdtar -cf a --format ustar --zstd -C src .", true, true, false},
                      Writer{"bsdtar_7z", "bsdtar -cf a --format 7zip -C src .", true, false, true},
                      Writer{"bsdtar_cpio_odc", "bsdtar -cf a --format odc -C src .", true, true, false},
                      Writer{"bsdtar_cpio_newc", "bsdtar -cf a --format newc -C src .", true, true, false},
                      Writer{"bsdtar_iso9660", "bsdtar -cf a --format iso9660 -C src .", true, true, false},
                      Writer{"cpio_newc", "cd src && find . | cpio -o -H newc > ../a", true, true, false},
                      Writer{"cpio_odc", "cd src && find . | cpio -o -H odc > ../a", true, true, false},
                      Writer{"seven_zip", "cd src && 7z a -snl -snh ../a.7z . && mv ../a.7z ../a", true, false, true},
                      Writer{"xorriso_rock_ridge_joliet", "xorriso -as mkisofs -R -J -o a src", true, true, false},
                      Writer{"python_ustar", kPythonUstar.c_str(), true, true, false},
                      Writer{"python_pax", kPythonPax.c_str(), true, true, true}),
    [](const ::testing::TestParamInfo<Writer>& info) { return std::string(info.param.name); });

// An ar archive holds plain members and no directories, so nothing but the file itself is looked
// for.
TEST(ReadArchiveListing, AnArchiveOfFilesAloneIsReadInFull) {
  Workspace w;
  ASSERT_TRUE(w.Run("cd src && ar rc ../a top.txt"));
  const ArchiveListing listing = List(w.Read("a"));
  ASSERT_TRUE(listing.complete) << listing.fault;
  const ListedEntry* top = Find(listing, "top.txt");
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->size, 4u);
}

// Damage that loses an entry, or its data, leaves the listing incomplete.
struct Damage {
  const char* name;
  const char* command;  // writes "a" of src/
  // Cuts the archive to this fraction of its size (when above 0), or flips
  // the byte at this offset from its end (when below 0).
  double cut;
  // Counted back from the size, so 1 would be the last byte; 0 flips nothing.
  long flipFromEnd;
  // Here 0 would be a real position, the first byte, so -1 stands for no flip.
  long flipAt;  // from the start, when not -1
};

std::ostream& operator<<(std::ostream& out, const Damage& d) { return out << d.name; }

class DamagedArchives : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedArchives, AreNotReadInFull) {
  Workspace w;
  // Random bytes do not shrink, so even a compressed archive stays near 200000 bytes and a cut at
  // half its size falls inside the data. The file zz-last gives the tar with the bad header an
  // entry behind the noise.
  ASSERT_TRUE(w.Run("head -c 200000 /dev/urandom > src/noise && touch src/zz-last"));
  ASSERT_TRUE(w.Run(GetParam().command));
  std::string bytes = w.Read("a");
  const Damage& d = GetParam();
  // Without this, a writer whose archive never reads in full would pass the test below with no
  // damage done.
  ASSERT_TRUE(List(bytes).complete) << "undamaged, it reads in full";
  if (d.cut > 0) bytes.resize(static_cast<std::size_t>(bytes.size() * d.cut));
  // The XOR flips four bits, so the byte differs whatever it was. A gzip file ends in a CRC of
  // four bytes and a length of four; the sixth byte from the end lies in the CRC.
  if (d.flipFromEnd > 0) bytes[bytes.size() - static_cast<std::size_t>(d.flipFromEnd)] ^= 0x55;
  // Offset 200714 is in the second header of its tar: 512 bytes of header, then 200000 of noise
  // padded to 391 blocks, or 200192, put that header at 200704. The flip hits byte 10 of it, in
  // the name field behind "zz-last", and its checksum no longer fits.
  if (d.flipAt >= 0) bytes[static_cast<std::size_t>(d.flipAt)] ^= 0x55;
  const ArchiveListing listing = List(bytes);
  EXPECT_FALSE(listing.complete);
  EXPECT_FALSE(listing.fault.empty());
}

// The rows cover archives that end too early and archives of full length with one wrong byte. With
// -mx0 the 7z data is stored unpacked, so a flip at 1000 changes a byte of the contents and breaks
// no compressed stream; the CRC is what gives it away.
INSTANTIATE_TEST_SUITE_P(
    Faults, DamagedArchives,
    ::testing::Values(
        Damage{"truncated_tar_gz", "tar -czf a -C src .", 0.6, 0, -1},
        Damage{"truncated_tar", "tar -cf a -C src .", 0.6, 0, -1},
        Damage{"truncated_tar_xz", "tar -cJf a -C src .", 0.6, 0, -1},
        Damage{"gzip_trailer_crc", "tar -czf a -C src .", 0, 6, -1},
        Damage{"bad_header_checksum", "tar --format=gnu -cf a -C src noise zz-last top.txt", 0, 0, 200714},
        Damage{"seven_zip_crc_error", "cd src && 7z a -mx0 ../a.7z noise top.txt && mv ../a.7z ../a", 0, 0, 1000},
        Damage{"truncated_seven_zip", "cd src && 7z a ../a.7z noise top.txt && mv ../a.7z ../a", 0.5, 0, -1},
        Damage{"truncated_cpio", "cd src && find . | cpio -o -H newc > ../a", 0.5, 0, -1}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

TEST(ReadArchiveListing, HostileNamesAreUnusableAndRepeatedPathsStandForTheLast) {
  Workspace w;
  // The tar is built through TarInfo because tarfile stores such names as given, where a
  // command-line writer may alter them. The script's line ends are real ones inside the shell's
  // double quotes, as the def needs its indented lines.
  ASSERT_TRUE(
      w.Run("python3 -c \"\nimport io, tarfile\nt = tarfile.open('a', 'w', format=tarfile.GNU_FORMAT)\n"
            "def add(name, data=b'', kind=tarfile.REGTYPE, link=''):\n"
            "  i = tarfile.TarInfo(name); i.type = kind; i.linkname = link; i.size = len(data); i.mtime = 1700000000\n"
            "  t.addfile(i, io.BytesIO(data))\n"
            "add('../x', b'up'); add('/etc/x', b'abs'); add('a//b/./c', b'c'); add('./d', b'd')\n"
            "add('r', b'first'); add('r', b'second!')\n"
            "add('l', kind=tarfile.SYMTYPE, link='/etc'); add('l/passwd', b'root')\n"
            "add('h', kind=tarfile.LNKTYPE, link='../outside'); add('dev', kind=tarfile.CHRTYPE)\n"
            "add('fifo', kind=tarfile.FIFOTYPE); add('.', kind=tarfile.DIRTYPE)\n"
            "t.close()\n\""));
  const ArchiveListing listing = List(w.Read("a"));
  ASSERT_TRUE(listing.complete) << listing.fault;
  std::map<std::string, int> unusable;
  for (const ListedEntry& e : listing.entries) {
    if (e.Has(listed::kUnusableName)) ++unusable[std::string(listing.Name(e))];
  }
  // The entry l/passwd has a harmless name, but l before it is a link to /etc, so the path would
  // lead out of the directory. For h it is the target of the hard link that leads out. The link l
  // is not counted, although its target is absolute.
  EXPECT_EQ(unusable.size(), 4u);  // ../x, /etc/x, l/passwd, h
  EXPECT_EQ(unusable.count("l/passwd"), 1u);
  EXPECT_EQ(unusable.count("h"), 1u);
  const ListedEntry* c = Find(listing, "a/b/c");
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->Usable());
  ASSERT_NE(Find(listing, "d"), nullptr);
  int repeated = 0;
  for (const ListedEntry& e : listing.entries) {
    if (listing.Name(e) != "r") continue;
    ++repeated;
    // "first" has 5 bytes and "second!" has 7, so the size tells the two apart. The comparison
    // works both ways: the 5-byte entry must carry the flag and the 7-byte one must not.
    EXPECT_EQ(e.Has(listed::kSuperseded), e.size == 5) << "only the first is superseded";
  }
  EXPECT_EQ(repeated, 2);
  EXPECT_EQ(Find(listing, "dev")->kind, ListedKind::kDevice);
  EXPECT_EQ(Find(listing, "fifo")->kind, ListedKind::kFifo);
  // The entry "." comes out with an empty path. It cannot be used as a file, yet it does not carry
  // kUnusableName, or the map above would hold five names.
  const ListedEntry* self = Find(listing, "");
  ASSERT_NE(self, nullptr);
  EXPECT_TRUE(self->Has(listed::kArchiveDirectory));
  EXPECT_FALSE(self->Usable());
}

// A ZIP archive is recognised and left alone: zip is set, but the listing is incomplete and has no
// entries. A caller has to look at zip before it takes an incomplete listing for a damaged
// archive.
TEST(ReadArchiveListing, WhatIsNoArchiveOfItsOwnIsNotListed) {
  EXPECT_FALSE(List("just some text, no archive\n").complete);
  EXPECT_FALSE(List("").complete);
  Workspace w;
  ASSERT_TRUE(w.Run("cd src && zip -q ../a.zip top.txt"));
  const ArchiveListing zip = List(w.Read("a.zip"));
  EXPECT_TRUE(zip.zip);
  EXPECT_FALSE(zip.complete);
  EXPECT_TRUE(zip.entries.empty());
}

// Size succeeds, so the failure comes from the first read and not from an earlier check.
// readFailed keeps such a source apart from one whose bytes can be read but are damaged.
TEST(ReadArchiveListing, ASourceThatFailsToReadSaysSo) {
  struct Failing final : ByteSource {
    bool Size(std::uint64_t& size) override {
      size = 100000;
      return true;
    }
    bool ReadAt(std::uint64_t, void*, std::size_t, std::size_t& got) override {
      got = 0;
      return false;
    }
  } failing;
  const ArchiveListing listing = ReadArchiveListing(failing);
  EXPECT_FALSE(listing.complete);
  EXPECT_TRUE(listing.readFailed);
}

// Collects each entry's data; refuses the data of one entry after its
// first block.
struct Collect final : EntryDataSink {
  std::map<std::string, std::string> data;
  std::map<std::string, bool> whole;
  std::string refuse;
  // Data and End are not told the path, so Begin leaves it here for them. This works because one
  // entry is finished before the next begins.
  std::string current;
  bool Begin(std::size_t, const ListedEntry& e, std::string_view path) override {
    if (e.kind != ListedKind::kRegular) return false;
    current = std::string(path);
    // Makes an empty record at once, so that a file without any data still appears in the map.
    data[current];
    return true;
  }
  bool Data(const void* bytes, std::size_t count) override {
    data[current].append(static_cast<const char*>(bytes), count);
    // The block is stored before the answer is given, so a refused entry keeps its first block and
    // nothing after it.
    return current != refuse;
  }
  void End(std::size_t, bool complete) override { whole[current] = complete; }
};

// Refusing the noise must not count as damage: its own End reports false, while the listing stays
// complete and the other files arrive whole. The 300000 random bytes are there to need more than
// one block, so that fewer have been collected when the sink refuses.
TEST(ReadArchiveListing, StreamsEachEntrysBytesInArchiveOrderAsItReads) {
  for (const char* writer : {"tar -czf a -C src .", "tar -cf a -C src .", "bsdtar -cf a --format 7zip -C src ."}) {
    Workspace w;
    ASSERT_TRUE(w.Run(std::string("head -c 300000 /dev/urandom > src/noise && ") + writer));
    const std::string bytes = w.Read("a");
    Collect sink;
    sink.refuse = "noise";
    MemoryByteSource source(bytes);
    const ArchiveListing listing = ReadArchiveListing(source, &sink);
    ASSERT_TRUE(listing.complete) << listing.fault;
    EXPECT_EQ(sink.data["top.txt"], "top\n") << writer;
    EXPECT_TRUE(sink.whole["top.txt"]) << writer;
    EXPECT_EQ(sink.data["dir one/sub/\xC3\xA9 x.txt"], "deep data\n") << writer;
    EXPECT_FALSE(sink.whole["noise"]) << writer;
    EXPECT_LT(sink.data["noise"].size(), 300000u) << writer;
    // The data refused is still read to its end, and the listing is the
    // same as without a sink.
    MemoryByteSource again(bytes);
    const ArchiveListing plain = ReadArchiveListing(again);
    EXPECT_EQ(plain.entries.size(), listing.entries.size()) << writer;
    EXPECT_EQ(plain.names, listing.names) << writer;
  }
}

// The CRC stands behind all the compressed data, so the sink may already have received every entry
// when the damage shows. What it collected can be relied on only once the listing is known to be
// complete.
TEST(ReadArchiveListing, ADamagedStreamIsIncompleteWithASinkToo) {
  Workspace w;
  ASSERT_TRUE(w.Run("head -c 300000 /dev/urandom > src/noise && tar -czf a -C src ."));
  std::string bytes = w.Read("a");
  bytes[bytes.size() - 6] ^= 0x55;  // the gzip trailer's CRC
  Collect sink;
  MemoryByteSource source(bytes);
  EXPECT_FALSE(ReadArchiveListing(source, &sink).complete);
}

#else  // a build without libarchive

// The function still exists in such a build and answers for any bytes. unavailable tells a caller
// that the format could not be tried, as opposed to an archive that was read and found damaged.
TEST(ReadArchiveListing, SaysThatThisBuildReadsZipOnly) {
  MemoryByteSource source("whatever");
  const ArchiveListing listing = ReadArchiveListing(source);
  EXPECT_FALSE(ArchiveFormatsAvailable());
  EXPECT_TRUE(listing.unavailable);
  EXPECT_FALSE(listing.complete);
}

#endif

}  // namespace
}  // namespace korvan
