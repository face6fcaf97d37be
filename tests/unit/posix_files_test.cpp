// The POSIX host's DOS view, on a real temporary directory per test.
#include "platform/posix/posix_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "host_status_matchers.h"
#include "platform/host_files.h"
#include "platform/posix/posix_dos_paths.h"
#include "platform/posix/posix_files_probe.h"
#include "platform/posix/posix_time.h"

namespace korvan {
namespace {

namespace fs = std::filesystem;

constexpr DosDateTime Dos(int year, int month, int day, int hour, int minute, int second) {
  return {static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2)),
          static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day)};
}

std::int64_t Utc(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return static_cast<std::int64_t>(timegm(&t));
}

void UseTimeZone(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

// How a test times the DOS view's listings.
struct ListingTiming {
  bool testClockFromTheStart = false;  // else the host's clock until UseTestClock
  std::int64_t clockLag = 0;
};

std::int64_t HostMonotonicNanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The host path at which a file of that DOS path would be created:
// its directory resolved, its name as an existing one or as given. Fails
// with 5 when the name stands for several host names.
DosError ResolveForCreate(DosPathResolver& paths, std::string_view dosPath, std::string& hostPath) {
  std::string directory, hostName;
  bool exists = false;
  if (DosError e = paths.ResolveCreateTarget(dosPath, directory, hostName, exists)) return e;
  hostPath = JoinHostPath(directory, hostName);
  return dos_error::kNone;
}

class PosixFilesTest : public ::testing::Test {
 protected:
  explicit PosixFilesTest(ListingTiming timing = {})
      : testClock_(timing.testClockFromTheStart), files(OptionsFor(timing)) {}

  PosixDosFiles::Options OptionsFor(const ListingTiming& timing) {
    PosixDosFiles::Options options;
    options.directories.clock = [this] { return testClock_ ? clock_ : HostMonotonicNanoseconds(); };
    options.directories.clockLag = timing.clockLag;
    return options;
  }

  void SetUp() override {
    UseTimeZone("UTC");
    char pattern[] = "/tmp/kvXXXXXX";  // short enough to be a DOS name itself
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    previous_ = fs::current_path();
    fs::current_path(root_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::current_path(previous_, ignored);
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto it = fs::recursive_directory_iterator(root_, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
      if (!it->is_symlink(ignored) && it->is_directory(ignored))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(root_, ignored);
  }

  static void Put(const std::string& host, std::string_view data, mode_t mode = 0644) {
    std::ofstream(host, std::ios::binary) << data;
    ASSERT_EQ(chmod(host.c_str(), mode), 0) << host;
  }
  static std::string Get(const std::string& host) {
    std::ifstream in(host, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void SetTime(const std::string& host, std::int64_t seconds, long nanoseconds = 0) {
    timespec t[2] = {{static_cast<time_t>(seconds), nanoseconds}, {static_cast<time_t>(seconds), nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << host;
  }
  static timespec MTime(const std::string& host) {
    struct stat st {};
    EXPECT_EQ(stat(host.c_str(), &st), 0) << host;
    return ModificationTime(st);
  }
  // Waits until the directory's last change is more than a clock tick past,
  // so that its listing can be kept.
  static void LetDirectorySettle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    struct stat st {};
    stat(".", &st);
    if (ModificationTime(st).tv_nsec == 0 && ChangeTime(st).tv_nsec == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  }

  // A file of size bytes that differ from place to place, and its bytes.
  std::string PutPattern(const std::string& name, std::size_t size, std::size_t step, std::size_t run) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * step + i / run) & 0xFF);
    Put(name, data);
    return data;
  }

  // What a seek to at and a read of count bytes through the handle give.
  std::string ReadAt(FileHandle h, std::uint32_t at, std::size_t count) {
    EXPECT_EQ(files.Seek(h, at), dos_error::kNone);
    std::string out(count, '\0');
    std::size_t got = 0;
    EXPECT_EQ(files.Read(h, out.data(), count, got), dos_error::kNone);
    out.resize(got);
    return out;
  }

  // Every name a search gives, in order.
  std::vector<std::string> Names(std::string_view pattern, std::uint8_t mask = attribute::kAnyEntry) {
    std::vector<std::string> out;
    SearchResult r;
    for (HostStatus e = files.FindFirst(pattern, mask, r); e == dos_error::kNone; e = files.FindNext(r))
      out.push_back(r.name.Str());
    return out;
  }
  SearchResult Found(std::string_view path) {
    SearchResult r;
    EXPECT_EQ(files.FindFirst(path, attribute::kAnyEntry, r), dos_error::kNone) << path;
    return r;
  }
  DosError SearchError(std::string_view path) {
    SearchResult r;
    return files.FindFirst(path, attribute::kAnyEntry, r).code();
  }
  std::string ReadAll(std::string_view path) {
    FileHandle h = kNoFile;
    EXPECT_EQ(files.Open(path, h), dos_error::kNone) << path;
    std::string out;
    char buffer[100];
    std::size_t got = 0;
    while (files.Read(h, buffer, sizeof buffer, got) == dos_error::kNone && got > 0) out.append(buffer, got);
    EXPECT_EQ(files.Close(h), dos_error::kNone);
    return out;
  }

  // The DOS view's listings are timed by a clock the test moves by hand.
  void UseTestClock() { testClock_ = true; }
  void Advance(std::int64_t milliseconds) { clock_ += milliseconds * 1000000; }
  // How many system calls naming the working directory one reading of its
  // listing costs, read again for another program's change: 1 (its
  // opening) where listings are checked by their stamps alone, 3 where they
  // are watched for the host's change reports (the watch taken before the
  // opening, and confirmed after it). The change is left in the directory's
  // reports, unread.
  std::uint64_t ReadingCalls() {
    Put("OTHER.TMP", "made by another program");
    Advance(150);
    const std::uint64_t reads = probe.DirectoryReads();
    const std::uint64_t calls = probe.HostPathCalls();
    EXPECT_EQ(SearchError("NONE.TMP"), dos_error::kFileNotFound);
    EXPECT_EQ(probe.DirectoryReads(), reads + 1);
    fs::remove("OTHER.TMP");
    return probe.HostPathCalls() - calls - 1;  // less the stat of the stamp
  }
  bool Watched() { return ReadingCalls() == 3; }
  // Makes and erases a scratch file in the working directory three times,
  // each change followed by a reading of its listing: from the second such
  // reading on, its listings are watched.
  void BringOnReports() {
    for (int i = 0; i < 3; ++i) {
      FileHandle h = kNoFile;
      ASSERT_EQ(files.Create("SCRATCH.TMP", h), dos_error::kNone);
      ASSERT_EQ(files.Close(h), dos_error::kNone);
      ASSERT_EQ(files.Erase("SCRATCH.TMP"), dos_error::kNone);
      Advance(150);
      ASSERT_EQ(SearchError("SCRATCH.TMP"), dos_error::kFileNotFound);
    }
    ASSERT_TRUE(Watched());
  }
  // Ten files S0.TXT to S9.TXT in Sub and `top` files from F0.TXT in the
  // working directory, settled, with the test's clock; F0 and S0 are found,
  // so that both listings have been read.
  void ListTwoDirectories(int top) {
    fs::create_directory("Sub");
    for (int i = 0; i < 10; ++i) Put("Sub/S" + std::to_string(i) + ".TXT", "s");
    for (int i = 0; i < top; ++i) Put("F" + std::to_string(i) + ".TXT", "f");
    LetDirectorySettle();
    UseTestClock();
    ASSERT_EQ(Found(".\\F0.TXT").name, "F0.TXT");
    ASSERT_EQ(Found("SUB\\S0.TXT").name, "S0.TXT");
  }

  bool testClock_ = false;
  std::int64_t clock_ = 1000000000;
  fs::path root_;
  fs::path previous_;
  PosixDosFiles files;
  PosixFilesProbe probe{files};
  DosPathResolver paths;  // as the archiver resolves its paths
};

// A clock the test moves from the start, 8 ms behind the true time.
class LaggingClockFilesTest : public PosixFilesTest {
 protected:
  LaggingClockFilesTest() : PosixFilesTest({true, 8'000'000}) {}
};

// A clock that may run behind the true time leaves a listing unchecked only
// while the true time since its check may still be within the interval.
TEST_F(LaggingClockFilesTest, AClockThatRunsBehindShortensTheIntervalByItsLag) {
  Put("F0.TXT", "x");
  LetDirectorySettle();
  ASSERT_EQ(Found("F0.TXT").name, "F0.TXT");
  const std::uint64_t calls = probe.HostPathCalls();
  Advance(91);
  EXPECT_EQ(SearchError("N.TXT"), dos_error::kFileNotFound);
  EXPECT_EQ(probe.HostPathCalls(), calls) << "91 ms on a clock 8 ms behind: within the interval";
  Advance(1);
  EXPECT_EQ(SearchError("N.TXT"), dos_error::kFileNotFound);
  EXPECT_EQ(probe.HostPathCalls(), calls + 1) << "92 ms may be 100: the directory's stamp is checked";
}

TEST_F(PosixFilesTest, NamesResolveWithoutRegardToCase) {
  Put("Readme.Txt", "hello");
  fs::create_directory("Sub");
  Put("Sub/File.Dat", "in sub");
  fs::create_directory("Sub/Deeper");
  Put("Sub/Deeper/x.bin", "deep");
  Put("caf\xC3\xA9.txt", "accent");  // "cafe" with an e-acute, which code page 437 holds

  EXPECT_EQ(Found("README.TXT").name, "Readme.Txt");
  EXPECT_EQ(Found(".\\readme.txt").name, "Readme.Txt");
  EXPECT_EQ(ReadAll("rEaDmE.tXt"), "hello");
  EXPECT_EQ(ReadAll("SUB\\FILE.DAT"), "in sub");
  EXPECT_EQ(ReadAll(".\\sub\\deeper\\X.BIN"), "deep");
  EXPECT_EQ(ReadAll("SUB\\DEEPER\\..\\FILE.DAT"), "in sub");
  EXPECT_EQ(ReadAll("sub\\..\\Readme.txt"), "hello");
  EXPECT_EQ(Found("CAF\x90.TXT").name, "caf\x82.txt");  // upper case in code page 437
  EXPECT_EQ(ReadAll("caf\x82.TXT"), "accent");

  const std::string absolute = "\\tmp\\" + root_.filename().string() + "\\SUB\\file.dat";
  EXPECT_EQ(ReadAll(absolute), "in sub");
  std::uint16_t attributes = 0;
  EXPECT_EQ(files.GetAttributes("sub", attributes), dos_error::kNone);
  EXPECT_EQ(attributes, attribute::kDirectory);
}

TEST_F(PosixFilesTest, NamesDifferingOnlyInCaseResolveToNone) {
  Put("a.zip", "lower");
  Put("A.ZIP", "upper");
  Put("B.ZIP", "b");
  fs::create_directory("dir");
  fs::create_directory("DIR");
  Put("dir/IN.TXT", "x");

  EXPECT_EQ(SearchError("A.ZIP"), dos_error::kFileNotFound);
  EXPECT_EQ(SearchError("a.zip"), dos_error::kFileNotFound);
  EXPECT_EQ(Names("*.ZIP"), std::vector<std::string>{"B.ZIP"});
  FileHandle h = kNoFile;
  EXPECT_EQ(files.Open("A.ZIP", h), dos_error::kFileNotFound);
  EXPECT_EQ(files.Erase("A.ZIP"), dos_error::kFileNotFound);
  EXPECT_EQ(files.Create("A.ZIP", h), dos_error::kAccessDenied);
  EXPECT_EQ(SearchError("DIR\\IN.TXT"), dos_error::kPathNotFound);
  std::string host;
  EXPECT_EQ(paths.ResolveExisting("a.zip", host), dos_error::kFileNotFound);
  EXPECT_EQ(ResolveForCreate(paths, "A.zip", host), dos_error::kAccessDenied);
  EXPECT_EQ(Get("a.zip"), "lower");
  EXPECT_EQ(Get("A.ZIP"), "upper");
}

TEST_F(PosixFilesTest, NamesDosCannotHoldAreInvisible) {
  Put("OK.ZIP", "fine");
  Put("LONGFILENAME.ZIP", "13 and more characters");
  Put("\xC5\x82"
      ".ZIP",
      "a character code page 437 lacks");
  Put("\xFF\xFE.ZIP", "not UTF-8");
  for (const char* name :
       {"A:B.ZIP", "A*B.ZIP", "A?B.ZIP", "A\\B.ZIP", "A|B.ZIP", "A\"B.ZIP", "A<B.ZIP", "A>B.ZIP", "A\tB.ZIP"}) {
    Put(name, "forbidden character");
  }
  ASSERT_EQ(mkfifo("P.ZIP", 0644), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "S.ZIP");
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(symlink("nowhere", "D.ZIP"), 0);
  ASSERT_EQ(symlink("LOOP.ZIP", "LOOP.ZIP"), 0);

  EXPECT_EQ(Names("*.*"), std::vector<std::string>{"OK.ZIP"});
  for (const char* name : {"LONGFILENAME.ZIP", "P.ZIP", "S.ZIP", "D.ZIP", "LOOP.ZIP"}) {
    EXPECT_EQ(SearchError(name), dos_error::kFileNotFound) << name;
    FileHandle h = kNoFile;
    EXPECT_EQ(files.Open(name, h), dos_error::kFileNotFound) << name;  // the FIFO must not hang
    EXPECT_EQ(files.Erase(name), dos_error::kFileNotFound) << name;
  }
  // Creating over an invisible entry neither writes through it nor replaces it.
  FileHandle h = kNoFile;
  EXPECT_EQ(files.Create("P.ZIP", h), dos_error::kAccessDenied);
  EXPECT_EQ(files.Create("D.ZIP", h), dos_error::kAccessDenied);
  EXPECT_FALSE(fs::exists("nowhere"));
  EXPECT_TRUE(fs::is_fifo("P.ZIP"));
  close(sock);
}

TEST_F(PosixFilesTest, SymbolicLinksAreFollowed) {
  Put("target.bin", "12345");
  SetTime("target.bin", Utc(2020, 6, 15, 12, 0, 0));
  ASSERT_EQ(symlink("target.bin", "L.ZIP"), 0);
  fs::create_directory("realdir");
  ASSERT_EQ(symlink("realdir", "LD"), 0);
  Put("realdir/IN.TXT", "inside");

  SearchResult r = Found("L.ZIP");
  EXPECT_EQ(r.size, 5u);
  EXPECT_EQ(r.attribute, attribute::kArchive);
  EXPECT_EQ(r.dateTime, Dos(2020, 6, 15, 12, 0, 0));
  EXPECT_EQ(ReadAll("l.zip"), "12345");
  EXPECT_EQ(Found("LD").attribute, attribute::kDirectory);
  EXPECT_EQ(ReadAll("LD\\IN.TXT"), "inside");
  // Erasing the link takes the link away, not the file it leads to.
  EXPECT_EQ(files.Erase("L.ZIP"), dos_error::kNone);
  EXPECT_FALSE(fs::is_symlink("L.ZIP"));
  EXPECT_EQ(Get("target.bin"), "12345");
  EXPECT_EQ(files.Erase("LD"), dos_error::kAccessDenied);
}

TEST_F(PosixFilesTest, CreatingOverALinkNeverEmptiesTheFileItLeadsTo) {
  fs::create_directory("elsewhere");
  Put("elsewhere/victim.txt", "keep");
  ASSERT_EQ(symlink("elsewhere/victim.txt", "ZIPFILE.RSP"), 0);
  FileHandle h = kNoFile;
  EXPECT_EQ(files.Create("ZipFile.Rsp", h), dos_error::kAccessDenied);
  EXPECT_EQ(h, kNoFile);
  EXPECT_EQ(Get("elsewhere/victim.txt"), "keep");
  EXPECT_TRUE(fs::is_symlink("ZIPFILE.RSP"));
  // A second name of a file elsewhere is no file of this directory alone.
  ASSERT_EQ(unlink("ZIPFILE.RSP"), 0);
  ASSERT_EQ(link("elsewhere/victim.txt", "ZIPFILE.RSP"), 0);
  EXPECT_EQ(files.Create("ZipFile.Rsp", h), dos_error::kAccessDenied);
  EXPECT_EQ(Get("elsewhere/victim.txt"), "keep");
  // A file of its own is emptied and written.
  ASSERT_EQ(unlink("ZIPFILE.RSP"), 0);
  Put("ZIPFILE.RSP", "old list");
  ASSERT_EQ(files.Create("ZipFile.Rsp", h), dos_error::kNone);
  EXPECT_EQ(files.WriteBytes(h, "A.TXT\r\n"), dos_error::kNone);
  EXPECT_EQ(files.Close(h), dos_error::kNone);
  EXPECT_EQ(Get("ZIPFILE.RSP"), "A.TXT\r\n");
}

TEST_F(PosixFilesTest, AttributesFollowTypeOwnerWriteBitAndLeadingDot) {
  struct Case {
    const char* host;
    bool directory;
    mode_t mode;
    std::uint8_t attribute;
  };
  const Case cases[] = {
      {"PLAIN.TXT", false, 0644, 32}, {"RO.TXT", false, 0444, 33},     {".HIDDEN", false, 0644, 34},
      {".HIDRO", false, 0400, 35},    {"OTHERS.TXT", false, 0466, 33}, {"DIR", true, 0755, 16},
      {"RODIR", true, 0555, 17},      {".HIDDIR", true, 0755, 18},
  };
  for (const Case& c : cases) {
    if (c.directory) {
      fs::create_directory(c.host);
      ASSERT_EQ(chmod(c.host, c.mode), 0);
    } else {
      Put(c.host, "x", c.mode);
    }
  }
  for (const Case& c : cases) {
    EXPECT_EQ(Found(c.host).attribute, c.attribute) << c.host;
    std::uint16_t attributes = 0;
    EXPECT_EQ(files.GetAttributes(c.host, attributes), dos_error::kNone);
    EXPECT_EQ(attributes, c.attribute) << c.host;
  }
  // Hidden entries and directories come only when the mask asks for them.
  EXPECT_EQ(Names("*.*", 0), (std::vector<std::string>{"OTHERS.TXT", "PLAIN.TXT", "RO.TXT"}));
  EXPECT_EQ(Names("*.*", attribute::kDirectory).size(), 5u);
}

TEST_F(PosixFilesTest, DirectoryNamedLikeAnArchive) {
  fs::create_directory("X.ZIP");
  fs::create_directory("Y.ZIP");
  ASSERT_EQ(chmod("Y.ZIP", 0555), 0);
  SearchResult r;
  ASSERT_EQ(files.FindFirst("*.ZIP", attribute::kAnyEntry, r), dos_error::kNone);
  EXPECT_EQ(r.name, "X.ZIP");
  EXPECT_EQ(r.attribute, attribute::kDirectory);
  ASSERT_EQ(files.FindNext(r), dos_error::kNone);
  EXPECT_EQ(r.name, "Y.ZIP");
  EXPECT_EQ(r.attribute, attribute::kDirectory | attribute::kReadOnly);
  EXPECT_EQ(files.FindNext(r), dos_error::kNoMoreFiles);
  FileHandle h = kNoFile;
  EXPECT_EQ(files.Open("X.ZIP", h), dos_error::kAccessDenied);
  EXPECT_EQ(files.Open("Y.ZIP", h), dos_error::kAccessDenied);
  EXPECT_EQ(files.Create("X.ZIP", h), dos_error::kAccessDenied);
  EXPECT_EQ(files.Erase("X.ZIP"), dos_error::kAccessDenied);
  EXPECT_TRUE(fs::is_directory("X.ZIP"));
}

TEST_F(PosixFilesTest, ReadOnlyHoldsEvenForRoot) {
  Put("RO.TXT", "keep me", 0444);
  SetTime("RO.TXT", Utc(2001, 2, 3, 4, 5, 6));
  FileHandle h = kNoFile;
  EXPECT_EQ(files.Open("RO.TXT", h), dos_error::kAccessDenied);
  EXPECT_EQ(files.Erase("RO.TXT"), dos_error::kAccessDenied);
  EXPECT_EQ(files.Create("RO.TXT", h), dos_error::kAccessDenied);
  EXPECT_EQ(Get("RO.TXT"), "keep me");

  // A file that became read-only while open keeps its time.
  Put("LATER.TXT", "x");
  SetTime("LATER.TXT", Utc(2001, 2, 3, 4, 5, 6));
  ASSERT_EQ(files.Open("LATER.TXT", h), dos_error::kNone);
  ASSERT_EQ(chmod("LATER.TXT", 0444), 0);
  EXPECT_EQ(files.SetFileTime(h, Dos(2020, 1, 1, 0, 0, 0)), dos_error::kAccessDenied);
  EXPECT_EQ(files.Close(h), dos_error::kNone);
  EXPECT_EQ(MTime("LATER.TXT").tv_sec, Utc(2001, 2, 3, 4, 5, 6));
  EXPECT_EQ(MTime("RO.TXT").tv_sec, Utc(2001, 2, 3, 4, 5, 6));
}

TEST(DosTimesOfHostTime, GivesBothNeighboursOnTheTwoSecondGrid) {
  UseTimeZone("UTC");
  struct Case {
    std::int64_t seconds;
    long nanoseconds;
    DosDateTime down, up;
  };
  const Case cases[] = {
      // On the grid: one time.
      {Utc(2020, 6, 15, 12, 34, 56), 0, Dos(2020, 6, 15, 12, 34, 56), Dos(2020, 6, 15, 12, 34, 56)},
      // An odd second, and a fraction: both neighbours.
      {Utc(2020, 6, 15, 12, 34, 57), 0, Dos(2020, 6, 15, 12, 34, 56), Dos(2020, 6, 15, 12, 34, 58)},
      {Utc(2020, 6, 15, 12, 34, 56), 500000000, Dos(2020, 6, 15, 12, 34, 56), Dos(2020, 6, 15, 12, 34, 58)},
      {Utc(2020, 6, 15, 12, 34, 57), 999999999, Dos(2020, 6, 15, 12, 34, 56), Dos(2020, 6, 15, 12, 34, 58)},
      // Rounding up crosses into the next year.
      {Utc(2020, 12, 31, 23, 59, 59), 0, Dos(2020, 12, 31, 23, 59, 58), Dos(2021, 1, 1, 0, 0, 0)},
      // Clamped to what DOS can hold.
      {Utc(1975, 5, 5, 5, 5, 5), 0, Dos(1980, 1, 1, 0, 0, 0), Dos(1980, 1, 1, 0, 0, 0)},
      {Utc(1979, 12, 31, 23, 59, 59), 0, Dos(1980, 1, 1, 0, 0, 0), Dos(1980, 1, 1, 0, 0, 0)},
      {-1, 0, Dos(1980, 1, 1, 0, 0, 0), Dos(1980, 1, 1, 0, 0, 0)},
      {Utc(1980, 1, 1, 0, 0, 0), 0, Dos(1980, 1, 1, 0, 0, 0), Dos(1980, 1, 1, 0, 0, 0)},
      {Utc(2107, 12, 31, 23, 59, 58), 0, Dos(2107, 12, 31, 23, 59, 58), Dos(2107, 12, 31, 23, 59, 58)},
      {Utc(2107, 12, 31, 23, 59, 59), 0, Dos(2107, 12, 31, 23, 59, 58), Dos(2107, 12, 31, 23, 59, 58)},
      {Utc(2200, 1, 1, 0, 0, 0), 0, Dos(2107, 12, 31, 23, 59, 58), Dos(2107, 12, 31, 23, 59, 58)},
  };
  for (const Case& c : cases) {
    DosTimePair t = DosTimesOfHostTime(c.seconds, c.nanoseconds);
    EXPECT_EQ(t.down, c.down) << c.seconds << "." << c.nanoseconds;
    EXPECT_EQ(t.up, c.up) << c.seconds << "." << c.nanoseconds;
  }
}

// Around a change of summer time the two neighbours of an odd second lie
// on either side of the change.
TEST(DosTimesOfHostTime, FollowsTheChangesOfSummerTime) {
  UseTimeZone("Europe/Berlin");
  struct Case {
    std::int64_t seconds;
    DosDateTime down, up;
  };
  const Case cases[] = {
      // Spring: 02:00 local becomes 03:00.
      {Utc(2021, 3, 28, 0, 59, 58), Dos(2021, 3, 28, 1, 59, 58), Dos(2021, 3, 28, 1, 59, 58)},
      {Utc(2021, 3, 28, 0, 59, 59), Dos(2021, 3, 28, 1, 59, 58), Dos(2021, 3, 28, 3, 0, 0)},
      {Utc(2021, 3, 28, 1, 0, 0), Dos(2021, 3, 28, 3, 0, 0), Dos(2021, 3, 28, 3, 0, 0)},
      {Utc(2021, 3, 28, 1, 0, 1), Dos(2021, 3, 28, 3, 0, 0), Dos(2021, 3, 28, 3, 0, 2)},
      // Autumn: 03:00 local becomes 02:00 again.
      {Utc(2021, 10, 31, 0, 59, 58), Dos(2021, 10, 31, 2, 59, 58), Dos(2021, 10, 31, 2, 59, 58)},
      {Utc(2021, 10, 31, 0, 59, 59), Dos(2021, 10, 31, 2, 59, 58), Dos(2021, 10, 31, 2, 0, 0)},
      {Utc(2021, 10, 31, 1, 0, 0), Dos(2021, 10, 31, 2, 0, 0), Dos(2021, 10, 31, 2, 0, 0)},
      {Utc(2021, 10, 31, 1, 0, 1), Dos(2021, 10, 31, 2, 0, 0), Dos(2021, 10, 31, 2, 0, 2)},
      // Far from a change, in summer and in winter.
      {Utc(2021, 7, 1, 10, 0, 1), Dos(2021, 7, 1, 12, 0, 0), Dos(2021, 7, 1, 12, 0, 2)},
      {Utc(2021, 12, 31, 22, 59, 59), Dos(2021, 12, 31, 23, 59, 58), Dos(2022, 1, 1, 0, 0, 0)},
  };
  // Each case after the others, so that whatever the last one left is
  // tried against the next.
  for (int pass = 0; pass < 2; ++pass) {
    for (const Case& c : cases) {
      const DosTimePair t = DosTimesOfHostTime(c.seconds, 0);
      EXPECT_EQ(t.down, c.down) << c.seconds;
      EXPECT_EQ(t.up, c.up) << c.seconds;
    }
  }
  // The same times in another zone, and back.
  UseTimeZone("UTC");
  EXPECT_EQ(DosTimesOfHostTime(Utc(2021, 3, 28, 1, 0, 0), 0).down, Dos(2021, 3, 28, 1, 0, 0));
  UseTimeZone("Europe/Berlin");
  EXPECT_EQ(DosTimesOfHostTime(Utc(2021, 3, 28, 1, 0, 0), 0).down, Dos(2021, 3, 28, 3, 0, 0));
}

// Every second of the hours around a change, in zones with summer time, odd
// offsets and leap seconds, against the host's own breakdown.
TEST(DosTimesOfHostTime, AgreesWithTheHostEverySecondAroundAChange) {
  // The host's breakdown of a time, rounded down to the grid, with the
  // local second it fell on.
  const auto local = [](std::int64_t seconds, int& second) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm out{};
    localtime_r(&t, &out);
    second = std::min(out.tm_sec, 59);
    return Dos(out.tm_year + 1900, out.tm_mon + 1, out.tm_mday, out.tm_hour, out.tm_min, second / 2 * 2);
  };
  const struct {
    const char* zone;
    std::int64_t around;
  } cases[] = {
      {"Europe/Berlin", Utc(2021, 3, 28, 1, 0, 0)},       {"Europe/Berlin", Utc(2021, 10, 31, 1, 0, 0)},
      {"Asia/Kathmandu", Utc(1985, 12, 31, 18, 30, 0)},    // +5:30 to +5:45
      {"Australia/Lord_Howe", Utc(2021, 4, 3, 15, 0, 0)},  // half an hour back
      {"right/UTC", Utc(2017, 1, 1, 0, 0, 0) + 26},        // a leap second
  };
  for (const auto& c : cases) {
    UseTimeZone(c.zone);
    for (std::int64_t s = c.around - 3600; s <= c.around + 3600; ++s) {
      const DosTimePair t = DosTimesOfHostTime(s, 0);
      int second = 0;
      int ignored = 0;
      const DosDateTime down = local(s, second);
      ASSERT_EQ(t.down, down) << c.zone << " " << s;
      ASSERT_EQ(t.up, second % 2 == 0 ? down : local(s - 1 + 2, ignored)) << c.zone << " " << s;
    }
  }
}

TEST(DosTimesOfHostTime, TellsWhenNeitherNeighbourIsATimeDosCanHold) {
  UseTimeZone("UTC");
  const struct {
    std::int64_t seconds;
    long nanoseconds;
    bool held;
  } cases[] = {
      {Utc(1975, 5, 5, 5, 5, 4), 0, false},
      {-1, 0, false},
      {Utc(1979, 12, 31, 23, 59, 58), 0, false},
      {Utc(1979, 12, 31, 23, 59, 59), 0, true},  // rounded up, it is 1980-01-01 00:00:00
      {Utc(1980, 1, 1, 0, 0, 0), 0, true},
      {Utc(2107, 12, 31, 23, 59, 59), 0, true},  // rounded down, it is on the last point
      {Utc(2108, 1, 1, 0, 0, 0), 0, false},
      {Utc(2200, 1, 1, 0, 0, 0), 0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(DosTimesOfHostTime(c.seconds, c.nanoseconds).held, c.held) << c.seconds;
}

TEST(DosTimesOfHostTime, UsesLocalTime) {
  UseTimeZone("EST5");  // five hours behind UTC, no summer time
  DosTimePair t = DosTimesOfHostTime(Utc(2020, 6, 15, 2, 0, 1), 0);
  EXPECT_EQ(t.down, Dos(2020, 6, 14, 21, 0, 0));
  EXPECT_EQ(t.up, Dos(2020, 6, 14, 21, 0, 2));
  std::int64_t seconds = 0;
  ASSERT_TRUE(HostTimeOfDosTime(Dos(2020, 6, 14, 21, 0, 0), seconds));
  EXPECT_EQ(seconds, Utc(2020, 6, 15, 2, 0, 0));
  // The same time again, and after the zone changed, and back.
  ASSERT_TRUE(HostTimeOfDosTime(Dos(2020, 6, 14, 21, 0, 0), seconds));
  EXPECT_EQ(seconds, Utc(2020, 6, 15, 2, 0, 0));
  UseTimeZone("UTC");
  ASSERT_TRUE(HostTimeOfDosTime(Dos(2020, 6, 14, 21, 0, 0), seconds));
  EXPECT_EQ(seconds, Utc(2020, 6, 14, 21, 0, 0));
  ASSERT_TRUE(HostTimeOfDosTime(Dos(2020, 6, 14, 21, 0, 2), seconds));
  EXPECT_EQ(seconds, Utc(2020, 6, 14, 21, 0, 2));
  UseTimeZone("EST5");
  ASSERT_TRUE(HostTimeOfDosTime(Dos(2020, 6, 14, 21, 0, 2), seconds));
  EXPECT_EQ(seconds, Utc(2020, 6, 15, 2, 0, 2));
  // The host's time broken down the same way: again, after the zone
  // changed, and back.
  EXPECT_EQ(DosTimesOfHostTime(Utc(2020, 6, 15, 2, 0, 0), 0).down, Dos(2020, 6, 14, 21, 0, 0));
  EXPECT_EQ(DosTimesOfHostTime(Utc(2020, 6, 15, 2, 0, 0), 0).down, Dos(2020, 6, 14, 21, 0, 0));
  UseTimeZone("UTC");
  EXPECT_EQ(DosTimesOfHostTime(Utc(2020, 6, 15, 2, 0, 0), 0).down, Dos(2020, 6, 15, 2, 0, 0));
  UseTimeZone("EST5");
  EXPECT_EQ(DosTimesOfHostTime(Utc(2020, 6, 15, 2, 0, 0), 0).down, Dos(2020, 6, 14, 21, 0, 0));
  UseTimeZone("UTC");
}

TEST_F(PosixFilesTest, SearchAndHandleGiveTheFileTimes) {
  Put("ODD.TXT", "o");
  SetTime("ODD.TXT", Utc(2019, 3, 4, 5, 6, 7), 250000000);
  Put("EVEN.TXT", "e");
  SetTime("EVEN.TXT", Utc(2019, 3, 4, 5, 6, 8));
  Put("OLD.TXT", "old");
  SetTime("OLD.TXT", Utc(1970, 1, 2, 0, 0, 0));

  SearchResult odd = Found("ODD.TXT");
  EXPECT_EQ(odd.dateTime, Dos(2019, 3, 4, 5, 6, 6));
  EXPECT_EQ(odd.dateTimeUp, Dos(2019, 3, 4, 5, 6, 8));
  SearchResult even = Found("EVEN.TXT");
  EXPECT_EQ(even.dateTime, Dos(2019, 3, 4, 5, 6, 8));
  EXPECT_EQ(even.dateTimeUp, even.dateTime);
  SearchResult old = Found("OLD.TXT");
  EXPECT_EQ(old.dateTime, Dos(1980, 1, 1, 0, 0, 0));
  EXPECT_EQ(old.dateTimeUp, Dos(1980, 1, 1, 0, 0, 0));

  FileHandle h = kNoFile;
  ASSERT_EQ(files.Open("ODD.TXT", h), dos_error::kNone);
  DosDateTime got;
  EXPECT_EQ(files.GetFileTime(h, got), dos_error::kNone);
  EXPECT_EQ(got, Dos(2019, 3, 4, 5, 6, 6));
  // Setting a time sets it exactly, and it outlasts later writes.
  EXPECT_EQ(files.SetFileTime(h, Dos(2021, 7, 8, 9, 10, 12)), dos_error::kNone);
  EXPECT_EQ(files.WriteBytes(h, "more"), dos_error::kNone);
  EXPECT_EQ(files.Close(h), dos_error::kNone);
  timespec m = MTime("ODD.TXT");
  EXPECT_EQ(m.tv_sec, Utc(2021, 7, 8, 9, 10, 12));
  EXPECT_EQ(m.tv_nsec, 0);
  EXPECT_EQ(Get("ODD.TXT"), "more");
  EXPECT_EQ(Found("ODD.TXT").dateTimeUp, Dos(2021, 7, 8, 9, 10, 12));
}

TEST_F(PosixFilesTest, SizesOf4GiBAndMoreAreFlagged) {
  struct Case {
    const char* host;
    off_t size;
    std::uint32_t dosSize;
    bool over;
  };
  const Case cases[] = {
      {"JUST.BIN", 0xFFFFFFFFLL, 0xFFFFFFFFu, false},
      {"FOUR.BIN", 0x100000000LL, 0xFFFFFFFFu, true},
      {"MORE.BIN", 0x100000005LL, 0xFFFFFFFFu, true},
  };
  for (const Case& c : cases) {
    Put(c.host, "");
    ASSERT_EQ(truncate(c.host, c.size), 0);  // sparse
    SearchResult r = Found(c.host);
    EXPECT_EQ(r.size, c.dosSize) << c.host;
    EXPECT_EQ(r.sizeOver32Bits, c.over) << c.host;
  }
}

TEST_F(PosixFilesTest, DriveLettersAndMissingPaths) {
  Put("A.TXT", "a");
  FileHandle h = kNoFile;
  std::uint16_t attributes = 0;
  EXPECT_EQ(SearchError("C:*.ZIP"), dos_error::kInvalidDrive);
  EXPECT_EQ(SearchError("C:\\A.TXT"), dos_error::kInvalidDrive);
  EXPECT_EQ(files.Open("c:A.TXT", h), dos_error::kInvalidDrive);
  EXPECT_EQ(files.Erase("C:A.TXT"), dos_error::kInvalidDrive);
  EXPECT_EQ(files.Create("C:NEW.TXT", h), dos_error::kInvalidDrive);

  EXPECT_EQ(SearchError("NOSUCH\\*.ZIP"), dos_error::kPathNotFound);
  EXPECT_EQ(SearchError("A.TXT\\B"), dos_error::kPathNotFound);  // a file is no directory
  EXPECT_EQ(SearchError("*\\A.TXT"), dos_error::kPathNotFound);
  EXPECT_EQ(SearchError("A.TXT\\"), dos_error::kPathNotFound);
  EXPECT_EQ(files.Open("NOSUCH\\A.TXT", h), dos_error::kPathNotFound);
  EXPECT_EQ(files.Create("NOSUCH\\A.TXT", h), dos_error::kPathNotFound);
  EXPECT_EQ(files.GetAttributes("NOSUCH\\A.TXT", attributes), dos_error::kPathNotFound);

  EXPECT_EQ(SearchError("B.TXT"), dos_error::kFileNotFound);
  EXPECT_EQ(SearchError("*.ZIP"), dos_error::kFileNotFound);
  EXPECT_EQ(files.Open("B.TXT", h), dos_error::kFileNotFound);
  EXPECT_EQ(files.Erase("B.TXT"), dos_error::kFileNotFound);
  EXPECT_EQ(files.Open("*.TXT", h), dos_error::kFileNotFound);  // no wildcards outside a search
  EXPECT_EQ(files.Erase("?.TXT"), dos_error::kFileNotFound);
  EXPECT_TRUE(fs::exists("A.TXT"));
}

TEST_F(PosixFilesTest, SearchesGoOnAndEnd) {
  Put("ARC2.ZIP", "2");
  Put("ARC10.ZIP", "10");
  Put("arc1.zip", "1");
  Put("NOTES.TXT", "n");
  SearchResult r;
  ASSERT_EQ(files.FindFirst("*.ZIP", attribute::kAnyEntry, r), dos_error::kNone);
  std::vector<std::string> names{r.name.Str()};
  // A new search ends the earlier one.
  SearchResult other;
  ASSERT_EQ(files.FindFirst("NOTES.TXT", attribute::kAnyEntry, other), dos_error::kNone);
  EXPECT_EQ(files.FindNext(other), dos_error::kNoMoreFiles);
  EXPECT_EQ(Names("ARC?.ZIP"), (std::vector<std::string>{"arc1.zip", "ARC2.ZIP"}));
  EXPECT_EQ(Names("*.ZIP").size(), 3u);
  EXPECT_EQ(files.FindNext(r), dos_error::kNoMoreFiles);
}

TEST_F(PosixFilesTest, OwnErasuresAndCreationsKeepTheListingRight) {
  Put("A.TXT", "a");
  Put("b.txt", "b");
  EXPECT_EQ(Found("A.TXT").size, 1u);
  EXPECT_EQ(files.Erase("a.txt"), dos_error::kNone);
  EXPECT_FALSE(fs::exists("A.TXT"));
  EXPECT_EQ(SearchError("A.TXT"), dos_error::kFileNotFound);
  EXPECT_EQ(files.Erase("A.TXT"), dos_error::kFileNotFound);

  FileHandle h = kNoFile;
  ASSERT_EQ(files.Create("ZipFile.Rsp", h), dos_error::kNone);
  EXPECT_EQ(files.WriteBytes(h, "ONE.TXT\r\n"), dos_error::kNone);
  EXPECT_EQ(files.WriteBytes(h, "TWO.TXT\r\n"), dos_error::kNone);
  EXPECT_EQ(files.Close(h), dos_error::kNone);
  EXPECT_EQ(Get("ZipFile.Rsp"), "ONE.TXT\r\nTWO.TXT\r\n");
  EXPECT_EQ(Found("ZIPFILE.RSP").name, "ZipFile.Rsp");
  // Creating again empties the same host file, whatever case is asked for.
  ASSERT_EQ(files.Create("ZIPFILE.RSP", h), dos_error::kNone);
  EXPECT_EQ(files.WriteBytes(h, "X"), dos_error::kNone);
  EXPECT_EQ(files.Close(h), dos_error::kNone);
  EXPECT_EQ(Get("ZipFile.Rsp"), "X");
  EXPECT_FALSE(fs::exists("ZIPFILE.RSP"));
  EXPECT_EQ(files.Erase("zipfile.rsp"), dos_error::kNone);
  EXPECT_EQ(SearchError("ZIPFILE.RSP"), dos_error::kFileNotFound);
  EXPECT_EQ(Found("B.TXT").name, "b.txt");
}

// A name this program creates lands among the others in the listing: every
// name, before it and after it, case twins included, is found as the
// directory holds it.
TEST_F(PosixFilesTest, OwnCreationsAmongManyNamesKeepEveryLookupRight) {
  for (int i = 0; i < 300; i += 2) Put("N" + std::to_string(1000 + i) + ".TXT", std::to_string(i));
  Put("twin.txt", "t");
  Put("TWIN.TXT", "T");
  LetDirectorySettle();
  UseTestClock();
  EXPECT_EQ(Found("N1000.TXT").name, "N1000.TXT");
  const std::uint64_t reads = probe.DirectoryReads();
  for (int i = 1; i < 300; i += 20) {  // each lands before names already listed
    FileHandle h = kNoFile;
    ASSERT_EQ(files.Create("n" + std::to_string(1000 + i) + ".txt", h), dos_error::kNone);
    ASSERT_EQ(files.Close(h), dos_error::kNone);
  }
  for (int i = 0; i < 300; ++i) {
    const std::string name = "N" + std::to_string(1000 + i) + ".TXT";
    if (i % 2 == 0) {
      EXPECT_EQ(Found(name).size, std::to_string(i).size()) << name;
    } else if (i % 20 == 1) {
      EXPECT_EQ(Found(name).name, "n" + std::to_string(1000 + i) + ".txt") << name;
    } else {
      EXPECT_EQ(SearchError(name), dos_error::kFileNotFound) << name;
    }
  }
  EXPECT_EQ(SearchError("TWIN.TXT"), dos_error::kFileNotFound) << "two host names for one DOS name stand for none";
  // A creation checks the directory's stamp, which this program's own
  // creation before it has changed: the listing is read again until the
  // directory's change reports are taken; from then on the creations are
  // noted in it.
  EXPECT_LE(probe.DirectoryReads(), reads + 2);
  EXPECT_TRUE(Watched());
}

TEST_F(PosixFilesTest, ChangesByOthersAreSeenAtOnce) {
  Put("r.txt", "1");
  Put("f.txt", "f");
  Put("e.txt", "e");
  EXPECT_EQ(Found("R.TXT").name, "r.txt");
  EXPECT_EQ(Found("F.TXT").name, "f.txt");
  EXPECT_EQ(Found("E.TXT").name, "e.txt");
  // Deleted and made again in another case, right after the lookups.
  fs::remove("r.txt");
  Put("R.TXT", "333");
  SearchResult r = Found("r.txt");
  EXPECT_EQ(r.name, "R.TXT");
  EXPECT_EQ(r.size, 3u);
  fs::rename("f.txt", "g.txt");
  EXPECT_EQ(SearchError("F.TXT"), dos_error::kFileNotFound);
  EXPECT_EQ(Found("G.TXT").name, "g.txt");
  Put("E.TXT", "twin");
  EXPECT_EQ(SearchError("E.TXT"), dos_error::kFileNotFound);
}

TEST_F(PosixFilesTest, ListingIsKeptBetweenLookupsAndReadAgainOnChange) {
  for (int i = 0; i < 50; ++i) Put("F" + std::to_string(i) + ".TXT", "x");
  LetDirectorySettle();
  UseTestClock();  // however slowly the lookups go
  ASSERT_EQ(Found("F0.TXT").name, "F0.TXT");
  const std::uint64_t first = probe.DirectoryReads();
  for (int i = 0; i < 50; ++i) EXPECT_EQ(Found("f" + std::to_string(i) + ".txt").size, 1u);
  EXPECT_EQ(SearchError("F50.TXT"), dos_error::kFileNotFound);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(files.Erase("F" + std::to_string(i) + ".TXT"), dos_error::kNone);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(SearchError("F" + std::to_string(i) + ".TXT"), dos_error::kFileNotFound);
  EXPECT_EQ(probe.DirectoryReads(), first) << "one reading serves every lookup, also after own erasures";

  // Another program renames a file: the listing is read again.
  LetDirectorySettle();
  fs::rename("F20.TXT", "MOVED.TXT");
  EXPECT_EQ(SearchError("F20.TXT"), dos_error::kFileNotFound);
  EXPECT_EQ(Found("MOVED.TXT").name, "MOVED.TXT");
  EXPECT_GT(probe.DirectoryReads(), first);
}

// The costs of a run whose listings its host does not yet watch: their
// stamps check them.
TEST_F(PosixFilesTest, AFoundFileCostsOneStatAndItsErasureAFreshStatAndOneUnlink) {
  ASSERT_NO_FATAL_FAILURE(ListTwoDirectories(12));
  const std::uint64_t reads = probe.DirectoryReads();
  const std::uint64_t calls = probe.HostPathCalls();
  for (int i = 1; i < 10; ++i) {
    const std::string top = ".\\F" + std::to_string(i) + ".TXT";
    const std::string sub = "SUB\\S" + std::to_string(i) + ".TXT";
    EXPECT_EQ(Found(top).size, 1u) << top;
    EXPECT_EQ(files.Erase(top), dos_error::kNone) << top;
    EXPECT_EQ(Found(sub).size, 1u) << sub;
    EXPECT_EQ(files.Erase(sub), dos_error::kNone) << sub;
  }
  EXPECT_EQ(probe.HostPathCalls(), calls + 6 * 9)
      << "a stat for the search, a stat and an unlink for the erasure of each file, nothing for the directories";
  EXPECT_EQ(probe.DirectoryReads(), reads);
  EXPECT_FALSE(fs::exists("F5.TXT"));
  EXPECT_FALSE(fs::exists("Sub/S5.TXT"));

  // A name erased here is not found, with no reading: the listing holds
  // this program's own erasures.
  EXPECT_EQ(SearchError(".\\F3.TXT"), dos_error::kFileNotFound);
  EXPECT_EQ(SearchError("SUB\\S3.TXT"), dos_error::kFileNotFound);
  EXPECT_EQ(files.Erase("F3.TXT"), dos_error::kFileNotFound);
  EXPECT_EQ(probe.DirectoryReads(), reads);
  // A file made here is found without a reading, too.
  FileHandle h = kNoFile;
  ASSERT_EQ(files.Create("ZipFile.Rsp", h), dos_error::kNone);
  EXPECT_EQ(files.Close(h), dos_error::kNone);
  EXPECT_EQ(Found("ZIPFILE.RSP").name, "ZipFile.Rsp");
  EXPECT_EQ(probe.DirectoryReads(), reads + 1) << "a creation reads a changed directory first";

  // After the interval the changed stamp costs one reading, then the new
  // listing serves again.
  Advance(150);
  EXPECT_EQ(Found("F10.TXT").size, 1u);
  EXPECT_EQ(probe.DirectoryReads(), reads + 2);
  const std::uint64_t later = probe.HostPathCalls();
  EXPECT_EQ(Found("F11.TXT").size, 1u);
  EXPECT_EQ(probe.HostPathCalls(), later + 1);
  EXPECT_EQ(probe.DirectoryReads(), reads + 2);
}

// The checked erase acts in the directory whose listing found the name, open
// since its reading: it takes the file aside, looks at it through the
// directory's path (the one look it needs: at the file compared, in the
// directory at that path) and unlinks it, and opens no directory by its path.
TEST_F(PosixFilesTest, AnEraseIfUnchangedCostsARenameAStatAndAnUnlink) {
  ASSERT_NO_FATAL_FAILURE(ListTwoDirectories(10));
  const std::uint64_t reads = probe.DirectoryReads();
  const std::uint64_t calls = probe.HostPathCalls();
  for (int i = 1; i < 10; ++i) {
    for (const std::string& path : {".\\F" + std::to_string(i) + ".TXT", "SUB\\S" + std::to_string(i) + ".TXT"}) {
      const SearchResult r = Found(path);
      EXPECT_EQ(files.EraseIfUnchanged(path, r.identity), dos_error::kNone) << path;
    }
  }
  EXPECT_EQ(probe.HostPathCalls(), calls + 2 * 9 * 4)
      << "a stat for the search; a rename, a stat and an unlink for the erasure of each file";
  EXPECT_EQ(probe.DirectoryReads(), reads);
  EXPECT_FALSE(fs::exists("F5.TXT"));
  EXPECT_FALSE(fs::exists("Sub/S5.TXT"));
  EXPECT_TRUE(fs::exists("F0.TXT"));
  EXPECT_TRUE(fs::exists("Sub/S0.TXT"));
}

// The directory whose listing found a name is moved away, to keep it, and
// another takes its name, with a file of that name: the erase acts in the
// directory it keeps open only on the file compared, so the moved directory's
// file is never erased, whether the listing has seen the move yet or not.
TEST_F(PosixFilesTest, AnEraseAfterADirectorySwapNeverErasesInTheDirectoryMovedAway) {
  fs::create_directory("Sub");
  Put("Sub/A.TXT", "old a");
  Put("Sub/B.TXT", "b");
  const SearchResult old = Found("SUB\\A.TXT");
  ASSERT_EQ(files.EraseIfUnchanged("SUB\\B.TXT", Found("SUB\\B.TXT").identity), dos_error::kNone);
  fs::rename("Sub", "Moved");
  fs::create_directory("Sub");
  Put("Sub/A.TXT", "new a, longer");
  EXPECT_EQ(files.EraseIfUnchanged("SUB\\A.TXT", old.identity), dos_error::kFileChanged);
  EXPECT_EQ(Get("Moved/A.TXT"), "old a");
  EXPECT_EQ(Get("Sub/A.TXT"), "new a, longer");
  SearchResult now;
  if (files.FindFirst("SUB\\A.TXT", attribute::kAnyEntry, now) != dos_error::kNone) return;
  const HostStatus erased = files.EraseIfUnchanged("SUB\\A.TXT", now.identity);
  EXPECT_EQ(Get("Moved/A.TXT"), "old a") << "never erased in a directory moved away";
  if (erased == dos_error::kNone) {
    EXPECT_FALSE(fs::exists("Sub/A.TXT"));
  } else {
    EXPECT_EQ(erased, dos_error::kFileChanged);
    EXPECT_EQ(Get("Sub/A.TXT"), "new a, longer");
  }
  EXPECT_EQ(Names("MOVED\\*.*"), std::vector<std::string>({"A.TXT"}));
}

// The same within the interval in which the listing read before the move
// still answers for the directory's path: the erase takes the file compared
// aside in the directory read, which is the one moved away now, and its look
// through the path finds no such file there. The file goes back to its name,
// and a fresh look at the path tells what the name holds now.
TEST_F(PosixFilesTest, AnEraseWithinTheListingsIntervalNeverErasesInADirectoryMovedAway) {
  fs::create_directory("Sub");
  Put("Sub/A.TXT", "old a");
  Put("Sub/B.TXT", "old b");
  LetDirectorySettle();
  UseTestClock();
  const SearchResult a = Found("SUB\\A.TXT");
  const SearchResult b = Found("SUB\\B.TXT");
  fs::rename("Sub", "Moved");
  fs::create_directory("Sub");
  Put("Sub/A.TXT", "new a, longer");
  EXPECT_EQ(files.EraseIfUnchanged("SUB\\A.TXT", a.identity), dos_error::kFileChanged);
  EXPECT_EQ(files.EraseIfUnchanged("SUB\\B.TXT", b.identity), dos_error::kFileNotFound);
  EXPECT_EQ(Get("Moved/A.TXT"), "old a");
  EXPECT_EQ(Get("Moved/B.TXT"), "old b");
  EXPECT_EQ(Get("Sub/A.TXT"), "new a, longer");
  std::vector<std::string> left;
  for (const char* dir : {"Moved", "Sub"}) {
    for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"Moved/A.TXT", "Moved/B.TXT", "Sub/A.TXT"}));
}

#ifdef __linux__
// A run that does not keep changing its directories takes no reports; the
// third reading of a listing that this program changed is watched, and so is
// every later one.
TEST_F(PosixFilesTest, ChangeReportsBeginWhenTheRunKeepsChangingItsDirectory) {
  for (int i = 0; i < 4; ++i) Put("F" + std::to_string(i) + ".TXT", "f");
  LetDirectorySettle();
  UseTestClock();
  ASSERT_EQ(Found("F0.TXT").name, "F0.TXT");
  for (int i = 0; i < 20; ++i) EXPECT_EQ(SearchError("N" + std::to_string(i) + ".TXT"), dos_error::kFileNotFound);
  EXPECT_EQ(Names("F*.TXT").size(), 4u);
  // Another program's change is seen by the stamp, and brings no reports.
  for (const char* moved : {"M1.TXT", "M2.TXT", "M3.TXT"}) {
    Put(moved, "made by another program");
    Advance(150);
    EXPECT_EQ(Found(moved).name, moved);
  }
  EXPECT_FALSE(Watched());
  // This program's own change, read once, brings none either.
  FileHandle h = kNoFile;
  ASSERT_EQ(files.Create("SCRATCH.TMP", h), dos_error::kNone);
  ASSERT_EQ(files.Close(h), dos_error::kNone);
  Advance(150);
  EXPECT_EQ(Found("SCRATCH.TMP").name, "SCRATCH.TMP");
  EXPECT_FALSE(Watched());
  // Nor do readings again for another program's changes after it, as an
  // archiver's after this program wrote the list it reads.
  LetDirectorySettle();
  for (const char* made : {"A1.TXT", "A2.TXT", "A3.TXT"}) {
    Put(made, "made by another program");
    Advance(150);
    EXPECT_EQ(Found(made).name, made);
  }
  EXPECT_FALSE(Watched());
  BringOnReports();
  // From now on the reports are read; another program's change still has the
  // listing read again.
  const std::uint64_t reads = probe.DirectoryReads();
  Put("f2.txt", "a case twin");
  Advance(150);
  EXPECT_EQ(Names("F2.TXT"), std::vector<std::string>{});
  EXPECT_EQ(probe.DirectoryReads(), reads + 1);
}

TEST_F(PosixFilesTest, ReportedChangesThatTheListingShowsKeepIt) {
  for (int i = 0; i < 12; ++i) Put("F" + std::to_string(i) + ".TXT", "f");
  LetDirectorySettle();
  UseTestClock();
  ASSERT_EQ(Found("F0.TXT").name, "F0.TXT");
  BringOnReports();
  Advance(150);
  ASSERT_EQ(Found("F0.TXT").name, "F0.TXT");
  const std::uint64_t reads = probe.DirectoryReads();
  for (int i = 1; i < 6; ++i) EXPECT_EQ(files.Erase("F" + std::to_string(i) + ".TXT"), dos_error::kNone);
  Advance(150);
  std::uint64_t calls = probe.HostPathCalls();
  EXPECT_EQ(Found("F6.TXT").size, 1u);
  EXPECT_EQ(probe.HostPathCalls(), calls + 2) << "a stat of the directory, then of the file";
  FileHandle h = kNoFile;
  ASSERT_EQ(files.Create("ZipFile.Rsp", h), dos_error::kNone);
  EXPECT_EQ(files.Close(h), dos_error::kNone);
  Advance(150);
  EXPECT_EQ(Found("ZIPFILE.RSP").name, "ZipFile.Rsp");
  EXPECT_EQ(SearchError("F3.TXT"), dos_error::kFileNotFound);
  EXPECT_EQ(Names("F*.TXT").size(), 7u);
  EXPECT_EQ(probe.DirectoryReads(), reads) << "this program's own erasures and creation need no reading";

  // Another program's change, even one the stamp cannot show, is read.
  fs::rename("F7.TXT", "MOVED.TXT");
  Put("f8.txt.tmp", "t");
  Advance(150);
  EXPECT_EQ(Found("MOVED.TXT").name, "MOVED.TXT");
  EXPECT_EQ(probe.DirectoryReads(), reads + 1);
  EXPECT_EQ(SearchError("F7.TXT"), dos_error::kFileNotFound);
  // A case twin made at once is seen by a search, which checks the reports.
  Put("f9.txt", "twin");
  EXPECT_EQ(Names("F9.TXT"), std::vector<std::string>{});
  EXPECT_EQ(probe.DirectoryReads(), reads + 2);
  // A name DOS cannot list changes nothing that a listing holds.
  Put("a name far too long for DOS.txt", "long");
  Advance(150);
  EXPECT_EQ(Found("F10.TXT").size, 1u);
  EXPECT_EQ(probe.DirectoryReads(), reads + 2);
}
#endif

TEST_F(PosixFilesTest, ANameNotFoundCostsNothingWithinTheIntervalAndIsSeenAfterIt) {
  Put("A.TXT", "a");
  LetDirectorySettle();
  UseTestClock();
  EXPECT_EQ(SearchError("NEW.TXT"), dos_error::kFileNotFound);
  const std::uint64_t reads = probe.DirectoryReads();
  const std::uint64_t calls = probe.HostPathCalls();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(SearchError("N" + std::to_string(i) + ".TXT"), dos_error::kFileNotFound);
  EXPECT_EQ(probe.HostPathCalls(), calls) << "a miss within the interval makes no system call";
  Put("new.txt", "made by another program");
  // Within the interval the listing answers: the new file is left alone.
  EXPECT_EQ(SearchError("NEW.TXT"), dos_error::kFileNotFound);
  EXPECT_EQ(files.Erase("NEW.TXT"), dos_error::kFileNotFound);
  EXPECT_EQ(Get("new.txt"), "made by another program");
  Advance(150);
  SearchResult r = Found("NEW.TXT");
  EXPECT_EQ(r.name, "new.txt");
  EXPECT_EQ(r.size, 23u);
  EXPECT_EQ(probe.DirectoryReads(), reads + 1);
  // The same holds for a directory on the path and a name in it.
  fs::create_directory("Later");
  Put("Later/IN.TXT", "in");
  EXPECT_EQ(Found("LATER\\IN.TXT").name, "IN.TXT");
  Put("Later/MORE.TXT", "more");
  EXPECT_EQ(Found("later\\more.txt").name, "MORE.TXT");
  EXPECT_EQ(ReadAll("LATER\\MORE.TXT"), "more");
}

// A directory changed a moment ago (as a list written just before the
// archiver runs): its listing's stamp cannot show a later change in the same
// tick, but where the run allows it, the listing answers lookups within the
// interval from its reading as any other does.
TEST_F(PosixFilesTest, AListingReadJustAfterAChangeServesTheIntervalFromItsReading) {
  for (int i = 0; i < 20; ++i) Put("F" + std::to_string(i) + ".TXT", "f");
  UseTestClock();
  PosixDosFiles::Options archiver = OptionsFor({});
  archiver.directories.racyListingsServeTheInterval = true;
  DosPathResolver paths(archiver.directories);
  std::string host;
  ASSERT_EQ(paths.ResolveExisting("F0.TXT", host), dos_error::kNone);
  EXPECT_EQ(host, "./F0.TXT");
  const std::uint64_t reads = paths.directoryReads();
  for (int i = 1; i < 20; ++i)
    EXPECT_EQ(paths.ResolveExisting("f" + std::to_string(i) + ".txt", host), dos_error::kNone);
  EXPECT_EQ(paths.ResolveExisting("NONE.TXT", host), dos_error::kFileNotFound);
  EXPECT_EQ(paths.directoryReads(), reads) << "one reading serves every lookup within the interval";
  // A name found still gets its fresh stat: one another program took away
  // is not given, and the directory is read again.
  fs::remove("F5.TXT");
  EXPECT_EQ(paths.ResolveExisting("F5.TXT", host), dos_error::kFileNotFound);
  EXPECT_EQ(paths.directoryReads(), reads + 1);
  // After the interval a file made by another program is seen.
  Put("NEW.TXT", "n");
  Advance(150);
  ASSERT_EQ(paths.ResolveExisting("new.txt", host), dos_error::kNone);
  EXPECT_EQ(host, "./NEW.TXT");
}

TEST_F(PosixFilesTest, ACaseTwinMadeByAnotherProgramIsSeenAfterTheInterval) {
  Put("e.txt", "e");
  Put("g.txt", "g");
  LetDirectorySettle();
  UseTestClock();
  EXPECT_EQ(Found("E.TXT").name, "e.txt");
  EXPECT_EQ(Found("G.TXT").name, "g.txt");
  Put("E.TXT", "twin");
  // Within the interval the name still stands for the file it was found as,
  // which its fresh stat shows as it is now.
  SearchResult r = Found("E.TXT");
  EXPECT_EQ(r.name, "e.txt");
  EXPECT_EQ(r.size, 1u);
  Advance(150);
  EXPECT_EQ(SearchError("E.TXT"), dos_error::kFileNotFound);
  EXPECT_EQ(files.Erase("E.TXT"), dos_error::kFileNotFound);

  // A wildcard search checks the directory every time.
  Put("G.TXT", "twin");
  EXPECT_EQ(Names("*.TXT"), std::vector<std::string>{});
  EXPECT_EQ(SearchError("G.TXT"), dos_error::kFileNotFound);
  EXPECT_EQ(Get("e.txt"), "e");
  EXPECT_EQ(Get("g.txt"), "g");
}

TEST_F(PosixFilesTest, ListingsAreCheckedAgainAfterTheIntervalOfTheRealClock) {
  Put("A.TXT", "a");
  LetDirectorySettle();
  EXPECT_EQ(Found("A.TXT").size, 1u);
  const std::uint64_t reads = probe.DirectoryReads();
  std::uint64_t calls = probe.HostPathCalls();
  EXPECT_EQ(Found("A.TXT").size, 1u);
  EXPECT_LE(probe.HostPathCalls(), calls + 2);  // the file, and the directory only if the interval passed
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  calls = probe.HostPathCalls();
  EXPECT_EQ(Found("A.TXT").size, 1u);
  EXPECT_EQ(probe.HostPathCalls(), calls + 2) << "a stat of the directory, then of the file";
  EXPECT_EQ(probe.DirectoryReads(), reads);
}

TEST_F(PosixFilesTest, ADirectoryOnThePathThatChangesIsSeenAtOnce) {
  fs::create_directory("Sub");
  Put("Sub/File.Dat", "x");
  fs::create_directory("Gone");
  Put("Gone/G.DAT", "g");
  LetDirectorySettle();
  UseTestClock();
  EXPECT_EQ(Found("SUB\\FILE.DAT").size, 1u);
  EXPECT_EQ(Found("GONE\\G.DAT").size, 1u);
  // Another program puts a file where the directory was, and takes another
  // directory away.
  fs::rename("Sub", "Old");
  Put("Sub", "now a file");
  fs::remove_all("Gone");
  EXPECT_EQ(SearchError("SUB\\FILE.DAT"), dos_error::kPathNotFound);
  EXPECT_EQ(files.Erase("SUB\\FILE.DAT"), dos_error::kPathNotFound);
  EXPECT_EQ(SearchError("GONE\\G.DAT"), dos_error::kPathNotFound);
  EXPECT_EQ(SearchError("GONE\\*.*"), dos_error::kPathNotFound);
  EXPECT_EQ(Found("OLD\\FILE.DAT").size, 1u);
  EXPECT_EQ(Get("Old/File.Dat"), "x");
}

TEST_F(PosixFilesTest, AnErasureLooksAgainAtAFileTheSearchSawLongAgo) {
  Put("W.TXT", "writable");
  Put("RO.TXT", "read-only", 0444);
  Put("LATE.TXT", "made read-only later");
  UseTestClock();
  // The stat of one file never stands for another.
  EXPECT_EQ(Found("W.TXT").attribute, attribute::kArchive);
  EXPECT_EQ(files.Erase("RO.TXT"), dos_error::kAccessDenied);
  // A file made read-only while, say, a question was asked is kept.
  EXPECT_EQ(Found("LATE.TXT").attribute, attribute::kArchive);
  ASSERT_EQ(chmod("LATE.TXT", 0444), 0);
  Advance(1000);
  EXPECT_EQ(files.Erase("LATE.TXT"), dos_error::kAccessDenied);
  EXPECT_EQ(Get("LATE.TXT"), "made read-only later");
  EXPECT_EQ(Get("RO.TXT"), "read-only");
}

TEST_F(PosixFilesTest, ANewFileIsNeverMadeThroughALinkNorBesideACaseTwin) {
  ASSERT_EQ(symlink("nowhere", "ZipFile.Rsp"), 0);
  Put("twin.dat", "1");
  Put("TWIN.DAT", "2");
  FileHandle h = kNoFile;
  EXPECT_EQ(files.CreateNew("ZIPFILE.RSP", h), dos_error::kFileExists) << "a link that leads nowhere";
  EXPECT_EQ(files.CreateNew("Twin.Dat", h), dos_error::kFileExists) << "names that differ only in case";
  EXPECT_EQ(h, kNoFile);
  EXPECT_FALSE(fs::exists("nowhere"));
  EXPECT_EQ(Get("twin.dat"), "1");
  EXPECT_EQ(Get("TWIN.DAT"), "2");
}

TEST_F(PosixFilesTest, AnEraseIfUnchangedOfALinkChecksTheFileAndTakesOnlyTheLink) {
  Put("TARGET.TXT", "target");
  ASSERT_EQ(symlink("TARGET.TXT", "LINK.TXT"), 0);
  const FileIdentity seen = Found("LINK.TXT").identity;
  FileIdentity target;
  ASSERT_EQ(files.Identify("TARGET.TXT", target), dos_error::kNone);
  EXPECT_EQ(seen, target);
  Put("TARGET.TXT", "changed behind the link");
  EXPECT_EQ(files.EraseIfUnchanged("LINK.TXT", seen), dos_error::kFileChanged);
  EXPECT_TRUE(fs::is_symlink("LINK.TXT"));
  const FileIdentity now = Found("LINK.TXT").identity;
  EXPECT_EQ(files.EraseIfUnchanged("LINK.TXT", now), dos_error::kNone);
  EXPECT_FALSE(fs::is_symlink("LINK.TXT"));
  EXPECT_EQ(Get("TARGET.TXT"), "changed behind the link");
}

TEST_F(PosixFilesTest, ReadsGoThroughABuffer) {
  const std::string data = PutPattern("BIG.BIN", 300000, 7, 251);
  FileHandle h = kNoFile;
  ASSERT_EQ(files.Open("BIG.BIN", h), dos_error::kNone);
  auto readAt = [&](std::uint32_t at, std::size_t count) { return ReadAt(h, at, count); };
  const std::uint64_t start = probe.HostFileCalls();
  EXPECT_EQ(readAt(0, 30), data.substr(0, 30));
  for (std::uint32_t at : {1000u, 30u, 4u, 60000u, 65000u}) EXPECT_EQ(readAt(at, 46), data.substr(at, 46));
  std::string sequential;
  for (int i = 0; i < 100; ++i) sequential += readAt(static_cast<std::uint32_t>(100 + 4 * i), 4);
  EXPECT_EQ(sequential, data.substr(100, 400));
  EXPECT_EQ(probe.HostFileCalls(), start + 1) << "seeks and reads within the buffer reach the host once";

  EXPECT_EQ(readAt(65530, 20), data.substr(65530, 20));  // across the buffer's end
  EXPECT_EQ(readAt(200000, 100000), data.substr(200000, 100000));
  EXPECT_EQ(readAt(299990, 46), data.substr(299990));  // fewer at the end of the file
  EXPECT_EQ(readAt(400000, 10), "");
  EXPECT_EQ(readAt(10, 5), data.substr(10, 5));
  // A write through the same handle is read back.
  EXPECT_EQ(files.Seek(h, 12), dos_error::kNone);
  EXPECT_EQ(files.WriteBytes(h, "WRITTEN"), dos_error::kNone);
  EXPECT_EQ(readAt(10, 12), data.substr(10, 2) + "WRITTEN" + data.substr(19, 3));
  EXPECT_EQ(files.Close(h), dos_error::kNone);
  char byte = 0;
  std::size_t got = 0;
  EXPECT_EQ(files.Read(h, &byte, 1, got), dos_error::kInvalidHandle);
  EXPECT_EQ(files.Seek(h, 0), dos_error::kInvalidHandle);
  EXPECT_EQ(files.Close(h), dos_error::kInvalidHandle);
}

// A reader stepping from header to header over large data: each far read
// fills a short block, reads close behind it are served from that block, a
// record longer than the block is finished with another short one, and what
// lies past the blocks is read, not taken from an older fill.
TEST_F(PosixFilesTest, ReadsFarApartFillShortBlocks) {
  const std::string data = PutPattern("STEPS.BIN", 400000, 13, 509);
  FileHandle h = kNoFile;
  ASSERT_EQ(files.Open("STEPS.BIN", h), dos_error::kNone);
  auto readAt = [&](std::uint32_t at, std::size_t count) { return ReadAt(h, at, count); };
  EXPECT_EQ(readAt(0, 30), data.substr(0, 30));  // the first read fills a whole buffer
  struct Step {
    std::uint32_t at;
    std::size_t count;
    std::uint64_t hostCalls;  // reads that reach the host for it
  };
  const Step steps[] = {
      {110240, 30, 1},    // far from the read before: a short block
      {110270, 13, 0},    // the name behind the header, in that block
      {120480, 30, 1},    // the next header
      {130720, 46, 1},    // and the next
      {130720, 300, 1},   // a record longer than its block: the rest in a short block too
      {131232, 46, 1},    // right behind that, as a reader going on in order: a full buffer
      {190000, 46, 0},    // inside that buffer
      {140000, 46, 0},    // and behind it, still inside
      {5000, 46, 1},      // far behind, where the first buffer no longer is
      {399990, 46, 2},    // near the end of the file: fewer bytes, and a read that finds the end
      {300000, 2000, 1},  // a far read larger than a short block fills what it wants
      {301000, 46, 0},    // inside it
      {301990, 46, 1},    // from inside it to past its end: another short block
      {303000, 46, 1},    // close behind, past the blocks: a full buffer
      {363000, 46, 0},    // inside that buffer
  };
  for (const Step& step : steps) {
    const std::uint64_t before = probe.HostFileCalls();
    EXPECT_EQ(readAt(step.at, step.count), data.substr(step.at, step.count)) << step.at;
    EXPECT_EQ(probe.HostFileCalls() - before, step.hostCalls) << step.at;
  }
  EXPECT_EQ(files.Close(h), dos_error::kNone);
}

TEST_F(PosixFilesTest, FileSizeCountsHeldBackWrites) {
  Put("SIX.BIN", "123456");
  FileHandle h = kNoFile;
  ASSERT_EQ(files.Open("six.bin", h), dos_error::kNone);
  std::uint64_t size = 0;
  EXPECT_EQ(files.FileSize(h, size), dos_error::kNone);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(files.Seek(h, 10), dos_error::kNone);
  EXPECT_EQ(files.WriteBytes(h, "ab"), dos_error::kNone);  // may be held back
  EXPECT_EQ(files.FileSize(h, size), dos_error::kNone);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(files.Close(h), dos_error::kNone);
  EXPECT_EQ(files.FileSize(h, size), dos_error::kInvalidHandle);
}

TEST_F(PosixFilesTest, CloseReportsAWriteThatCannotComplete) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 10;
  FileHandle h = kNoFile;
  ASSERT_EQ(files.Create("FULL.TXT", h), dos_error::kNone);
  EXPECT_EQ(files.WriteBytes(h, std::string(100, 'x')), dos_error::kNone);  // held back
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  HostStatus closed = files.Close(h);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  EXPECT_EQ(closed, dos_error::kDiskWrite);
}

TEST_F(PosixFilesTest, RunningOutOfHandlesIsError4) {
  Put("A.TXT", "a");
  EXPECT_EQ(Found("A.TXT").size, 1u);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  int lowestFree = dup(0);
  ASSERT_GE(lowestFree, 0);
  close(lowestFree);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  FileHandle h = kNoFile;
  HostStatus opened = files.Open("A.TXT", h);
  HostStatus created = files.Create("NEW.TXT", h);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(opened, dos_error::kTooManyOpenFiles);
  EXPECT_EQ(created, dos_error::kTooManyOpenFiles);
}

TEST_F(PosixFilesTest, ResolvesPathsForTheArchiver) {
  fs::create_directory("Sub");
  Put("Sub/File.Dat", "x");
  Put("Top.Zip", "z");
  std::string host;
  EXPECT_EQ(paths.ResolveExisting("SUB\\FILE.DAT", host), dos_error::kNone);
  EXPECT_EQ(host, "./Sub/File.Dat");
  EXPECT_EQ(paths.ResolveExisting(".\\top.zip", host), dos_error::kNone);
  EXPECT_EQ(host, "./Top.Zip");
  EXPECT_EQ(paths.ResolveExisting("SUB", host), dos_error::kNone);
  EXPECT_EQ(host, "./Sub");
  const std::string absolute = "\\tmp\\" + root_.filename().string() + "\\sub\\file.dat";
  EXPECT_EQ(paths.ResolveExisting(absolute, host), dos_error::kNone);
  EXPECT_EQ(host, root_.string() + "/Sub/File.Dat");

  EXPECT_EQ(ResolveForCreate(paths, "SUB\\file.dat", host), dos_error::kNone);
  EXPECT_EQ(host, "./Sub/File.Dat");
  EXPECT_EQ(ResolveForCreate(paths, "sub\\ZipFile.Rsp", host), dos_error::kNone);
  EXPECT_EQ(host, "./Sub/ZipFile.Rsp");
  EXPECT_EQ(ResolveForCreate(paths, "caf\x82.TXT", host), dos_error::kNone);
  EXPECT_EQ(host, "./caf\xC3\xA9.TXT");

  EXPECT_EQ(paths.ResolveExisting("SUB\\NONE.DAT", host), dos_error::kFileNotFound);
  EXPECT_EQ(paths.ResolveExisting("NONE\\FILE.DAT", host), dos_error::kPathNotFound);
  EXPECT_EQ(ResolveForCreate(paths, "NONE\\NEW.DAT", host), dos_error::kPathNotFound);
  EXPECT_EQ(ResolveForCreate(paths, "C:NEW.DAT", host), dos_error::kInvalidDrive);
  EXPECT_EQ(ResolveForCreate(paths, "A*.DAT", host), dos_error::kPathNotFound);
}

}  // namespace
}  // namespace korvan

namespace korvan {
namespace {

// The archiver's copy of kept records: ranges of one file, near and far,
// across pages and windows, written in order as one sequence.
TEST_F(PosixFilesTest, TheArchiverCopiesRangesOfAFileInOrder) {
  std::string bytes(20u << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 4093) & 0xFF);
  Put("OLD.ZIP", bytes);
  std::unique_ptr<HostFiles> host = MakeHostFiles();
  using Range = HostFiles::Range;
  const std::vector<std::vector<Range>> cases = {
      {{0, 10}},
      {{4090, 12}, {4102, 0}, {8191, 2}, {100000, 30000}},
      {{1u << 20, 1u << 20}, {(3u << 20) + 5, 4000}, {(9u << 20) - 3, 7}, {(17u << 20) + 1, (3u << 20) - 1}},
      {{10, 9u << 20}, {(10u << 20), 1}, {(19u << 20), 1u << 20}},  // a range larger than a window
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    std::string expected;
    HostFile from = kNoHostFile, to = kNoHostFile;
    HostFileInfo info;
    ASSERT_THAT(host->OpenForReading("OLD.ZIP", from, info), IsOk());
    ASSERT_THAT(host->CreateExclusive("NEW.ZIP", to), IsOk());
    ASSERT_THAT(host->Write(to, "head", 4), IsOk());
    EXPECT_THAT(host->CopyRanges(from, cases[k], to), IsOk()) << "case " << k;
    for (const Range& r : cases[k]) expected += bytes.substr(r.offset, r.count);
    EXPECT_THAT(host->Close(from), IsOk());
    EXPECT_THAT(host->Close(to), IsOk());
    EXPECT_TRUE(Get("NEW.ZIP") == "head" + expected) << "case " << k;
    fs::remove("NEW.ZIP");
  }
}

// The archiver's replace proves what it replaced: the expected file goes,
// anything else that stands at the name (another file, a link, the old
// file changed) stands there afterwards, and the new file is left as it was.
TEST_F(PosixFilesTest, TheArchiverReplacesOnlyTheExpectedFile) {
  std::unique_ptr<HostFiles> host = MakeHostFiles();
  using Replaced = HostFiles::Replaced;
  struct Case {
    const char* what;
    void (*change)();  // what happens to OLD.ZIP after it was looked at
    Replaced result;
  } cases[] = {
      {"the file looked at", [] {}, Replaced::kDone},
      {"another file moved onto its name",
       [] {
         std::ofstream("OTHER") << "other";
         std::rename("OTHER", "OLD.ZIP");
       },
       Replaced::kNotTheFile},
      {"the same file, its time changed",
       [] {
         timespec times[2] = {{1000, 0}, {1000, 0}};
         utimensat(AT_FDCWD, "OLD.ZIP", times, 0);
       },
       Replaced::kNotTheFile},
      {"a link to the file looked at",
       [] {
         std::rename("OLD.ZIP", "TARGET");
         symlink("TARGET", "OLD.ZIP");
       },
       Replaced::kNotTheFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove("TARGET");
    Put("OLD.ZIP", "old archive");
    Put("NEW.ZIP", "new archive");
    HostFileInfo old;
    ASSERT_THAT(host->Status("OLD.ZIP", old), IsOk());
    c.change();
    HostFileInfo before;
    ASSERT_THAT(host->LinkStatus("OLD.ZIP", before), IsOk());
    HostStatus status;
    EXPECT_EQ(host->ReplaceChecked("NEW.ZIP", "OLD.ZIP", old.identity, status), c.result) << status.words();
    if (c.result == Replaced::kNotTheFile) {
      EXPECT_THAT(status, IsChanged());
    }
    HostFileInfo after;
    ASSERT_THAT(host->LinkStatus("OLD.ZIP", after), IsOk());
    if (c.result == Replaced::kDone) {
      EXPECT_EQ(Get("OLD.ZIP"), "new archive");
      EXPECT_FALSE(fs::exists(fs::symlink_status("NEW.ZIP")));
    } else {
      EXPECT_EQ(after.identity, before.identity) << "what stood at the name stands there again";
      EXPECT_EQ(Get("NEW.ZIP"), "new archive");
      fs::remove("NEW.ZIP");
    }
    fs::remove("OLD.ZIP");
  }
}

// A failure of the archiver's host gives the DOS code of its errno and the
// host's own words, which the archiver writes in its messages.
TEST_F(PosixFilesTest, TheArchiversHostGivesTheCodeAndTheWordsOfAFailure) {
  std::unique_ptr<HostFiles> host = MakeHostFiles();
  fs::create_directory("DIR");
  std::string bytes;
  const HostStatus missing = host->ReadWholeFile("NONE.LST", bytes);
  EXPECT_THAT(missing, IsNotFound());
  EXPECT_EQ(missing.code(), dos_error::kFileNotFound);
  EXPECT_EQ(missing.words(), std::strerror(ENOENT));
  const HostStatus directory = host->ReadWholeFile("DIR", bytes);
  EXPECT_EQ(directory.code(), dos_error::kAccessDenied);
  EXPECT_EQ(directory.words(), "not a file");
  HostFile file = kNoHostFile;
  const HostStatus taken = host->CreateExclusive("DIR", file);
  EXPECT_EQ(taken.code(), dos_error::kAccessDenied);
  EXPECT_EQ(taken.words(), std::strerror(EEXIST));
  HostFileInfo info;
  EXPECT_EQ(host->Status("DIR/NONE/X", info).words(), std::strerror(ENOENT));
  EXPECT_THAT(host->LinkStatus("DIR", info), IsOk());
  EXPECT_TRUE(host->LinkStatus("DIR", info).words().empty()) << "success carries no words";
}

// A file that has become shorter since the ranges were found fails the
// copy: it neither ends the program nor writes bytes that are not there.
TEST_F(PosixFilesTest, TheArchiverRefusesRangesOfAFileThatHasBecomeShorter) {
  Put("OLD.ZIP", std::string(3u << 20, 'x'));
  std::unique_ptr<HostFiles> host = MakeHostFiles();
  for (bool whole : {false, true}) {
    HostFile from = kNoHostFile, to = kNoHostFile;
    HostFileInfo info;
    ASSERT_THAT(host->OpenForReading("OLD.ZIP", from, info), IsOk());
    ASSERT_THAT(host->CreateExclusive("NEW.ZIP", to), IsOk());
    ASSERT_EQ(truncate("OLD.ZIP", whole ? 0 : 1u << 20), 0);
    const HostStatus copied = host->CopyRanges(from, {{4096, 100}, {(2u << 20), 5000}}, to);
    EXPECT_FALSE(copied.ok());
    EXPECT_EQ(copied.words(), "the archive has become shorter");
    EXPECT_THAT(host->Close(from), IsOk());
    EXPECT_THAT(host->Close(to), IsOk());
    EXPECT_LE(fs::file_size("NEW.ZIP"), 100u);
    fs::remove("NEW.ZIP");
    Put("OLD.ZIP", std::string(3u << 20, 'x'));
  }
}

}  // namespace
}  // namespace korvan
