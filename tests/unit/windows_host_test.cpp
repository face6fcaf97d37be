// The Windows host, run under Wine or on Windows: device names, short names,
// case twins, read-only files, sizes, times and the process services. File
// tests work in a directory of their own, made the current directory.
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <string>
#include <vector>

#include "platform/windows/windows_console.h"
#include "platform/windows/windows_files.h"
#include "platform/windows/windows_names.h"
#include "platform/windows/windows_process.h"
#include "platform/windows/windows_text.h"
#include "platform/windows/windows_time.h"
#include "windows_test_tree.h"

namespace korvan {
namespace {

// ---- names

TEST(IsReservedDeviceName, DevicesWithOrWithoutExtensionInAnyCase) {
  // The part before the first dot decides: aux.tar.gz is a device whatever follows. Spaces before
  // that dot do not hide the name (Con .zip), and neither does a dot at the end (COM1.). The
  // superscript digits U+00B9 and U+00B2 count as port digits, as 1 and 2 do.
  for (const wchar_t* device :
       {L"CON", L"con", L"Prn", L"AUX", L"nul", L"COM1", L"com9", L"LPT1", L"lpt9", L"nul.txt", L"CON.ZIP",
        L"aux.tar.gz", L"Con .zip", L"COM1.", L"CONIN$", L"conout$", L"COM\u00B9", L"LPT\u00B2.TXT"}) {
    EXPECT_TRUE(IsReservedDeviceName(device)) << Utf8OfWide(device);
  }
  // Near misses that must stay usable as file names. A port needs exactly one digit from 1 to 9,
  // so COM, COM0 and COM10 are files. CONIN is a device only with its dollar sign, and a device
  // name in the extension (A.CON) does not count.
  for (const wchar_t* file : {L"CONS", L"CO", L"NULL.TXT", L"COM", L"COM10", L"COM0", L"LPT", L"XCON", L"A.CON",
                              L"PRN1", L"AUXX.ZIP", L"CONIN"}) {
    EXPECT_FALSE(IsReservedDeviceName(file)) << Utf8OfWide(file);
  }
}

// An empty shortName stands for a file that has no short name, so a test gives the second argument
// only where the short name matters.
HostDirectoryEntry Entry(const wchar_t* longName, const wchar_t* shortName = L"") {
  HostDirectoryEntry e;
  e.longName = longName;
  e.shortName = shortName;
  return e;
}

// Keeps the order of the view, so that one comparison checks names, order and count together.
std::vector<std::string> NamesOf(const std::vector<DosVisibleEntry>& view) {
  std::vector<std::string> names;
  for (const DosVisibleEntry& v : view) names.push_back(v.dosName);
  return names;
}

TEST(DosViewOf, ListsDosNamesShortNamesForTheRestAndNeitherTwinsNorDevices) {
  const std::vector<DosVisibleEntry> view = DosViewOf({
      Entry(L"."),
      Entry(L".."),
      Entry(L"b.txt"),
      Entry(L"long-archive-name.zip", L"LONG-A~1.ZIP"),
      Entry(L"a.zip"),
      Entry(L"A.ZIP"),                             // a case twin of a.zip: neither is seen
      Entry(L"nul.txt"),                           // a device
      Entry(L"aux.archive.zip", L"AUXARC~1.ZIP"),  // a device to Windows by its long name
      Entry(L"trailing.", L"TRAILI~1"),            // Windows would open "trailing"
      Entry(L"blank ", L"BLANK~1"),
      Entry(L"\u20AC.txt", L"_~1.TXT"),  // no place in code page 437: its short name
      Entry(L"caf\u00E9.txt"),           // code page 437 has it
      Entry(L"far-too-long-name.txt"),   // no short name to show it by
      Entry(L"DIR"),
  });
  // Nine of the fourteen entries drop out. The device and the names ending in a dot or a space are
  // left out although they have short names, so a short name helps only a long name that is merely
  // unfit for DOS. LONG-A~1.ZIP is given fourth but comes after DIR. Byte 0x82 is the e with acute
  // in code page 437.
  EXPECT_EQ(NamesOf(view), (std::vector<std::string>{"b.txt", "caf\x82.txt", "DIR", "LONG-A~1.ZIP", "_~1.TXT"}));
  // The DOS name alone does not lead back to the file: the view carries the host's entry beside
  // it, so the long name can still be had from LONG-A~1.ZIP, the fourth entry.
  EXPECT_EQ(view[3].host.longName, L"long-archive-name.zip");
}

// ---- times

constexpr DosDateTime Dos(int year, int month, int day, int hour, int minute, int second) {
  // Packs the time first and the date second. 05:06:08 gives 5 << 11 | 6 << 5 | 4 = 0x28C4, and
  // 2020-03-04 gives 40 << 9 | 3 << 5 | 4 = 0x5064. An odd second is rounded down. Nothing is
  // range-checked, which lets the tests build a month 13 or a day 0.
  return {static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2)),
          static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day)};
}

// The fields are taken as UTC and no time zone enters, so the result is a fixed point against
// which the conversions to local DOS time can be checked.
std::uint64_t UtcFileTime(int year, int month, int day, int hour, int minute, int second) {
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(year);
  t.wMonth = static_cast<WORD>(month);
  t.wDay = static_cast<WORD>(day);
  t.wHour = static_cast<WORD>(hour);
  t.wMinute = static_cast<WORD>(minute);
  t.wSecond = static_cast<WORD>(second);
  FILETIME f{};
  EXPECT_TRUE(SystemTimeToFileTime(&t, &f));
  // The high half is widened before the shift; shifting a 32-bit DWORD by 32 would be undefined.
  return (std::uint64_t{f.dwHighDateTime} << 32) | f.dwLowDateTime;
}

// File times count steps of 100 ns, ten million to the second.
constexpr std::uint64_t kSecond = 10'000'000;

// The progress line: from the row's start, cut short of a full row, and
// blanks over what the former line showed beyond it.
TEST(StatusLineOf, StartsTheRowCutsShortOfItsWidthAndBlanksTheFormerRest) {
  // former is the length the row showed before the call and shown the length it must report after
  // it. Replacing 8 characters by the 7 of "9 of 40" adds one blank. Six columns leave room for
  // five characters. The five UTF-8 bytes of the accented text count as three characters, so a
  // former length of 5 leaves two blanks.
  struct Case {
    std::string_view text;
    std::size_t columns;
    std::size_t former;
    std::wstring line;
    std::size_t shown;
  } const cases[] = {
      {"12 of 40", 80, 0, L"\r12 of 40", 8},
      {"9 of 40", 80, 8, L"\r9 of 40 ", 7},
      {"abcdefghij", 6, 0, L"\rabcde", 5},
      {"abcdefghij", 6, 5, L"\rabcde", 5},
      {"\xC3\xA9t\xC3\xA9", 80, 5, L"\r\u00E9t\u00E9  ", 3},
      {"", 0, 4, L"\r    ", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    // No case expects 99, so a call that left shown unset would fail the comparison.
    std::size_t shown = 99;
    EXPECT_EQ(StatusLineOf(c.text, c.columns, c.former, shown), c.line);
    EXPECT_EQ(shown, c.shown);
  }
}

TEST(DosTimesOfFileTime, GivesBothNeighboursOnTheTwoSecondGrid) {
  std::uint64_t onGrid = 0;
  const DosDateTime at = Dos(2020, 3, 4, 5, 6, 8);
  // The base comes from the reverse conversion rather than from a UTC constant, so the cases hold
  // in whatever time zone the test runs.
  ASSERT_TRUE(FileTimeOfDosTime(at, onGrid));
  // down is the last even second at or before the time and up the first at or after it; the two
  // agree only on the grid. With 08 as the base, 1.5 seconds more still gives 08 and 10, with no
  // rounding to the nearer one, and 2 seconds more gives 10 for both.
  struct Case {
    std::uint64_t plus;
    DosDateTime down, up;
  } cases[] = {
      {0, at, at},
      {1, at, Dos(2020, 3, 4, 5, 6, 10)},  // 100 ns past the grid
      {kSecond, at, Dos(2020, 3, 4, 5, 6, 10)},
      {kSecond + kSecond / 2, at, Dos(2020, 3, 4, 5, 6, 10)},
      {2 * kSecond, Dos(2020, 3, 4, 5, 6, 10), Dos(2020, 3, 4, 5, 6, 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plus);
    const FileTimeDosTimes t = DosTimesOfFileTime(onGrid + c.plus);
    EXPECT_EQ(t.down, c.down);
    EXPECT_EQ(t.up, c.up);
    EXPECT_TRUE(t.held);
  }
}

TEST(DosTimesOfFileTime, TellsWhenNeitherNeighbourIsATimeDosCanHold) {
  // The year has seven bits counted from 1980, so DOS dates end with 2107: 1975 lies before that
  // range and 2150 after it. The value with all bits set is beyond what Windows converts to a date
  // at all.
  EXPECT_FALSE(DosTimesOfFileTime(UtcFileTime(1975, 6, 1, 12, 0, 0)).held);
  EXPECT_FALSE(DosTimesOfFileTime(UtcFileTime(2150, 6, 1, 12, 0, 0)).held);
  EXPECT_FALSE(DosTimesOfFileTime(~std::uint64_t{0}).held);
  EXPECT_TRUE(DosTimesOfFileTime(UtcFileTime(1990, 6, 1, 12, 0, 0)).held);
  std::uint64_t ignored = 0;
  // Month 13 and day 0 both fit the bit fields, so the conversion has to check them as calendar
  // values and refuse.
  EXPECT_FALSE(FileTimeOfDosTime(Dos(2020, 13, 1, 0, 0, 0), ignored));
  EXPECT_FALSE(FileTimeOfDosTime(Dos(2020, 1, 0, 0, 0, 0), ignored));
}

// The tests run with TZ=Europe/Berlin: each date has the offset of its own
// season, whatever the season is today.
TEST(DosTimesOfFileTime, EachDateHasTheDaylightSavingOfItsOwnSeason) {
  TIME_ZONE_INFORMATION zone{};
  GetTimeZoneInformation(&zone);
  // Bias is the minutes to add to local time to reach UTC, hence -60 for one hour ahead;
  // DaylightBias adds another -60 in summer. In another zone the hours expected below would not
  // hold, so the test is skipped.
  if (zone.Bias != -60 || zone.DaylightBias != -60) GTEST_SKIP() << "not in Central European Time";
  // Noon UTC is 13:00 in January, at one hour ahead, and 14:00 in July, at two.
  EXPECT_EQ(DosTimesOfFileTime(UtcFileTime(2020, 1, 15, 12, 0, 0)).down, Dos(2020, 1, 15, 13, 0, 0));
  EXPECT_EQ(DosTimesOfFileTime(UtcFileTime(2020, 7, 15, 12, 0, 0)).down, Dos(2020, 7, 15, 14, 0, 0));
  // The way back must use the July offset as well: 14:00 local returns to 12:00 UTC.
  std::uint64_t summer = 0;
  ASSERT_TRUE(FileTimeOfDosTime(Dos(2020, 7, 15, 14, 0, 0), summer));
  EXPECT_EQ(summer, UtcFileTime(2020, 7, 15, 12, 0, 0));
}

// ---- files

class WindowsFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    wchar_t saved[MAX_PATH];
    // Has to be read before the current directory is changed below, since TearDown goes back to
    // it.
    GetCurrentDirectoryW(MAX_PATH, saved);
    savedDirectory_ = saved;
    // GetTempPathW ends its path with a backslash, so none is added. The process id and tick count
    // keep concurrent runs apart, and CreateDirectoryW fails on a name already there, so a test
    // starts in an empty directory.
    directory_ = std::wstring(temp) + L"korvan-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::to_wstring(GetTickCount64());
    ASSERT_TRUE(CreateDirectoryW(directory_.c_str(), nullptr));
    ASSERT_TRUE(SetCurrentDirectoryW(directory_.c_str()));
  }
  void TearDown() override {
    // The directory must be left first: Windows does not remove a directory that is a process's
    // current one.
    SetCurrentDirectoryW(savedDirectory_.c_str());
    testing::RemoveWindowsTree(directory_);
  }
  // A file made through the Windows API; posix makes it with the case
  // taken as it is, so that a case twin can be made where the file system
  // keeps case.
  static bool Make(const std::wstring& name, const std::string& data, bool posix = false) {
    // CREATE_NEW refuses a name that is already taken. The case twin test depends on this: where
    // the file system ignores case, making TWIN.TXT beside twin.txt fails and Make returns false.
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | (posix ? FILE_FLAG_POSIX_SEMANTICS : 0), nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD n = 0;
    WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &n, nullptr);
    CloseHandle(h);
    // A short or failed write counts as failure, so a test never goes on with a file holding less
    // than it asked for.
    return n == data.size();
  }
  // Asks Windows directly instead of the host under test, so that an erasure is confirmed
  // independently of the code that made it.
  static bool Exists(const std::wstring& name) { return GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES; }
  // Reads through the host under test, so it also checks that the DOS path resolves. A failed
  // opening gives a text of its own, distinct from the empty string of an empty file. One read of
  // at most 256 bytes is made, enough for the contents used here.
  std::string Read(std::string_view dosPath) {
    FileHandle h = kNoFile;
    if (files.Open(dosPath, h) != 0) return "(not opened)";
    char buffer[256];
    std::size_t n = 0;
    (void)files.Read(h, buffer, sizeof buffer, n);
    (void)files.Close(h);
    return std::string(buffer, n);
  }

  WindowsDosFiles files;
  std::wstring directory_;
  std::wstring savedDirectory_;
};

TEST_F(WindowsFilesTest, DeviceNamesAreNeverListedOpenedCreatedOrErased) {
  ASSERT_TRUE(Make(L"plain.txt", "x"));
  SearchResult r;
  // Finding, opening, erasing and asking for attributes answer as if the name did not exist, while
  // creating is denied, so no caller can make a file of that name. A path in front (.\CON) changes
  // nothing.
  for (const char* device : {"CON", "nul.txt", "Aux", "COM1.ZIP", "LPT9", "PRN.", ".\\CON", "CONIN$"}) {
    SCOPED_TRACE(device);
    FileHandle h = kNoFile;
    EXPECT_EQ(files.FindFirst(device, attribute::kAnyEntry, r), dos_error::kFileNotFound);
    EXPECT_EQ(files.Open(device, h), dos_error::kFileNotFound);
    EXPECT_EQ(files.Erase(device), dos_error::kFileNotFound);
    EXPECT_EQ(files.Create(device, h), dos_error::kAccessDenied);
    std::uint16_t a = 0;
    EXPECT_EQ(files.GetAttributes(device, a), dos_error::kFileNotFound);
  }
  // A device used as a directory is a fault of the path, not of the file, and so gives the other
  // error.
  EXPECT_EQ(files.FindFirst("CON\\X.ZIP", attribute::kAnyEntry, r), dos_error::kPathNotFound);
  // Only the file is listed.
  ASSERT_EQ(files.FindFirst("*.*", attribute::kAnyEntry, r), 0);
  EXPECT_EQ(std::string(r.name.View()), "plain.txt");
  // The search used kAnyEntry, so the end after one file also shows that the entries "." and ".."
  // are not listed.
  EXPECT_EQ(files.FindNext(r), dos_error::kNoMoreFiles);
}

TEST_F(WindowsFilesTest, ALongNameIsSeenThroughItsShortName) {
  ASSERT_TRUE(Make(L"long-archive-name.zip", "PK long"));
  WIN32_FIND_DATAW d{};
  HANDLE h = FindFirstFileW(L"long-archive-name.zip", &d);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FindClose(h);
  std::string shortName;
  // The expected short name is taken from Windows, since its form is the file system's choice. It
  // must also convert to code page 437, because it is used as a DOS path below.
  if (d.cAlternateFileName[0] == L'\0' || !Cp437OfWide(d.cAlternateFileName, shortName)) {
    GTEST_SKIP() << "the file system gives no short names";
  }
  SearchResult r;
  ASSERT_EQ(files.FindFirst("*.ZIP", attribute::kAnyEntry, r), 0);
  EXPECT_EQ(std::string(r.name.View()), shortName);
  EXPECT_EQ(r.size, 7u);
  EXPECT_EQ(files.FindNext(r), dos_error::kNoMoreFiles);
  EXPECT_EQ(Read(shortName), "PK long");
  // The long name exists on disk but is no name in the DOS view, so it is not found; only the
  // short one leads to the file.
  EXPECT_EQ(files.FindFirst("long-archive-name.zip", attribute::kAnyEntry, r), dos_error::kFileNotFound);
  EXPECT_EQ(files.Erase(shortName), 0);
  EXPECT_FALSE(Exists(L"long-archive-name.zip"));
}

TEST_F(WindowsFilesTest, NamesDifferingOnlyInCaseResolveToNone) {
  ASSERT_TRUE(Make(L"twin.txt", "lower"));
  if (!Make(L"TWIN.TXT", "upper", true)) GTEST_SKIP() << "the file system cannot hold case twins";
  ASSERT_TRUE(Make(L"Other.txt", "other"));
  SearchResult r;
  FileHandle h = kNoFile;
  EXPECT_EQ(files.FindFirst("TWIN.TXT", attribute::kAnyEntry, r), dos_error::kFileNotFound);
  EXPECT_EQ(files.Open("twin.txt", h), dos_error::kFileNotFound);
  EXPECT_EQ(files.Erase("Twin.Txt"), dos_error::kFileNotFound);
  // Creating is denied rather than not found: writing over would mean picking one of the twins,
  // and a new file would add a third name of the same spelling.
  EXPECT_EQ(files.Create("twin.txt", h), dos_error::kAccessDenied);
  // A wildcard passes over both twins too, and leaves the file with a name of its own reachable in
  // any case.
  ASSERT_EQ(files.FindFirst("*.TXT", attribute::kAnyEntry, r), 0);
  EXPECT_EQ(std::string(r.name.View()), "Other.txt");
  EXPECT_EQ(files.FindNext(r), dos_error::kNoMoreFiles);
  EXPECT_EQ(Read("OTHER.TXT"), "other");
}

TEST_F(WindowsFilesTest, ReadOnlyIsCheckedBeforeAnyWriteCreateOverSetTimeOrErasure) {
  ASSERT_TRUE(Make(L"KEEP.TXT", "kept"));
  FileHandle before = kNoFile;
  // Opened while the file is still writable, because Open refuses it once the attribute is set.
  // The handle is kept to try SetFileTime later.
  ASSERT_EQ(files.Open("KEEP.TXT", before), 0);
  ASSERT_TRUE(SetFileAttributesW(L"KEEP.TXT", FILE_ATTRIBUTE_READONLY));
  SearchResult r;
  ASSERT_EQ(files.FindFirst("KEEP.TXT", attribute::kAnyEntry, r), 0);
  EXPECT_EQ(r.attribute & attribute::kReadOnly, attribute::kReadOnly);
  FileHandle h = kNoFile;
  EXPECT_EQ(files.Open("KEEP.TXT", h), dos_error::kAccessDenied);
  EXPECT_EQ(files.Create("KEEP.TXT", h), dos_error::kAccessDenied);
  EXPECT_EQ(files.Erase("KEEP.TXT"), dos_error::kAccessDenied);
  // A handle from before the change gives no way round the attribute: it counts as it is at the
  // time of the call.
  EXPECT_EQ(files.SetFileTime(before, Dos(2001, 2, 3, 4, 5, 6)), dos_error::kAccessDenied);
  EXPECT_EQ(files.Close(before), 0);
  // Read opens through the same host, which refuses read-only files, so the attribute has to go
  // before the contents can be compared.
  SetFileAttributesW(L"KEEP.TXT", FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(Read("KEEP.TXT"), "kept");
}

TEST_F(WindowsFilesTest, CreateWriteTimeAndErase) {
  FileHandle h = kNoFile;
  ASSERT_EQ(files.Create("ZipFile.Rsp", h), 0);
  EXPECT_EQ(files.WriteBytes(h, "A.TXT\r\n"), 0);
  // Six seconds is even and so on the two-second grid; that is why the search below reports the
  // same stamp both as dateTime and as dateTimeUp.
  const DosDateTime stamp = Dos(2001, 2, 3, 4, 5, 6);
  EXPECT_EQ(files.SetFileTime(h, stamp), 0);
  EXPECT_EQ(files.WriteBytes(h, "B.TXT\r\n"), 0);  // written after the time: the time stays
  EXPECT_EQ(files.Close(h), 0);
  EXPECT_EQ(Read("ZIPFILE.RSP"), "A.TXT\r\nB.TXT\r\n");
  SearchResult r;
  ASSERT_EQ(files.FindFirst("zipfile.rsp", attribute::kAnyEntry, r), 0);
  // The name keeps the case it was created with, although the search asked in lower case.
  EXPECT_EQ(std::string(r.name.View()), "ZipFile.Rsp");
  EXPECT_EQ(r.dateTime, stamp);
  EXPECT_EQ(r.dateTimeUp, stamp);
  EXPECT_EQ(r.size, 14u);
  // Created over: emptied.
  ASSERT_EQ(files.Create("ZIPFILE.RSP", h), 0);
  EXPECT_EQ(files.Close(h), 0);
  EXPECT_EQ(Read("ZipFile.Rsp"), "");
  EXPECT_EQ(files.Erase("zipFILE.rsp"), 0);
  EXPECT_FALSE(Exists(L"ZipFile.Rsp"));
  EXPECT_EQ(files.Erase("ZipFile.Rsp"), dos_error::kFileNotFound);
}

// Another program appends "more" to the file, behind korvan's back.
void AppendMore(const wchar_t* name) {
  // Share mode 0 makes this opening fail if a handle to the file is still open, so it also shows
  // that the search or identification before it kept none. A failed ASSERT leaves only this
  // helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
  HANDLE h = CreateFileW(name, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  SetFilePointer(h, 0, nullptr, FILE_END);
  DWORD n = 0;
  WriteFile(h, "more", 4, &n, nullptr);
  CloseHandle(h);
}

TEST_F(WindowsFilesTest, AnErasureLeavesAFileThatChangedSinceTheSearch) {
  ASSERT_TRUE(Make(L"A.TXT", "one"));
  SearchResult r;
  // Erase is given only a name, so what it compares with must be what this same host object
  // remembers from the search. The file grows from 3 bytes to 7 in between, and the erasure is
  // refused.
  ASSERT_EQ(files.FindFirst("A.TXT", attribute::kAnyEntry, r), 0);
  ASSERT_NO_FATAL_FAILURE(AppendMore(L"A.TXT"));
  EXPECT_EQ(files.Erase("A.TXT"), dos_error::kAccessDenied);
  EXPECT_TRUE(Exists(L"A.TXT"));
}

using testing::UnderWine;

TEST_F(WindowsFilesTest, TheRecycleBinTakesOnlyTheFileCompared) {
  // Under Wine the Recycle Bin is a trash of the test's own.
  if (testing::WineTrashHome().empty()) GTEST_SKIP() << "the Recycle Bin is the user's own";
  const std::wstring trashed = testing::WineTrashHome() + L"\\Trash\\files\\";
  ASSERT_TRUE(Make(L"A.TXT", "one"));
  ASSERT_TRUE(Make(L"B.TXT", "two"));
  ASSERT_TRUE(Make(L"C.TXT", "three"));
  ASSERT_TRUE(Make(L"NEW.TMP", "saved by an editor"));
  // The identities are taken before anything changes; B.TXT is altered afterwards, so its identity
  // is out of date when it is used.
  FileIdentity a, b, c;
  ASSERT_EQ(files.Identify("A.TXT", a), 0);
  ASSERT_EQ(files.Identify("B.TXT", b), 0);
  ASSERT_EQ(files.Identify("C.TXT", c), 0);
  ASSERT_NO_FATAL_FAILURE(AppendMore(L"B.TXT"));

  EXPECT_EQ(files.TrashIfUnchanged("a.txt", a), dos_error::kNone);
  EXPECT_FALSE(Exists(L"A.TXT")) << "the file leaves its place";
  EXPECT_EQ(files.TrashIfUnchanged("B.TXT", b), dos_error::kFileChanged);
  EXPECT_EQ(Read("B.TXT"), "twomore");
  // A missing name is reported as not found, not as changed, even though an identity of another
  // file is passed.
  EXPECT_EQ(files.TrashIfUnchanged("NONE.TXT", b), dos_error::kFileNotFound);
  EXPECT_TRUE(Exists(trashed + L"A.TXT")) << "in the test's own trash";

  // What remains: the shell moves the file by its name. The name cannot be
  // renamed over while the file checked is held; but an editor's save that
  // renames the file checked away and its new one to the name, between the
  // check and the shell's move, has the new file moved. That one is in the
  // Recycle Bin, not lost, the file checked stays where the editor put it,
  // and the move says changed.
  WindowsDosFiles::Options options;
  // Both start as the opposite of what is expected, so a hook that never ran would fail the test.
  bool replaced = true, saved = false;
  options.eraseHook = [&](EraseMoment) {
    // Two ways to save: renaming over C.TXT, which must fail while it is held, then moving C.TXT
    // aside to C.BAK and NEW.TMP into its place, which succeeds.
    replaced = MoveFileExW(L"NEW.TMP", L"C.TXT", MOVEFILE_REPLACE_EXISTING) != 0;
    saved = MoveFileExW(L"C.TXT", L"C.BAK", 0) != 0 && MoveFileExW(L"NEW.TMP", L"C.TXT", 0) != 0;
  };
  // The hook is handed over at construction, hence a second host. The identity c came from the
  // first one and is still valid here: it describes the file, not the host object that read it.
  WindowsDosFiles hooked(std::move(options));
  const HostStatus moved = hooked.TrashIfUnchanged("C.TXT", c);
  // Wine names an open file by the name it was opened by, even after it
  // moved: the move cannot tell where the file checked went.
  if (!UnderWine()) {
    EXPECT_EQ(moved, dos_error::kFileChanged);
  }
  EXPECT_FALSE(replaced) << "a name held is not renamed over";
  EXPECT_TRUE(saved);
  EXPECT_FALSE(Exists(L"C.TXT"));
  // The file that was checked survives under its new name with its old contents, while the
  // editor's file is the one that left C.TXT.
  EXPECT_EQ(Read("C.BAK"), "three");
  EXPECT_TRUE(Exists(trashed + L"C.TXT")) << "the file saved is in the Recycle Bin";
  testing::EmptyWineTrash();
}

TEST_F(WindowsFilesTest, AttributesDirectoriesAndMissingPaths) {
  ASSERT_TRUE(CreateDirectoryW(L"SUB", nullptr));
  ASSERT_TRUE(Make(L"SUB\\IN.TXT", "in"));
  ASSERT_TRUE(Make(L"HIDDEN.TXT", "h"));
  SetFileAttributesW(L"HIDDEN.TXT", FILE_ATTRIBUTE_HIDDEN);
  SearchResult r;
  // Without the hidden bit in the search attribute the file is not found, though it is named
  // exactly.
  EXPECT_EQ(files.FindFirst("HIDDEN.TXT", 0, r), dos_error::kFileNotFound);
  ASSERT_EQ(files.FindFirst("HIDDEN.TXT", attribute::kAnyEntry, r), 0);
  EXPECT_EQ(r.attribute & attribute::kHidden, attribute::kHidden);
  std::uint16_t a = 0;
  ASSERT_EQ(files.GetAttributes("sub", a), 0);
  EXPECT_EQ(a & attribute::kDirectory, attribute::kDirectory);
  ASSERT_EQ(files.GetAttributes(".\\Sub\\.", a), 0);
  EXPECT_EQ(Read("sub\\in.txt"), "in");
  EXPECT_EQ(Read(".\\SUB\\..\\SUB\\IN.TXT"), "in");
  FileHandle h = kNoFile;
  // A directory exists but cannot be opened or erased as a file, so access is denied; the
  // not-found errors are kept for names that are missing.
  EXPECT_EQ(files.Open("SUB", h), dos_error::kAccessDenied);
  EXPECT_EQ(files.Erase("SUB"), dos_error::kAccessDenied);
  EXPECT_EQ(files.Open("NONE\\IN.TXT", h), dos_error::kPathNotFound);
  // IN.TXT lies in SUB and not here, so the directory part of this path does not resolve. A path
  // with no name after its last backslash gives the same error below.
  EXPECT_EQ(files.Open("IN.TXT\\X", h), dos_error::kPathNotFound);
  EXPECT_EQ(files.FindFirst("NONE.ZIP", attribute::kAnyEntry, r), dos_error::kFileNotFound);
  EXPECT_EQ(files.FindFirst("*.ZIP", attribute::kAnyEntry, r), dos_error::kFileNotFound);
  EXPECT_EQ(files.FindFirst("SUB\\", attribute::kAnyEntry, r), dos_error::kPathNotFound);
}

TEST_F(WindowsFilesTest, SizesOf4GiBAndMoreAreFlagged) {
  HANDLE h = CreateFileW(L"BIG.BIN", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD ignored = 0;
  // Sparse, the file need not occupy its 4 GiB on disk. The result is ignored because a file
  // system without sparse files may still have the room; whether the file grew is checked below.
  DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
  LARGE_INTEGER size;
  // Five bytes past 4 GiB: a size cut to 32 bits would read 5 and look like a tiny file.
  size.QuadPart = (std::int64_t{1} << 32) + 5;
  const bool grown = SetFilePointerEx(h, size, nullptr, FILE_BEGIN) && SetEndOfFile(h);
  CloseHandle(h);
  if (!grown) GTEST_SKIP() << "no room for a file of 4 GiB";
  SearchResult r;
  ASSERT_EQ(files.FindFirst("BIG.BIN", attribute::kAnyEntry, r), 0);
  EXPECT_TRUE(r.sizeOver32Bits);
  // The 32-bit size stays at its maximum and the flag tells that it is not exact; FileSize gives
  // the true value in 64 bits.
  EXPECT_EQ(r.size, 0xFFFFFFFFu);
  FileHandle f = kNoFile;
  ASSERT_EQ(files.Open("BIG.BIN", f), 0);
  std::uint64_t bytes = 0;
  EXPECT_EQ(files.FileSize(f, bytes), 0);
  EXPECT_EQ(bytes, (std::uint64_t{1} << 32) + 5);
  EXPECT_EQ(files.Close(f), 0);
}

// ---- process

TEST(ExitStatusOfExitCode, CodesAbove255AreAnAbnormalEnd) {
  EXPECT_EQ(ExitStatusOfExitCode(0), 0);
  EXPECT_EQ(ExitStatusOfExitCode(3), 3);
  EXPECT_EQ(ExitStatusOfExitCode(255), 255);
  // Above 255 the status is 0x100 plus the low byte of the code: 256 gives 0x100 and 0xC000013A
  // gives 0x13A. So an abnormal end is never taken for 0, even when the low byte is 0.
  EXPECT_EQ(ExitStatusOfExitCode(256), 0x100);
  EXPECT_EQ(ExitStatusOfExitCode(0xC000013A), 0x13A);
}

std::string Block(const std::vector<std::uint8_t>& block) { return std::string(block.begin(), block.end()); }
std::string Z(std::string_view s) { return std::string(s) + '\0'; }
// The length is given because the text starts with a null and would otherwise be read as empty.
// The first null ends the variables; the bytes 1 and 0 are the count word, low byte first, that
// DOS puts before the program's path.
const std::string kTail = std::string("\0\1\0", 3);

TEST(WindowsEnvironmentBlock, UpperCaseNamesWithoutTheDriveDirectories) {
  // Names turn to upper case, accents included (0x90 is the capital E with acute), and values keep
  // theirs. E is dropped because code page 437 has no euro sign. The interpreter passed as second
  // argument goes unused, as ComSpec is set; in the next case it is missing and the argument fills
  // in, placed first.
  EXPECT_EQ(Block(BuildWindowsEnvironmentBlock({L"=C:=C:\\work", L"ComSpec=C:\\windows\\system32\\cmd.exe",
                                                L"Path=C:\\bin", L"caf\u00E9=cr\u00E8me", L"E=\u20AC"},
                                               L"C:\\other\\cmd.exe", L"C:\\k\\korvan.exe")),
            Z("COMSPEC=C:\\windows\\system32\\cmd.exe") + Z("PATH=C:\\bin") + Z("CAF\x90=cr\x8Ame") + kTail +
                Z("C:\\k\\korvan.exe"));
  EXPECT_EQ(Block(BuildWindowsEnvironmentBlock({L"PATH=C:\\bin"}, L"C:\\windows\\system32\\cmd.exe", L"K.EXE")),
            Z("COMSPEC=C:\\windows\\system32\\cmd.exe") + Z("PATH=C:\\bin") + kTail + Z("K.EXE"));
}

std::vector<std::wstring> Texts(const std::wstring& block) {
  std::vector<std::wstring> texts;
  // The block ends with an empty text, so a null where a text should start stops the loop.
  for (std::size_t i = 0; i < block.size() && block[i] != L'\0';) {
    const std::size_t end = block.find(L'\0', i);
    texts.push_back(block.substr(i, end - i));
    i = end + 1;
  }
  return texts;
}

TEST(ChildEnvironment, OwnDirectoryFirstOnPathAndNoCurrentDirectorySearch) {
  // The result is sorted by name without regard to case: a, B, N, P. Unlike the DOS block it keeps
  // the drive directory. The variable that was empty becomes 1, and Path keeps its spelling.
  EXPECT_EQ(Texts(ChildEnvironment(
                {L"Path=C:\\bin;C:\\windows", L"=C:=C:\\work", L"B=2", L"NoDefaultCurrentDirectoryInExePath=", L"a=1"},
                L"C:\\korvan")),
            (std::vector<std::wstring>{L"=C:=C:\\work", L"a=1", L"B=2", L"NoDefaultCurrentDirectoryInExePath=1",
                                       L"Path=C:\\korvan;C:\\bin;C:\\windows"}));
  // With no path to extend, a PATH holding only the given directory is added.
  EXPECT_EQ(Texts(ChildEnvironment({L"A=1"}, L"C:\\k")),
            (std::vector<std::wstring>{L"A=1", L"NoDefaultCurrentDirectoryInExePath=1", L"PATH=C:\\k"}));
}

TEST(ChildCommandLine, QuotedProgramThenTheParameters) {
  std::wstring line;
  ASSERT_TRUE(ChildCommandLine(L"C:\\windows\\system32\\cmd.exe", L"/C Pkzip -d X.ZIP", line));
  EXPECT_EQ(line, L"\"C:\\windows\\system32\\cmd.exe\" /C Pkzip -d X.ZIP");
  // A space is put in only when the parameters do not start with one: these two blanks stay two,
  // and empty parameters add nothing after the quote.
  ASSERT_TRUE(ChildCommandLine(L"P.EXE", L"  -x", line));
  EXPECT_EQ(line, L"\"P.EXE\"  -x");
  ASSERT_TRUE(ChildCommandLine(L"P.EXE", L"", line));
  EXPECT_EQ(line, L"\"P.EXE\"");
  // A quote inside the program name would end the quoting early, so no line is built.
  EXPECT_FALSE(ChildCommandLine(L"P\".EXE", L"", line));
}

TEST(ProgramAmong, TheArchiverNameWithAnExtensionTheInterpreterRuns) {
  // The match ignores case, but the answer is the name as the directory has it. An empty third
  // argument still lets .bat, .com, .exe and .cmd count.
  EXPECT_EQ(ProgramAmong({L"a.txt", L"pkzip.Bat"}, L"Pkzip", L""), L"pkzip.Bat");
  for (const wchar_t* name : {L"PKZIP.COM", L"pkzip.exe", L"PkZip.cmd"}) {
    EXPECT_EQ(ProgramAmong({name}, L"Pkzip", L""), name);
  }
  EXPECT_EQ(ProgramAmong({L"PKZIP.VBS"}, L"Pkzip", L".COM;.EXE;.VBS"), L"PKZIP.VBS");
  // None may match: .VBS is not in this list, PKZIP has no extension, .ZIP does not run, XPKZIP is
  // another name, and PKZIP.EXE.TXT ends in .TXT.
  EXPECT_EQ(ProgramAmong({L"PKZIP.VBS", L"PKZIP", L"PKZIP.ZIP", L"XPKZIP.EXE", L"PKZIP.EXE.TXT"}, L"Pkzip", L".COM"),
            L"");
}

// Takes over the directory of its own and the change into it, which the search of the current
// directory and the child processes need.
class WindowsProcessTest : public WindowsFilesTest {};

TEST_F(WindowsProcessTest, AnArchiverInTheCurrentDirectoryIsFound) {
  WindowsProcess process;
  // Asked once before the file exists and again after, so the answer must come from the directory
  // at each call.
  EXPECT_EQ(process.ProgramInCurrentDirectory("Pkzip"), "");
  ASSERT_TRUE(Make(L"pkZIP.bat", "@echo planted"));
  EXPECT_EQ(process.ProgramInCurrentDirectory("Pkzip"), "pkZIP.bat");
}

// The command interpreter the environment block names runs, and its exit
// code comes back; the child's environment has its PATH and the variable.
TEST_F(WindowsProcessTest, RunsThroughTheSystemInterpreter) {
  WindowsProcess process;
  const std::string block = Block(process.EnvironmentBlock());
  const std::size_t at = block.find("COMSPEC=");
  ASSERT_NE(at, std::string::npos);
  // Skips the eight characters of "COMSPEC=" and stops at the null that ends this variable.
  const std::string comspec = block.substr(at + 8, block.find('\0', at) - at - 8);
  process.SwapVectors();
  // RunProgram's 0 says only that the program was run; its exit code comes separately from
  // ExitStatus.
  EXPECT_EQ(process.RunProgram(comspec, "/C exit 7"), 0);
  EXPECT_EQ(process.ExitStatus(), 7);
  // The interpreter exits with 5 only if the variable reached it, so the status shows the child
  // got the environment built for it.
  EXPECT_EQ(process.RunProgram(comspec, "/C if defined NoDefaultCurrentDirectoryInExePath exit 5"), 0);
  EXPECT_EQ(process.ExitStatus(), 5);
  process.SwapVectors();
  // A missing directory and a missing file give different errors, as they do for files.
  EXPECT_EQ(process.RunProgram("C:\\NO\\SUCH.EXE", ""), dos_error::kPathNotFound);
  EXPECT_EQ(process.RunProgram("NOSUCH.EXE", ""), dos_error::kFileNotFound);
}

}  // namespace
}  // namespace korvan
