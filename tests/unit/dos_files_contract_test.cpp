// What every host's DosFiles does, written once and run over each host: the
// in-memory fake, and the host the tests were built for (POSIX or Windows)
// in a temporary directory. A host joins with a small HostFiles of its own
// and one line in the list at the end.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>

#include "windows_test_tree.h"
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "dos/dos_names.h"
#include "platform/fake/fake_platform.h"
#include "text/cp437.h"
#ifdef _WIN32
#include "platform/windows/windows_files.h"
#include "platform/windows/windows_files_probe.h"
#include "platform/windows/windows_text.h"
#include "platform/windows/windows_time.h"
#else
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_time.h"
#endif
#include "test_trash.h"

namespace korvan {
namespace {

// Packs a date and time into the two DOS words, time first. 2020-06-15 12:34:56 gives the time
// 12<<11 | 34<<5 | 28 = 0x645C and the date 40<<9 | 6<<5 | 15 = 0x50CF. Seconds are halved, so an
// odd second would be lost; the tests use even ones. Nothing checks the ranges, and a year before
// 1980 does not fit.
constexpr DosDateTime Dos(int year, int month, int day, int hour, int minute, int second) {
  return {static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2)),
          static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day)};
}

// What the contract expects of an ordinary file on each host, so a host without an archive bit has
// to report it as well.
constexpr std::uint8_t kPlain = attribute::kArchive;
constexpr std::uint8_t kReadOnly = attribute::kArchive | attribute::kReadOnly;
// The first size that no longer fits in 32 bits, 4294967296.
constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;

// What a trash holds, in the order of the deletion dates (to the second),
// then of the names there: each file beneath prefix by its DOS path, any
// other as "(elsewhere) " and its path; with its bytes.
std::vector<std::pair<std::string, std::string>> TrashedBeneath(std::vector<testing::TrashEntry> entries,
                                                                const std::string& prefix) {
  // Dates are equal within a second. The order by name comes from the entries as they were passed
  // in, and only a stable sort keeps it among entries of the same date.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.date < b.date; });
  std::vector<std::pair<std::string, std::string>> out;
  for (const testing::TrashEntry& e : entries) {
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // path begins with prefix. The callers end prefix with a slash: "/tmp/kvabc/SUB/SAME.TXT"
    // beneath "/tmp/kvabc/" leaves "SUB/SAME.TXT".
    std::string path = e.path.rfind(prefix, 0) == 0 ? e.path.substr(prefix.size()) : "(elsewhere) " + e.path;
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    // The marker goes through DosUpper with the path, so a failing test prints it as "(ELSEWHERE)
    // ".
    out.emplace_back(DosUpper(path), e.bytes);
  }
  return out;
}

// One host under test: its DosFiles, rooted at a fresh empty directory that
// is the current one, and the means to set up and look at host files behind
// its back. Paths are DOS paths relative to that directory.
class HostFiles {
 public:
  // Tests hold a host by a pointer to this class, and deleting it must reach the derived
  // destructor, which gives back the current directory and removes the temporary tree.
  virtual ~HostFiles() = default;
  // The object belongs to the host and goes with it, so no reference may be kept beyond the host's
  // life.
  virtual DosFiles& files() = 0;
  // A hidden file's name begins with a dot, which a POSIX host needs.
  virtual void MakeFile(const std::string& path, const std::string& bytes, DosDateTime time,
                        std::uint8_t attributes) = 0;
  virtual void MakeDirectory(const std::string& path, std::uint8_t attributes) = 0;
  // Whether the host's file system keeps the read-only attribute of a
  // directory (Wine drops it).
  virtual bool KeepsReadOnlyDirectories() { return true; }
  // A file of that size whose bytes are all zero.
  virtual void MakeSparseFile(const std::string& path, std::uint64_t size) = 0;
  // Answers without going through files(), so that a test can compare what the code under test
  // reports with what is there. Pass the name in the case it was made with, since the POSIX host
  // looks for exactly that.
  virtual bool Exists(const std::string& path) = 0;
  // The path should name a file that is there. For a missing one the hosts differ: the fake
  // follows the result of Find unchecked, Windows gives "(not opened)" and POSIX an empty string.
  virtual std::string Contents(const std::string& path) = 0;
  // A second name for the file at target, as a hard link makes one.
  virtual void MakeLink(const std::string& path, const std::string& target) = 0;
  // Another file, new, put in the place of the one at path, as a rename
  // over it does.
  virtual void ReplaceFile(const std::string& path, const std::string& bytes, DosDateTime time) = 0;
  // Runs body while no further file can be opened.
  virtual void WithoutFreeHandles(const std::function<void()>& body) = 0;
  // From now on the bytes written through this handle, the only one open,
  // go to a full disk.
  virtual void FailWrites(FileHandle handle) = 0;
  // A rename that may replace a file, as an editor's atomic save does; false
  // when the host refuses it.
  virtual bool TryReplace(const std::string& from, const std::string& to) = 0;
  // Sets what the host's erases call at each of their moments.
  virtual void OnErase(EraseHook hook) = 0;
  // Whether an erase takes a file aside from its name before it checks it
  // (the name is then free for a while), rather than holding the name while
  // it checks and erases.
  virtual bool TakesAside() { return true; }
  // Every name in the current directory, hidden ones too, in upper case and
  // in order.
  virtual std::vector<std::string> AllNames() = 0;
  // Whether the test may move files to the host's trash.
  virtual bool HasTrash() { return true; }
  // What the host's trash holds, in the order moved there: each file's path
  // before (in upper case, relative to the current directory) and its
  // bytes.
  virtual std::vector<std::pair<std::string, std::string>> Trashed() = 0;
};

// ---- the fake host

class FakeHostFiles final : public HostFiles {
 public:
  // The fake is at once the DosFiles under test and the store that the tests set up and look into,
  // so the functions below work on the same object.
  DosFiles& files() override { return fake_; }
  void MakeFile(const std::string& path, const std::string& bytes, DosDateTime time, std::uint8_t attributes) override {
    fake_.AddFile(path, bytes, time, attributes);
  }
  void MakeDirectory(const std::string& path, std::uint8_t attributes) override {
    fake_.AddDirectory(path, attributes);
  }
  // Only the size is recorded, in sparseBytes, and the data stays empty; a test of more than 4 GiB
  // takes no such memory.
  void MakeSparseFile(const std::string& path, std::uint64_t size) override {
    fake_.AddFile(path, "");
    fake_.Find(path)->sparseBytes = size;
  }
  void MakeLink(const std::string& path, const std::string& target) override { fake_.AddLink(path, target); }
  // Does the work of a rename in two steps: the new file gets path as a second name, in place of
  // what was there, and then loses its first. Calling AddFile on path would not do, because the
  // contract counts that as a change to the same file, for which SameFile still holds.
  void ReplaceFile(const std::string& path, const std::string& bytes, DosDateTime time) override {
    fake_.AddFile("NEW-FILE.TMP", bytes, time);
    fake_.AddLink(path, "NEW-FILE.TMP");
    ASSERT_EQ(fake_.Erase("NEW-FILE.TMP"), dos_error::kNone);
  }
  bool Exists(const std::string& path) override { return fake_.Exists(path); }
  std::string Contents(const std::string& path) override { return fake_.Find(path)->data; }
  // Only opening and creating are refused; other operations go on, as they would on a host whose
  // handles are used up. The fault is lifted after body, so the test can open files again.
  void WithoutFreeHandles(const std::function<void()>& body) override {
    fake_.fault = [](FakeOp op, std::string_view) -> DosError {
      return op == FakeOp::kOpen || op == FakeOp::kCreate ? dos_error::kTooManyOpenFiles : 0;
    };
    body();
    fake_.fault = nullptr;
  }
  // The handle is not looked at: each later write of the fake fails, and the fault stays set after
  // the test's loop goes round. It hits writes alone, so the next Create still works.
  void FailWrites(FileHandle) override {
    fake_.fault = [](FakeOp op, std::string_view) -> DosError {
      return op == FakeOp::kWrite ? dos_error::kDiskWrite : 0;
    };
  }
  // The same link and erase as in ReplaceFile, but a missing source is refused first, as a rename
  // would refuse it, instead of being linked.
  bool TryReplace(const std::string& from, const std::string& to) override {
    if (!fake_.Exists(from)) return false;
    fake_.AddLink(to, from);
    return fake_.Erase(from) == dos_error::kNone;
  }
  void OnErase(EraseHook hook) override { fake_.eraseHook = std::move(hook); }
  std::vector<std::pair<std::string, std::string>> Trashed() override {
    std::vector<std::pair<std::string, std::string>> out;
    for (const TrashedFile& t : fake_.trash) out.emplace_back(t.from, t.file.data);
    return out;
  }
  // The order and case are made here, since a test compares this list with one it wrote out or
  // sorted itself.
  std::vector<std::string> AllNames() override {
    std::vector<std::string> names = fake_.Names(".");
    for (std::string& n : names) n = DosUpper(n);
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  FakeDosFiles fake_;
};

namespace fs = std::filesystem;

#ifdef _WIN32
// ---- the Windows host

class WindowsHostFiles final : public HostFiles {
 public:
  WindowsHostFiles() {
    wchar_t temp[MAX_PATH];
    // A constructor cannot use the ASSERT macros, and a test that ran on would create and erase
    // files in whatever directory is current. So the process ends here.
    if (GetTempPathW(MAX_PATH, temp) == 0) std::abort();
    // Process numbers repeat from one run under Wine to the next: a name
    // that is taken is passed over.
    static unsigned made = 0;
    // Only a name that is already taken leads to another try. After any other failure the loop
    // ends, and current_path below throws because the directory is not there.
    do {
      root_ = std::wstring(temp) + L"kv" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++made);
    } while (!CreateDirectoryW(root_.c_str(), nullptr) && GetLastError() == ERROR_ALREADY_EXISTS);
    // Remembered before the change, since the destructor has to leave root_ first: Windows does
    // not remove a directory that is a process's current one.
    previous_ = fs::current_path();
    fs::current_path(root_);
    rootUnix_ = testing::WineUnixPath(root_);
    WindowsDosFiles::Options options;
    // The option is fixed when files_ is built, while a test sets its hook later and may clear it
    // again. This one therefore passes each moment on to whatever hook_ holds then, and does
    // nothing when it is empty.
    options.eraseHook = [this](EraseMoment moment) {
      if (hook_) hook_(moment);
    };
    files_ = std::make_unique<WindowsDosFiles>(std::move(options));
  }
  ~WindowsHostFiles() override {
    // files_ goes first, as it may still hold something open beneath root_, and its callback
    // refers to this object.
    files_.reset();
    // With an error code the call does not throw; an exception out of a destructor would end the
    // whole test program.
    std::error_code ignored;
    fs::current_path(previous_, ignored);
    testing::RemoveWindowsTree(root_);
    testing::EmptyWineTrash();
  }

  DosFiles& files() override { return *files_; }
  // The order matters. The time is set through the handle after the write, which would otherwise
  // change it, and the attributes come last, because a file that is already read-only could not be
  // opened for writing.
  void MakeFile(const std::string& path, const std::string& bytes, DosDateTime time, std::uint8_t attributes) override {
    const std::wstring host = WideOfCp437(path);
    // A file that is there is emptied and written again: the same file.
    HANDLE h = CreateFileW(host.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    DWORD n = 0;
    const bool written = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) != 0;
    std::uint64_t value = 0;
    // When the DOS time cannot be converted, timed is false and the call below is not made, so a
    // meaningless value never reaches the file.
    const bool timed = FileTimeOfDosTime(time, value);
    const FILETIME t{static_cast<DWORD>(value & 0xFFFFFFFFu), static_cast<DWORD>(value >> 32)};
    const bool set = timed && ::SetFileTime(h, nullptr, nullptr, &t);
    CloseHandle(h);
    // The results are checked only after CloseHandle, since a failed ASSERT returns at once and
    // would leave the file open.
    ASSERT_TRUE(written && n == bytes.size()) << path;
    ASSERT_TRUE(set) << path;
    SetAttributes(host, attributes & ~attribute::kDirectory);
  }
  void MakeDirectory(const std::string& path, std::uint8_t attributes) override {
    const std::wstring host = WideOfCp437(path);
    ASSERT_TRUE(CreateDirectoryW(host.c_str(), nullptr)) << path;
    SetAttributes(host, attributes);
    // Looks at what the file system kept instead of trusting that the call succeeded. Only a
    // read-only directory can tell, so others leave the flag alone.
    if ((attributes & attribute::kReadOnly) != 0) {
      keepsReadOnlyDirectories_ = (GetFileAttributesW(host.c_str()) & FILE_ATTRIBUTE_READONLY) != 0;
    }
  }
  // The answer comes from the last read-only directory that was made, so a test has to make one
  // before it asks; until then it is true.
  bool KeepsReadOnlyDirectories() override { return keepsReadOnlyDirectories_; }
  void MakeSparseFile(const std::string& path, std::uint64_t size) override {
    HANDLE h =
        CreateFileW(WideOfCp437(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    DWORD ignored = 0;
    // The result is ignored: where the file cannot be made sparse it still gets its full size and
    // merely takes up the space. Whether the test can go on is decided by grown.
    DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    // SetEndOfFile puts the end where the file pointer stands, so the pointer has to be moved
    // there first.
    const bool grown = SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h);
    CloseHandle(h);
    ASSERT_TRUE(grown) << path;
  }
  // CreateHardLinkW takes the new name first and the existing file second, the opposite of the
  // POSIX link call.
  void MakeLink(const std::string& path, const std::string& target) override {
    ASSERT_TRUE(CreateHardLinkW(WideOfCp437(path).c_str(), WideOfCp437(target).c_str(), nullptr)) << path;
  }
  // The new file is made under a name of its own and then moved over path, so it is a different
  // file even when its bytes and time equal those of the old one.
  void ReplaceFile(const std::string& path, const std::string& bytes, DosDateTime time) override {
    MakeFile("NEW-FILE.TMP", bytes, time, kPlain);
    ASSERT_TRUE(MoveFileExW(L"NEW-FILE.TMP", WideOfCp437(path).c_str(), MOVEFILE_REPLACE_EXISTING)) << path;
  }
  bool Exists(const std::string& path) override {
    return GetFileAttributesW(WideOfCp437(path).c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  std::string Contents(const std::string& path) override {
    // A file that is open elsewhere can be read only if this open shares the access the other
    // handle has, so writing is shared as well as reading.
    HANDLE h = CreateFileW(WideOfCp437(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The ASSERT macros need a function that returns nothing. This text goes back instead and
    // shows up in the caller's comparison.
    if (h == INVALID_HANDLE_VALUE) return "(not opened)";
    std::string out;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
    CloseHandle(h);
    return out;
  }
  // The host's table of open files is what runs out: it is filled through
  // the host itself, and emptied again afterwards.
  void WithoutFreeHandles(const std::function<void()>& body) override {
    // The date word 0x21 is 1<<5 | 1 with year 0, which is 1 January 1980, the first DOS date. A
    // zero word would mean month 0 and day 0.
    MakeFile("FILL.TMP", "", {0, 0x21}, attribute::kArchive);
    std::vector<FileHandle> held;
    // Opens the same file again and again until the host refuses. Another error than
    // kTooManyOpenFiles fails the test at once, and the bound of 100000 ends the loop on a host
    // that would never refuse.
    for (;;) {
      FileHandle h = kNoFile;
      const HostStatus e = files_->Open("FILL.TMP", h);
      if (e != dos_error::kNone) {
        ASSERT_EQ(e, dos_error::kTooManyOpenFiles);
        break;
      }
      held.push_back(h);
      ASSERT_LT(held.size(), 100000u) << "the host's open files never run out";
    }
    body();
    // The handles are closed before the file is deleted, because a file that is still open would
    // not go away at once.
    for (FileHandle h : held) EXPECT_EQ(files_->Close(h), dos_error::kNone);
    ASSERT_TRUE(DeleteFileW(L"FILL.TMP"));
  }
  // The open file is given a handle to the same file that may only read,
  // so that every write through it fails.
  void FailWrites(FileHandle handle) override {
    WindowsFilesProbe probe(*files_);
    HANDLE writable = probe.HostHandle(handle);
    ASSERT_NE(writable, INVALID_HANDLE_VALUE);
    // The sharing has to allow writing, since the first handle to the file is still open with
    // write access; without it the second open would be refused.
    HANDLE readOnly = ReOpenFile(writable, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
    ASSERT_NE(readOnly, INVALID_HANDLE_VALUE);
    probe.ReplaceHostHandle(handle, readOnly);
    // Closed only after the handle in files_ has been exchanged. From then on Close acts on the
    // read-only one, and the FileHandle the test holds stays valid.
    CloseHandle(writable);
  }
  bool TryReplace(const std::string& from, const std::string& to) override {
    return MoveFileExW(WideOfCp437(from).c_str(), WideOfCp437(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  }
  void OnErase(EraseHook hook) override { hook_ = std::move(hook); }
  // The erase holds the file open, sharing only its reading, until it is
  // deleted.
  bool TakesAside() override { return false; }
  // Elsewhere than under Wine, the Recycle Bin is the user's own: the tests
  // leave it alone.
  bool HasTrash() override { return !testing::WineTrashHome().empty() && !rootUnix_.empty(); }
  // The trash under Wine records Unix paths, so the root's Unix spelling is the prefix to cut off.
  // Elsewhere the result is empty and nothing is read.
  std::vector<std::pair<std::string, std::string>> Trashed() override {
    if (!HasTrash()) return {};
    const std::string prefix = rootUnix_ + "/";
    return TrashedBeneath(testing::ReadTrash(fs::path(testing::WineTrashHome()).string() + "\\Trash"), prefix);
  }
  // The iterator leaves out "." and ".." but gives hidden entries, so a leftover temporary name
  // shows up in the comparison too.
  std::vector<std::string> AllNames() override {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(".")) names.push_back(DosUpper(e.path().filename().string()));
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  static void SetAttributes(const std::wstring& host, std::uint8_t attributes) {
    // The DOS attribute bits have the same values as the Windows ones and need no translation. A
    // file with none of them set is asked for as FILE_ATTRIBUTE_NORMAL, since zero would leave the
    // attributes as they are.
    const DWORD windows = attributes & (attribute::kReadOnly | attribute::kHidden | attribute::kSystem |
                                        attribute::kDirectory | attribute::kArchive);
    ASSERT_TRUE(SetFileAttributesW(host.c_str(), windows == 0 ? FILE_ATTRIBUTE_NORMAL : windows));
  }

  std::wstring root_;
  fs::path previous_;
  std::string rootUnix_;
  EraseHook hook_;
  std::unique_ptr<WindowsDosFiles> files_;
  bool keepsReadOnlyDirectories_ = true;
};
#else
// ---- the POSIX host

class PosixHostFiles final : public HostFiles {
 public:
  explicit PosixHostFiles(DirectoryListings listings, bool withoutNoReplace = false) {
    // DOS times are local times. A fixed zone makes them convert alike on each machine and keeps
    // the gaps and repeats of summer time out of the tests; tzset puts the new value to use.
    setenv("TZ", "UTC", 1);
    tzset();
    // A write beyond a file size limit raises this signal, which by default ends the process.
    // Ignored, it lets the call fail with an error instead.
    std::signal(SIGXFSZ, SIG_IGN);
    // An array and not a pointer to a literal, because mkdtemp writes the name it chose over the X
    // characters.
    char pattern[] = "/tmp/kvXXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    root_ = pattern;
    previous_ = fs::current_path();
    fs::current_path(root_);
    // The home trash, on the same file system, is the test's own.
    char home[] = "/tmp/kvxdgXXXXXX";
    if (mkdtemp(home) == nullptr) std::abort();
    dataHome_ = home;
    // Has to be in place before files are moved to the trash: the home trash is the directory
    // Trash below this one, and without the setting it would be the user's own.
    setenv("XDG_DATA_HOME", home, 1);
    PosixDosFiles::Options options;
    options.directories.listings = listings;
    options.erase.withoutNoReplace = withoutNoReplace;
    options.erase.hook = [this](EraseMoment moment) {
      if (hook_) hook_(moment);
    };
    files_ = std::make_unique<PosixDosFiles>(std::move(options));
  }
  ~PosixHostFiles() override {
    files_.reset();
    std::error_code ignored;
    fs::current_path(previous_, ignored);
    // A test may leave directories of mode 0555, and entries in such a directory cannot be removed
    // by an ordinary user. The owner's rights are added throughout the tree first, so that
    // remove_all gets through.
    for (auto it = fs::recursive_directory_iterator(root_, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
      if (it->is_directory(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(root_, ignored);
    fs::remove_all(dataHome_, ignored);
    // The directory it named is gone, so nothing that runs later in this process should be led to
    // it.
    unsetenv("XDG_DATA_HOME");
  }

  DosFiles& files() override { return *files_; }
  void MakeFile(const std::string& path, const std::string& bytes, DosDateTime time, std::uint8_t attributes) override {
    const std::string host = Host(path);
    CheckHidden(host, attributes);
    // The stream is a temporary and closes at the end of the statement, so the bytes are written
    // before the time is set. A file that is already there is emptied and stays the same file.
    std::ofstream(host, std::ios::binary) << bytes;
    std::int64_t seconds = 0;
    ASSERT_TRUE(HostTimeOfDosTime(time, seconds));
    timespec t[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), t, 0), 0) << host;
    // Comes last, since a file without write permission could not be opened for writing above. A
    // change of mode leaves the modification time as it was set.
    ASSERT_EQ(chmod(host.c_str(), (attributes & attribute::kReadOnly) ? 0444 : 0644), 0) << host;
  }
  void MakeDirectory(const std::string& path, std::uint8_t attributes) override {
    const std::string host = Host(path);
    CheckHidden(host, attributes);
    // Mode 0555 has no write permission for anyone, which is how this host expresses a read-only
    // directory.
    ASSERT_EQ(mkdir(host.c_str(), (attributes & attribute::kReadOnly) ? 0555 : 0755), 0) << host;
  }
  void MakeSparseFile(const std::string& path, std::uint64_t size) override {
    const std::string host = Host(path);
    std::ofstream(host, std::ios::binary).flush();
    // Growing a file with truncate leaves a hole that reads as zero bytes, so a size above 4 GiB
    // takes hardly any space on a file system that supports holes.
    ASSERT_EQ(truncate(host.c_str(), static_cast<off_t>(size)), 0) << host;
  }
  void MakeLink(const std::string& path, const std::string& target) override {
    // link takes the existing file first and the new name second, the reverse of this function's
    // own parameters.
    ASSERT_EQ(link(Host(target).c_str(), Host(path).c_str()), 0) << path;
  }
  void ReplaceFile(const std::string& path, const std::string& bytes, DosDateTime time) override {
    MakeFile("NEW-FILE.TMP", bytes, time, kPlain);
    ASSERT_EQ(rename("NEW-FILE.TMP", Host(path).c_str()), 0) << path;
  }
  bool Exists(const std::string& path) override {
    struct stat st {};
    // lstat does not follow a symbolic link, so the name counts as present even if it leads
    // nowhere.
    return lstat(Host(path).c_str(), &st) == 0;
  }
  std::string Contents(const std::string& path) override {
    std::ifstream in(Host(path), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void WithoutFreeHandles(const std::function<void()>& body) override {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup gives the lowest descriptor number that is free, and the limit forbids numbers from its
    // value upward. With 0 to 4 in use dup gives 5, and a limit of 5 allows just the five that are
    // taken. Descriptors that are already open keep working.
    const int lowestFree = dup(0);
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    rlimit tight = saved;
    // Only the soft limit is lowered. The hard limit stays, so a process without special rights
    // may raise the soft one again afterwards.
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    body();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  }
  // The handle is the file's descriptor: it is made to lead to /dev/full.
  void FailWrites(FileHandle handle) override {
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    // dup2 closes what the number led to and puts the copy in its place, so the FileHandle the
    // test holds stays a valid number. Writes to /dev/full fail as on a full disk.
    ASSERT_EQ(dup2(full, handle), handle);
    close(full);
  }
  bool TryReplace(const std::string& from, const std::string& to) override {
    return rename(Host(from).c_str(), Host(to).c_str()) == 0;
  }
  void OnErase(EraseHook hook) override { hook_ = std::move(hook); }
  std::vector<std::string> AllNames() override {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(".")) names.push_back(DosUpper(e.path().filename().string()));
    std::sort(names.begin(), names.end());
    return names;
  }
  // In the order of their deletion dates, to the second, then of their
  // names in the trash.
  std::vector<std::pair<std::string, std::string>> Trashed() override {
    // canonical gives the real path of the root even where /tmp is itself a symbolic link, so that
    // the prefix does not depend on how the root was spelled.
    const std::string prefix = fs::canonical(root_).string() + "/";
    return TrashedBeneath(testing::ReadTrash(dataHome_.string() + "/Trash"), prefix);
  }

 private:
  // The conversion comes first. A byte below 0x80 in UTF-8 is never part of a longer character, so
  // exchanging backslashes byte by byte cannot damage a name. Case is left alone, hence a host
  // file is found only by its exact spelling.
  static std::string Host(const std::string& dosPath) {
    std::string host = Cp437ToUtf8(dosPath);
    for (char& c : host) {
      if (c == '\\') c = '/';
    }
    return host;
  }
  static void CheckHidden(const std::string& host, std::uint8_t attributes) {
    const std::string name = fs::path(host).filename().string();
    // Here nothing but a leading dot hides a file, so the attribute and the name a test gives must
    // agree. ".HID" without kHidden fails, and so does "A.TXT" with it.
    ASSERT_EQ((attributes & attribute::kHidden) != 0, !name.empty() && name.front() == '.') << host;
  }

  fs::path root_;
  fs::path previous_;
  // Lies outside root_, so files in the trash do not appear among the names that AllNames gives.
  fs::path dataHome_;
  EraseHook hook_;
  std::unique_ptr<PosixDosFiles> files_;
};
#endif

// ---- the contract

struct Host {
  // Becomes the last part of each test's name, so it must be unique in the list and consist of
  // letters, digits or underscores.
  const char* name;
  // A function and not a finished host, because building one changes the process's current
  // directory; SetUp calls it for each test, which thus starts in an empty directory.
  std::function<std::unique_ptr<HostFiles>()> make;
};

// The host's name in the test list, the same from one build to the next.
void PrintTo(const Host& host, std::ostream* out) { *out << host.name; }

// Runs each test below once for each host in kHosts. A host owns process-wide things while it
// lives, the current directory above all, so two of them must not exist side by side.
class DosFilesContract : public ::testing::TestWithParam<Host> {
 protected:
  void SetUp() override { host_ = GetParam().make(); }
  void TearDown() override { host_.reset(); }

  HostFiles& host() { return *host_; }
  DosFiles& files() { return host_->files(); }
  // On a path that is already there this changes the file in place and it stays the same file;
  // host().ReplaceFile puts another one there. The default time has an even second, which DOS can
  // hold.
  void File(const std::string& path, const std::string& bytes = "x", std::uint8_t attributes = kPlain,
            DosDateTime time = Dos(2020, 6, 15, 12, 34, 56)) {
    host().MakeFile(path, bytes, time, attributes);
  }

  // Gives the names in the order in which the host found them, without sorting, so the comparisons
  // hold a host to alphabetical order as well.
  std::vector<std::string> Names(std::string_view pattern, std::uint8_t mask = attribute::kAnyEntry) {
    std::vector<std::string> out;
    SearchResult r;
    HostStatus e = files().FindFirst(pattern, mask, r);
    // e outlives the loop because it tells how the search ended: it holds the error of FindFirst
    // when nothing matched, and that of the last FindNext otherwise.
    for (; e == dos_error::kNone; e = files().FindNext(r)) out.push_back(r.name.Str());
    if (out.empty()) {
      EXPECT_EQ(e, dos_error::kFileNotFound) << pattern << ": a search that finds nothing";
    } else {
      EXPECT_EQ(e, dos_error::kNoMoreFiles) << pattern << ": the end of the matches";
    }
    return out;
  }
  // When the search fails the test goes on with a default SearchResult, and the failure is
  // reported under the path asked for.
  SearchResult Found(std::string_view path) {
    SearchResult r;
    EXPECT_EQ(files().FindFirst(path, attribute::kAnyEntry, r), dos_error::kNone) << path;
    return r;
  }
  // F.TXT, compared (seen is its identity), whose name is taken twice while
  // it is acted on: an editor's NEW.TMP is renamed onto it at the check,
  // and a new F.TXT is saved at the next moment.
  void NameTakenTwice(FileIdentity& seen) {
    File("F.TXT", "compared");
    File("NEW.TMP", "saved by an editor");
    ASSERT_EQ(files().Identify("F.TXT", seen), dos_error::kNone);
    // Stays set after this function returns, so that the caller's erase or trash runs into it. The
    // callers skip hosts that hold the name, where the rename would be refused and the first check
    // would fail.
    host().OnErase([this](EraseMoment moment) {
      // At kChecked the editor's file takes the name and is what gets moved aside. The other
      // moment comes when the name is free, and a new F.TXT then bars the way back.
      if (moment == EraseMoment::kChecked) {
        EXPECT_TRUE(host().TryReplace("NEW.TMP", "F.TXT"));
      } else {
        File("F.TXT", "saved again");
      }
    });
  }
  DosError SearchError(std::string_view path, std::uint8_t mask = attribute::kAnyEntry) {
    SearchResult r;
    return files().FindFirst(path, mask, r).code();
  }
  // Reads in pieces of 100 bytes until a read succeeds with no bytes, which is the end of the
  // file. An error ends the loop too, and the missing bytes show in the caller's comparison.
  std::string ReadAll(std::string_view path) {
    FileHandle h = kNoFile;
    EXPECT_EQ(files().Open(path, h), dos_error::kNone) << path;
    std::string out;
    char buffer[100];
    std::size_t got = 0;
    while (files().Read(h, buffer, sizeof buffer, got) == dos_error::kNone && got > 0) out.append(buffer, got);
    EXPECT_EQ(files().Close(h), dos_error::kNone);
    return out;
  }

 private:
  std::unique_ptr<HostFiles> host_;
};

TEST_P(DosFilesContract, SearchesMatchWildcardsWithoutRegardToCase) {
  for (const char* name : {"ARC1.ZIP", "ARC2.ZIP", "ARC10.ZIP", "NOTES.TXT", "README", "X.TXT"}) File(name);
  host().MakeDirectory("SUB", attribute::kDirectory);
  File("SUB\\IN.ZIP");
  // "?" stands for one character, so "arc?.zip" leaves out ARC10.ZIP. "*." finds names without an
  // extension and "*.*" finds those as well. A directory in the pattern does not come back in the
  // names: "SUB\*.ZIP" gives "IN.ZIP".
  const struct {
    const char* pattern;
    std::vector<std::string> names;
  } cases[] = {
      {"*.ZIP", {"ARC1.ZIP", "ARC10.ZIP", "ARC2.ZIP"}},
      {"arc?.zip", {"ARC1.ZIP", "ARC2.ZIP"}},
      {"?.TXT", {"X.TXT"}},
      {"*.", {"README", "SUB"}},
      {"*.*", {"ARC1.ZIP", "ARC10.ZIP", "ARC2.ZIP", "NOTES.TXT", "README", "SUB", "X.TXT"}},
      {"notes.txt", {"NOTES.TXT"}},
      {".\\Readme", {"README"}},
      {"SUB\\*.ZIP", {"IN.ZIP"}},
      {"sub\\in.zip", {"IN.ZIP"}},
      {"*.DOC", {}},
      {"NONE.TXT", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Names(c.pattern), c.names) << c.pattern;

  // A new search ends the one before it.
  SearchResult r;
  ASSERT_EQ(files().FindFirst("*.ZIP", attribute::kAnyEntry, r), dos_error::kNone);
  SearchResult other;
  ASSERT_EQ(files().FindFirst("X.TXT", attribute::kAnyEntry, other), dos_error::kNone);
  // "*.ZIP" had two more matches to give after its first, so an end here can only mean that the
  // search for X.TXT took its place.
  EXPECT_EQ(files().FindNext(r), dos_error::kNoMoreFiles);
}

TEST_P(DosFilesContract, TheAttributeMaskAdmitsHiddenEntriesAndDirectoriesOnlyWhenAsked) {
  File("A.TXT");
  File("RO.TXT", "r", kReadOnly);
  File(".HID", "h", attribute::kArchive | attribute::kHidden);
  host().MakeDirectory("DIR", attribute::kDirectory);
  host().MakeDirectory(".HIDDIR", attribute::kDirectory | attribute::kHidden);
  // The mask adds and does not narrow: ordinary and read-only files are found under each mask,
  // even 0, while an entry that is hidden, a directory or both needs its bit for each of these.
  const struct {
    std::uint8_t mask;
    std::vector<std::string> names;
  } cases[] = {
      {0, {"A.TXT", "RO.TXT"}},
      {attribute::kReadOnly | attribute::kArchive, {"A.TXT", "RO.TXT"}},
      {attribute::kHidden, {".HID", "A.TXT", "RO.TXT"}},
      {attribute::kDirectory, {"A.TXT", "DIR", "RO.TXT"}},
      {attribute::kHidden | attribute::kDirectory, {".HID", ".HIDDIR", "A.TXT", "DIR", "RO.TXT"}},
      {attribute::kAnyEntry, {".HID", ".HIDDIR", "A.TXT", "DIR", "RO.TXT"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Names("*.*", c.mask), c.names) << int{c.mask};
  // A search for one name is held to the mask as well.
  EXPECT_EQ(SearchError(".HID", 0), dos_error::kFileNotFound);
  EXPECT_EQ(SearchError("DIR", 0), dos_error::kFileNotFound);
  EXPECT_EQ(SearchError("DIR", attribute::kDirectory), dos_error::kNone);

  const struct {
    const char* path;
    std::uint8_t attributes;
  } found[] = {
      {"A.TXT", kPlain},
      {"RO.TXT", kReadOnly},
      {".HID", attribute::kArchive | attribute::kHidden},
      {"DIR", attribute::kDirectory},
      {".HIDDIR", attribute::kDirectory | attribute::kHidden},
  };
  // The search and GetAttributes have to agree, though one reports in 8 bits and the other in 16.
  for (const auto& f : found) {
    EXPECT_EQ(Found(f.path).attribute, f.attributes) << f.path;
    std::uint16_t attributes = 0;
    EXPECT_EQ(files().GetAttributes(f.path, attributes), dos_error::kNone) << f.path;
    EXPECT_EQ(attributes, f.attributes) << f.path;
  }
}

TEST_P(DosFilesContract, AMissingDirectoryIsError3AndAMissingFileError2) {
  File("A.TXT");
  host().MakeDirectory("SUB", attribute::kDirectory);
  FileHandle h = kNoFile;
  std::uint16_t attributes = 0;
  // A directory that is missing, a file used as a directory, and a missing directory below one
  // that exists are all answered alike.
  for (const char* path : {"NONE\\A.TXT", "A.TXT\\B.TXT", "SUB\\NONE\\A.TXT"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(SearchError(path), dos_error::kPathNotFound);
    EXPECT_EQ(files().Open(path, h), dos_error::kPathNotFound);
    EXPECT_EQ(files().Create(path, h), dos_error::kPathNotFound);
    EXPECT_EQ(files().GetAttributes(path, attributes), dos_error::kPathNotFound);
    EXPECT_EQ(files().Erase(path), dos_error::kPathNotFound);
  }
  EXPECT_EQ(SearchError("NONE\\*.*"), dos_error::kPathNotFound);
  // Create is left out of this round, since it would make the missing file and not fail.
  for (const char* path : {"B.TXT", "SUB\\B.TXT", ".\\B.TXT"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(SearchError(path), dos_error::kFileNotFound);
    EXPECT_EQ(files().Open(path, h), dos_error::kFileNotFound);
    EXPECT_EQ(files().GetAttributes(path, attributes), dos_error::kFileNotFound);
    EXPECT_EQ(files().Erase(path), dos_error::kFileNotFound);
  }
  // A call that fails must leave the caller's handle untouched.
  EXPECT_EQ(h, kNoFile);
  EXPECT_FALSE(host().Exists("B.TXT"));
  EXPECT_TRUE(host().Exists("A.TXT"));
}

TEST_P(DosFilesContract, FilesAreCreatedWrittenAndReadBack) {
  FileHandle h = kNoFile;
  ASSERT_EQ(files().Create("NEW.TXT", h), dos_error::kNone);
  EXPECT_EQ(files().WriteBytes(h, "ONE.TXT\r\n"), dos_error::kNone);
  EXPECT_EQ(files().WriteBytes(h, "TWO.TXT\r\n"), dos_error::kNone);
  EXPECT_EQ(files().Close(h), dos_error::kNone);
  EXPECT_EQ(host().Contents("NEW.TXT"), "ONE.TXT\r\nTWO.TXT\r\n");
  EXPECT_EQ(ReadAll("new.txt"), "ONE.TXT\r\nTWO.TXT\r\n");
  // Two lines of 7 characters with CR LF, 9 bytes each.
  EXPECT_EQ(Found("NEW.TXT").size, 18u);

  // Creating again empties it; a seek places the next read and write.
  ASSERT_EQ(files().Create("New.Txt", h), dos_error::kNone);
  EXPECT_EQ(files().WriteBytes(h, "0123456789"), dos_error::kNone);
  EXPECT_EQ(files().Close(h), dos_error::kNone);
  ASSERT_EQ(files().Open("NEW.TXT", h), dos_error::kNone);
  std::uint64_t size = 0;
  EXPECT_EQ(files().FileSize(h, size), dos_error::kNone);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(files().Seek(h, 4), dos_error::kNone);
  EXPECT_EQ(files().WriteBytes(h, "AB"), dos_error::kNone);
  // The file now holds "0123AB6789". Reading from offset 3 leaves 7 bytes for a buffer of 8, so
  // the read comes back short without an error.
  EXPECT_EQ(files().Seek(h, 3), dos_error::kNone);
  char buffer[8] = {};
  std::size_t got = 0;
  EXPECT_EQ(files().Read(h, buffer, sizeof buffer, got), dos_error::kNone);
  EXPECT_EQ(std::string(buffer, got), "3AB6789");
  EXPECT_EQ(files().Read(h, buffer, sizeof buffer, got), dos_error::kNone);
  EXPECT_EQ(got, 0u) << "the end of the file is no error";
  // Two bytes beyond the end of the 10-byte file. The write of one byte then makes it 13 long, and
  // the gap at offsets 10 and 11 reads as zeros.
  EXPECT_EQ(files().Seek(h, 12), dos_error::kNone);
  EXPECT_EQ(files().WriteBytes(h, "C"), dos_error::kNone);
  EXPECT_EQ(files().FileSize(h, size), dos_error::kNone);
  EXPECT_EQ(size, 13u);
  EXPECT_EQ(files().Close(h), dos_error::kNone);
  // The length is given because the literal contains zero bytes; without it the string would stop
  // before the first of them.
  EXPECT_EQ(host().Contents("NEW.TXT"), std::string("0123AB6789\0\0C", 13));
}

// POSIX lets an owner unlink a file of mode 0444, because that depends on the directory and not on
// the file. The refusal that DOS gives has to come from DosFiles itself.
TEST_P(DosFilesContract, ReadOnlyFilesAndDirectoriesAreNeitherOpenedNorChangedNorErased) {
  File("RO.TXT", "keep me", kReadOnly);
  host().MakeDirectory("DIR", attribute::kDirectory);
  host().MakeDirectory("RODIR", attribute::kDirectory | attribute::kReadOnly);
  FileHandle h = kNoFile;
  for (const char* path : {"RO.TXT", "DIR", "RODIR"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(files().Open(path, h), dos_error::kAccessDenied);
    EXPECT_EQ(files().Create(path, h), dos_error::kAccessDenied);
    EXPECT_EQ(files().Erase(path), dos_error::kAccessDenied);
    EXPECT_TRUE(host().Exists(path));
  }
  EXPECT_EQ(h, kNoFile);
  EXPECT_EQ(host().Contents("RO.TXT"), "keep me");
  if (host().KeepsReadOnlyDirectories()) {
    EXPECT_EQ(Found("RODIR").attribute, attribute::kDirectory | attribute::kReadOnly);
  }
}

TEST_P(DosFilesContract, EraseTakesAwayOneFile) {
  File("A.TXT", "a");
  File("B.TXT", "b");
  File(".HID", "h", attribute::kArchive | attribute::kHidden);
  EXPECT_EQ(files().Erase("a.txt"), dos_error::kNone);
  EXPECT_FALSE(host().Exists("A.TXT"));
  EXPECT_EQ(SearchError("A.TXT"), dos_error::kFileNotFound);
  EXPECT_EQ(files().Erase("A.TXT"), dos_error::kFileNotFound);
  // An erase takes no attribute mask, so unlike a search it reaches a hidden file without being
  // asked to.
  EXPECT_EQ(files().Erase(".HID"), dos_error::kNone);
  EXPECT_FALSE(host().Exists(".HID"));
  EXPECT_EQ(files().Erase("*.TXT"), dos_error::kFileNotFound) << "no wildcards outside a search";
  EXPECT_EQ(host().Contents("B.TXT"), "b");
  EXPECT_EQ(Names("*.*"), std::vector<std::string>{"B.TXT"});
}

TEST_P(DosFilesContract, TimesAreTheFilesOwnAndASetTimeOutlastsLaterWrites) {
  const DosDateTime made = Dos(2019, 3, 4, 5, 6, 8);
  File("A.TXT", "a", kPlain, made);
  SearchResult r = Found("A.TXT");
  // The time has an even second, so DOS can hold it exactly and both fields carry the same value.
  EXPECT_EQ(r.dateTime, made);
  EXPECT_EQ(r.dateTimeUp, made);
  EXPECT_FALSE(r.dateTimeBeyondDos);

  FileHandle h = kNoFile;
  ASSERT_EQ(files().Open("A.TXT", h), dos_error::kNone);
  DosDateTime got;
  EXPECT_EQ(files().GetFileTime(h, got), dos_error::kNone);
  EXPECT_EQ(got, made);
  const DosDateTime set = Dos(2021, 7, 8, 9, 10, 12);
  // Set before the write on purpose: on the host a write gives the file the present time, and the
  // time set through the handle has to win over it, both while the file is open and after Close.
  EXPECT_EQ(files().SetFileTime(h, set), dos_error::kNone);
  EXPECT_EQ(files().WriteBytes(h, "more"), dos_error::kNone);
  EXPECT_EQ(files().GetFileTime(h, got), dos_error::kNone);
  EXPECT_EQ(got, set);
  EXPECT_EQ(files().Close(h), dos_error::kNone);
  r = Found("A.TXT");
  EXPECT_EQ(r.dateTime, set);
  EXPECT_EQ(r.dateTimeUp, set);
  EXPECT_EQ(host().Contents("A.TXT"), "more");
}

TEST_P(DosFilesContract, SizesOf4GiBAndMoreAreFlagged) {
  // dosSize is 0xFFFFFFFF in each row: it is the true size of JUST.BIN, and the value at which the
  // larger ones stop. Only the flag tells them apart, while FileSize on an open file gives the
  // full 64-bit number.
  const struct {
    const char* path;
    std::uint64_t size;
    std::uint32_t dosSize;
    bool over;
  } cases[] = {
      {"JUST.BIN", k4GiB - 1, 0xFFFFFFFFu, false},
      {"FOUR.BIN", k4GiB, 0xFFFFFFFFu, true},
      {"MORE.BIN", k4GiB + 5, 0xFFFFFFFFu, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    host().MakeSparseFile(c.path, c.size);
    SearchResult r = Found(c.path);
    EXPECT_EQ(r.size, c.dosSize);
    EXPECT_EQ(r.sizeOver32Bits, c.over);
    FileHandle h = kNoFile;
    ASSERT_EQ(files().Open(c.path, h), dos_error::kNone);
    std::uint64_t size = 0;
    EXPECT_EQ(files().FileSize(h, size), dos_error::kNone);
    EXPECT_EQ(size, c.size);
    // 16 bytes below 4 GiB, an offset that would be negative in a signed 32-bit number. Even the
    // smallest file still has 15 bytes from there, enough for the 4 that are read.
    ASSERT_EQ(files().Seek(h, 0xFFFFFFF0u), dos_error::kNone);
    // Filled with ones, so that the zeros compared below must have come from the file.
    char buffer[4] = {1, 1, 1, 1};
    std::size_t got = 0;
    EXPECT_EQ(files().Read(h, buffer, sizeof buffer, got), dos_error::kNone);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(std::string(buffer, got), std::string(4, '\0'));
    EXPECT_EQ(files().Close(h), dos_error::kNone);
  }
}

TEST_P(DosFilesContract, HandlesAreDistinctGoneAfterCloseAndRunOutAs4) {
  File("A.TXT", "a");
  File("B.TXT", "b");
  FileHandle a = kNoFile, b = kNoFile;
  ASSERT_EQ(files().Open("A.TXT", a), dos_error::kNone);
  ASSERT_EQ(files().Open("B.TXT", b), dos_error::kNone);
  EXPECT_NE(a, b);
  EXPECT_NE(a, kNoFile);
  char byte = 0;
  std::size_t got = 0;
  EXPECT_EQ(files().Read(b, &byte, 1, got), dos_error::kNone);
  EXPECT_EQ(byte, 'b');
  EXPECT_EQ(files().Close(a), dos_error::kNone);
  EXPECT_EQ(files().Close(b), dos_error::kNone);
  // A closed handle and one that was never opened are refused alike, also by a second Close.
  for (FileHandle closed : {a, b, kNoFile}) {
    SCOPED_TRACE(closed);
    std::uint64_t size = 0;
    DosDateTime time;
    EXPECT_EQ(files().Read(closed, &byte, 1, got), dos_error::kInvalidHandle);
    EXPECT_EQ(files().WriteBytes(closed, "x"), dos_error::kInvalidHandle);
    EXPECT_EQ(files().Seek(closed, 0), dos_error::kInvalidHandle);
    EXPECT_EQ(files().FileSize(closed, size), dos_error::kInvalidHandle);
    EXPECT_EQ(files().GetFileTime(closed, time), dos_error::kInvalidHandle);
    EXPECT_EQ(files().SetFileTime(closed, time), dos_error::kInvalidHandle);
    EXPECT_EQ(files().Close(closed), dos_error::kInvalidHandle);
  }

  EXPECT_EQ(Found("A.TXT").size, 1u);
  // Declared outside and compared after the body, when handles can be had again; inside it only
  // the two calls under test are made.
  HostStatus opened, created;
  FileHandle h = kNoFile;
  host().WithoutFreeHandles([&] {
    opened = files().Open("A.TXT", h);
    created = files().Create("NEW.TXT", h);
  });
  EXPECT_EQ(opened, dos_error::kTooManyOpenFiles);
  EXPECT_EQ(created, dos_error::kTooManyOpenFiles);
  EXPECT_EQ(h, kNoFile);
  // A creation that is refused must not leave an empty file behind.
  EXPECT_FALSE(host().Exists("NEW.TXT"));
  EXPECT_EQ(ReadAll("A.TXT"), "a") << "handles come back";
}

// Whether the host learns of a failed write at once or only when it writes
// what it held back, the caller hears of it once: from WriteBytes, or
// else from Close.
TEST_P(DosFilesContract, AFailedWriteIsReportedOnceByTheWriteOrElseByClose) {
  // One byte may well be held back until Close, whereas 1048576 bytes will probably not fit in a
  // buffer and fail in the write itself. The check below accepts either, but exactly one report.
  for (std::size_t bytes : {std::size_t{1}, std::size_t{1} << 20}) {
    SCOPED_TRACE(bytes);
    FileHandle h = kNoFile;
    ASSERT_EQ(files().Create("FULL.TXT", h), dos_error::kNone);
    host().FailWrites(h);
    const HostStatus written = files().WriteBytes(h, std::string(bytes, 'x'));
    const HostStatus closed = files().Close(h);
    EXPECT_TRUE((written == dos_error::kDiskWrite && closed == dos_error::kNone) ||
                (written == dos_error::kNone && closed == dos_error::kDiskWrite))
        << "write " << written.code() << ", close " << closed.code();
    EXPECT_EQ(files().Close(h), dos_error::kInvalidHandle) << "the handle is gone either way";
  }
}

TEST_P(DosFilesContract, AnIdentityTellsOneFileFromAnotherAndChangesWithTheFile) {
  const DosDateTime time = Dos(2020, 6, 15, 12, 34, 56);
  File("A.TXT", "aaa", kPlain, time);
  File("B.TXT", "aaa", kPlain, time);
  host().MakeDirectory("SUB", attribute::kDirectory);
  FileIdentity a, b, again;
  ASSERT_EQ(files().Identify("A.TXT", a), dos_error::kNone);
  ASSERT_EQ(files().Identify("B.TXT", b), dos_error::kNone);
  EXPECT_EQ(a.size, 3u);
  EXPECT_FALSE(a.SameFile(b)) << "two files of the same bytes and time are two files";
  EXPECT_EQ(files().Identify(".\\a.txt", again), dos_error::kNone);
  EXPECT_EQ(again, a) << "any spelling of the name";
  EXPECT_EQ(Found("A.TXT").identity, a) << "the search sees the same";
  FileHandle h = kNoFile;
  ASSERT_EQ(files().Open("A.TXT", h), dos_error::kNone);
  EXPECT_EQ(files().IdentifyOpen(h, again), dos_error::kNone);
  EXPECT_EQ(again, a) << "the open file is the named one";
  EXPECT_EQ(files().Close(h), dos_error::kNone);
  EXPECT_EQ(files().IdentifyOpen(h, again), dos_error::kInvalidHandle);

  host().MakeLink("LINK.TXT", "A.TXT");
  ASSERT_EQ(files().Identify("LINK.TXT", again), dos_error::kNone);
  EXPECT_TRUE(again.SameFile(a)) << "a link leads to the same file";

  // Changed in place (size, or time alone), or another file put there.
  File("A.TXT", "aaaa", kPlain, time);
  ASSERT_EQ(files().Identify("A.TXT", again), dos_error::kNone);
  // Equality takes in the size and the time; SameFile asks only which file it is. A.TXT grew from
  // 3 to 4 bytes in place, so the first differs and the second holds.
  EXPECT_NE(again, a);
  EXPECT_TRUE(again.SameFile(a));
  // Two seconds later is the smallest step a DOS time can show; the size stays the same, so the
  // time alone makes the difference.
  File("B.TXT", "aaa", kPlain, Dos(2020, 6, 15, 12, 34, 58));
  ASSERT_EQ(files().Identify("B.TXT", again), dos_error::kNone);
  EXPECT_NE(again, b);
  // Taken afresh, so that the replacement below matches it in bytes and time and only the file
  // itself is another.
  ASSERT_EQ(files().Identify("B.TXT", b), dos_error::kNone);
  host().ReplaceFile("B.TXT", "aaa", Dos(2020, 6, 15, 12, 34, 58));
  ASSERT_EQ(files().Identify("B.TXT", again), dos_error::kNone);
  EXPECT_FALSE(again.SameFile(b));

  EXPECT_EQ(files().Identify("SUB", again), dos_error::kNone) << "a directory has one too";
  EXPECT_EQ(files().Identify("C.TXT", again), dos_error::kFileNotFound);
  EXPECT_EQ(files().Identify("NONE\\C.TXT", again), dos_error::kPathNotFound);
}

TEST_P(DosFilesContract, ACreationOfANewFileNeverTouchesOneThatIsThere) {
  File("ZIPFILE.RSP", "the user's own");
  host().MakeDirectory("DIR", attribute::kDirectory);
  FileHandle h = kNoFile;
  // A host with case-sensitive names would gladly create ZipFile.Rsp beside ZIPFILE.RSP. An
  // exclusive creation is therefore not enough, and the name has to be looked for without regard
  // to case.
  for (const char* path : {"ZIPFILE.RSP", "ZipFile.Rsp", "zipfile.rsp", ".\\ZipFile.Rsp", "DIR", "dir"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(files().CreateNew(path, h), dos_error::kFileExists);
  }
  EXPECT_EQ(h, kNoFile);
  EXPECT_EQ(host().Contents("ZIPFILE.RSP"), "the user's own");
  EXPECT_EQ(files().CreateNew("NONE\\NEW.TXT", h), dos_error::kPathNotFound);

  ASSERT_EQ(files().CreateNew("DIR\\New.Txt", h), dos_error::kNone);
  EXPECT_EQ(files().WriteBytes(h, "A.TXT\r\n"), dos_error::kNone);
  EXPECT_EQ(files().Close(h), dos_error::kNone);
  // Read through files() because the file may be stored as New.Txt, which the POSIX host's own
  // Contents would not find under this spelling.
  EXPECT_EQ(ReadAll("DIR\\NEW.TXT"), "A.TXT\r\n");
  EXPECT_EQ(files().CreateNew("DIR\\NEW.TXT", h), dos_error::kFileExists) << "a file made here is there too";
  EXPECT_EQ(ReadAll("DIR\\NEW.TXT"), "A.TXT\r\n");
}

TEST_P(DosFilesContract, AnEraseIfUnchangedTakesOnlyTheFileThatWasSeen) {
  const DosDateTime time = Dos(2020, 6, 15, 12, 34, 56);
  // These start with the same bytes and time, so that each later case differs from its identity in
  // one respect only.
  for (const char* name : {"SAME.TXT", "GROWN.TXT", "TOUCHED.TXT", "SWAPPED.TXT", "RO.TXT"}) {
    File(name, "abc", std::string(name) == "RO.TXT" ? kReadOnly : kPlain, time);
  }
  auto seen = [this](const char* path) {
    FileIdentity id;
    EXPECT_EQ(files().Identify(path, id), dos_error::kNone) << path;
    return id;
  };
  // The identities have to be taken before the changes below, as a run takes them before it
  // erases.
  const FileIdentity same = seen("SAME.TXT"), grown = seen("GROWN.TXT"), touched = seen("TOUCHED.TXT"),
                     swapped = seen("SWAPPED.TXT"), readOnly = seen("RO.TXT");
  File("GROWN.TXT", "abcd", kPlain, time);
  File("TOUCHED.TXT", "abc", kPlain, Dos(2021, 1, 1, 0, 0, 0));
  // The same bytes and time as before, so neither size nor time gives the exchange away; only the
  // identity of the file does.
  host().ReplaceFile("SWAPPED.TXT", "abc", time);

  EXPECT_EQ(files().EraseIfUnchanged("same.txt", same), dos_error::kNone);
  EXPECT_FALSE(host().Exists("SAME.TXT"));
  // With nothing at the name the answer is that the file is not found, not that it changed.
  EXPECT_EQ(files().EraseIfUnchanged("SAME.TXT", same), dos_error::kFileNotFound);
  EXPECT_EQ(files().EraseIfUnchanged("GROWN.TXT", grown), dos_error::kFileChanged);
  EXPECT_EQ(files().EraseIfUnchanged("TOUCHED.TXT", touched), dos_error::kFileChanged);
  EXPECT_EQ(files().EraseIfUnchanged("SWAPPED.TXT", swapped), dos_error::kFileChanged);
  EXPECT_EQ(files().EraseIfUnchanged("GROWN.TXT", touched), dos_error::kFileChanged) << "another file's identity";
  EXPECT_EQ(files().EraseIfUnchanged("RO.TXT", readOnly), dos_error::kAccessDenied);
  EXPECT_EQ(files().EraseIfUnchanged("NONE\\X.TXT", same), dos_error::kPathNotFound);
  EXPECT_EQ(host().Contents("GROWN.TXT"), "abcd");
  EXPECT_EQ(host().Contents("TOUCHED.TXT"), "abc");
  EXPECT_EQ(host().Contents("SWAPPED.TXT"), "abc");
  EXPECT_EQ(host().Contents("RO.TXT"), "abc");
  // The refusals above depend on the identity and not on the file: with a fresh one the
  // replacement goes as well.
  EXPECT_EQ(files().EraseIfUnchanged("SWAPPED.TXT", seen("SWAPPED.TXT")), dos_error::kNone);
  EXPECT_FALSE(host().Exists("SWAPPED.TXT"));
}

// The moments an erase-if-unchanged has: the editor's atomic save that lands
// at the worst one never loses a file, and the erase tells what it did.
TEST_P(DosFilesContract, AFileRenamedOntoTheNameBetweenTheLookAndTheEraseStays) {
  File("F.TXT", "compared");
  File("NEW.TMP", "saved by an editor");
  FileIdentity seen;
  ASSERT_EQ(files().Identify("F.TXT", seen), dos_error::kNone);
  bool renamed = false;
  int calls = 0;
  host().OnErase([&](EraseMoment moment) {
    // Acts at the first check only. A host may look again after it has taken the file aside, and a
    // second try, with NEW.TMP gone, would turn renamed back to false.
    if (moment == EraseMoment::kChecked && calls++ == 0) renamed = host().TryReplace("NEW.TMP", "F.TXT");
  });
  const HostStatus status = files().EraseIfUnchanged("F.TXT", seen);
  // The hook refers to local variables of this test, so it is taken off before anything else can
  // call it.
  host().OnErase(nullptr);
  EXPECT_GT(calls, 0) << "the host calls the hook";
  // Where the erase holds the name while it acts, the rename is refused and
  // the file compared goes; where it takes the file aside, the rename lands
  // and what it put there is never erased.
  EXPECT_EQ(renamed, host().TakesAside());
  if (renamed) {
    EXPECT_EQ(status, dos_error::kFileChanged);
    EXPECT_EQ(host().Contents("F.TXT"), "saved by an editor");
    // A single name also shows that the file taken aside went back and left no temporary name
    // behind.
    EXPECT_EQ(host().AllNames(), std::vector<std::string>{"F.TXT"});
  } else {
    EXPECT_EQ(status, dos_error::kNone);
    EXPECT_EQ(host().Contents("NEW.TMP"), "saved by an editor");
    EXPECT_EQ(host().AllNames(), std::vector<std::string>{"NEW.TMP"});
  }
}

// A file changed after the search that found it, right before its erase
// acts (the first moment of the erase): it is reported as a fresh look at
// it tells (changed; read-only, when still the file compared), it stays
// at its name as the change left it, and no other name is left behind.
// Then a fresh identity erases it.
TEST_P(DosFilesContract, AFileChangedBetweenTheSearchAndTheEraseIsReportedAndLeftAsItIs) {
  if (!host().TakesAside()) GTEST_SKIP() << "this host holds the name while it checks and erases";
  const DosDateTime time = Dos(2020, 6, 15, 12, 34, 56);
  // Each case has a file of its own, all made before the first search: a
  // name made behind the host's back after its directory was read may go
  // unseen for a while.
  struct Case {
    std::string name;
    // Called from inside the erase, between its first look at the file and its action.
    std::function<void(const std::string& name)> change;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"LONGER.TXT", [&](const std::string& n) { File(n, "compared, and more", kPlain, time); }, "compared, and more"},
      {"TOUCHED.TXT", [&](const std::string& n) { File(n, "compared", kPlain, Dos(2021, 1, 1, 0, 0, 0)); }, "compared"},
      {"REPLACED.TXT", [&](const std::string& n) { host().ReplaceFile(n, "compared", time); }, "compared"},
      {"RO.TXT", [&](const std::string& n) { File(n, "compared", kReadOnly, time); }, "compared"},
  };
  for (const Case& c : cases) File(c.name, "compared", kPlain, time);
  // The names expected to remain, sorted as AllNames sorts them; each file that is erased is
  // struck off.
  std::vector<std::string> left;
  for (const Case& c : cases) left.push_back(c.name);
  std::sort(left.begin(), left.end());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken from the search and not from Identify, because that is what a run holds, and a host
    // may answer a search from a listing it has kept.
    const FileIdentity seen = Found(c.name).identity;
    int changes = 0;
    host().OnErase([&](EraseMoment moment) {
      if (moment == EraseMoment::kChecked && changes++ == 0) c.change(c.name);
    });
    const DosError status = files().EraseIfUnchanged(c.name, seen).code();
    host().OnErase(nullptr);
    EXPECT_EQ(changes, 1);
    FileIdentity now;
    ASSERT_EQ(files().Identify(c.name, now), dos_error::kNone);
    const bool readOnly = (Found(c.name).attribute & attribute::kReadOnly) != 0;
    // RO.TXT is rewritten with the same bytes and time. If its identity is still the same, only
    // the read-only attribute stands in the way and access is denied; if the host's identity
    // differs after such a change, the file counts as changed. The other cases change the
    // identity.
    EXPECT_EQ(status, now == seen && readOnly ? dos_error::kAccessDenied : dos_error::kFileChanged);
    EXPECT_EQ(host().Contents(c.name), c.after);
    EXPECT_EQ(host().AllNames(), left) << "no name but the files' own";
    if (readOnly) {
      // Even an up-to-date identity does not lift the refusal, so this file is the one still in
      // the list at the end.
      EXPECT_EQ(files().EraseIfUnchanged(c.name, now), dos_error::kAccessDenied);
      continue;
    }
    EXPECT_EQ(files().EraseIfUnchanged(c.name, now), dos_error::kNone);
    left.erase(std::find(left.begin(), left.end(), c.name));
    EXPECT_EQ(host().AllNames(), left);
  }
  EXPECT_EQ(left, std::vector<std::string>{"RO.TXT"});
}

TEST_P(DosFilesContract, AFileMadeAtTheNameWhileTheCheckedOneIsAsideStays) {
  if (!host().TakesAside()) GTEST_SKIP() << "this host holds the name while it checks and erases";
  File("F.TXT", "compared");
  FileIdentity seen;
  ASSERT_EQ(files().Identify("F.TXT", seen), dos_error::kNone);
  host().OnErase([&](EraseMoment moment) {
    // Only this moment counts: at kChecked the file is still at its name, and writing there would
    // change the very file that is being erased.
    if (moment != EraseMoment::kTakenAside) return;
    EXPECT_FALSE(host().Exists("F.TXT")) << "the name is free while its file is aside";
    File("F.TXT", "made meanwhile");
  });
  // It succeeds because the file that was compared is the one aside, and that one is erased. The
  // new file at the name is not looked at.
  EXPECT_EQ(files().EraseIfUnchanged("F.TXT", seen), dos_error::kNone);
  EXPECT_EQ(host().Contents("F.TXT"), "made meanwhile");
  EXPECT_EQ(host().AllNames(), std::vector<std::string>{"F.TXT"});
}

// A file that was taken aside, is not the one compared (or is, but has been
// made read-only), and cannot go back because its name was taken again
// meanwhile: both files stay, the one taken aside under the first recovery
// name free beside it.
TEST_P(DosFilesContract, AFileThatCannotGoBackToItsNameStaysUnderARecoveryName) {
  if (!host().TakesAside()) GTEST_SKIP() << "this host holds the name while it checks and erases";
  // Occupies the first recovery name, so the host must pass over it without overwriting and go on
  // to the one ending in "-2".
  File("F.TXT.korvan-kept", "an earlier one");
  FileIdentity seen;
  // An ASSERT that fails in the helper only leaves the helper; this macro ends the test as well.
  ASSERT_NO_FATAL_FAILURE(NameTakenTwice(seen));
  EXPECT_EQ(files().EraseIfUnchanged("F.TXT", seen), dos_error::kFileChanged);
  EXPECT_EQ(host().Contents("F.TXT"), "saved again");
  EXPECT_EQ(host().Contents("F.TXT.korvan-kept"), "an earlier one");
  EXPECT_EQ(host().Contents("F.TXT.korvan-kept-2"), "saved by an editor");
  // The extra parentheses keep the commas of the braced list from being read as separate macro
  // arguments.
  EXPECT_EQ(host().AllNames(), (std::vector<std::string>{"F.TXT", "F.TXT.KORVAN-KEPT", "F.TXT.KORVAN-KEPT-2"}));
}

// ---- the trash

TEST_P(DosFilesContract, ATrashIfUnchangedMovesOnlyTheFileThatWasSeenToTheTrash) {
  if (!host().HasTrash()) GTEST_SKIP() << "the host's trash is the user's own";
  const DosDateTime time = Dos(2020, 6, 15, 12, 34, 56);
  File("SAME.TXT", "same", kPlain, time);
  File("GROWN.TXT", "abc", kPlain, time);
  File("SWAPPED.TXT", "abc", kPlain, time);
  File("RO.TXT", "ro", kReadOnly, time);
  host().MakeDirectory("DIR", attribute::kDirectory);
  host().MakeDirectory("SUB", attribute::kDirectory);
  // Shares its last name with SAME.TXT, so that the trash is later given two files that would have
  // the same name there.
  File("SUB\\SAME.TXT", "again", kPlain, time);
  auto seen = [this](const char* path) {
    FileIdentity id;
    EXPECT_EQ(files().Identify(path, id), dos_error::kNone) << path;
    return id;
  };
  const FileIdentity same = seen("SAME.TXT"), grown = seen("GROWN.TXT"), swapped = seen("SWAPPED.TXT"),
                     readOnly = seen("RO.TXT"), dir = seen("DIR"), again = seen("SUB\\SAME.TXT");
  File("GROWN.TXT", "abcd", kPlain, time);
  host().ReplaceFile("SWAPPED.TXT", "abc", time);

  EXPECT_EQ(files().TrashIfUnchanged("same.txt", same), dos_error::kNone);
  EXPECT_FALSE(host().Exists("SAME.TXT"));
  EXPECT_EQ(files().TrashIfUnchanged("SAME.TXT", same), dos_error::kFileNotFound);
  EXPECT_EQ(files().TrashIfUnchanged("GROWN.TXT", grown), dos_error::kFileChanged);
  EXPECT_EQ(files().TrashIfUnchanged("SWAPPED.TXT", swapped), dos_error::kFileChanged);
  EXPECT_EQ(files().TrashIfUnchanged("RO.TXT", readOnly), dos_error::kAccessDenied);
  // A directory is refused although its identity is up to date; only files go to the trash.
  EXPECT_EQ(files().TrashIfUnchanged("DIR", dir), dos_error::kAccessDenied);
  EXPECT_EQ(files().TrashIfUnchanged("NONE\\X.TXT", same), dos_error::kPathNotFound);
  EXPECT_EQ(host().Contents("GROWN.TXT"), "abcd");
  EXPECT_EQ(host().Contents("SWAPPED.TXT"), "abc");
  EXPECT_EQ(host().Contents("RO.TXT"), "ro");
  using Trashed = std::vector<std::pair<std::string, std::string>>;
  // Just one entry, so the refused moves left nothing in the trash either.
  EXPECT_EQ(host().Trashed(), (Trashed{{"SAME.TXT", "same"}}));

  // A name the trash holds already: both files are kept there.
  EXPECT_EQ(files().TrashIfUnchanged("SUB\\SAME.TXT", again), dos_error::kNone);
  EXPECT_FALSE(host().Exists("SUB\\SAME.TXT"));
  Trashed both = host().Trashed();
  // Both moves may fall within one second, where the order depends on the names in the trash, so
  // the list is sorted by path before it is compared.
  std::sort(both.begin(), both.end());
  EXPECT_EQ(both, (Trashed{{"SAME.TXT", "same"}, {"SUB\\SAME.TXT", "again"}}));
}

TEST_P(DosFilesContract, AFileRenamedOntoTheNameJustBeforeItsMoveToTheTrashStays) {
  if (!host().HasTrash()) GTEST_SKIP() << "the host's trash is the user's own";
  File("F.TXT", "compared");
  File("NEW.TMP", "saved by an editor");
  FileIdentity seen;
  ASSERT_EQ(files().Identify("F.TXT", seen), dos_error::kNone);
  bool renamed = false;
  host().OnErase([&](EraseMoment moment) {
    // Goes by success and not by a count: once the rename has landed NEW.TMP is gone, and a
    // further call must not turn renamed back to false.
    if (moment == EraseMoment::kChecked && !renamed) renamed = host().TryReplace("NEW.TMP", "F.TXT");
  });
  const HostStatus status = files().TrashIfUnchanged("F.TXT", seen);
  host().OnErase(nullptr);
  EXPECT_EQ(renamed, host().TakesAside());
  if (renamed) {
    EXPECT_EQ(status, dos_error::kFileChanged);
    EXPECT_EQ(host().Contents("F.TXT"), "saved by an editor");
    EXPECT_EQ(host().AllNames(), std::vector<std::string>{"F.TXT"});
    EXPECT_TRUE(host().Trashed().empty()) << "nothing is left in the trash, nor its .trashinfo";
  } else {
    // Here the host held the name, so the rename was refused and the file that was compared went
    // to the trash.
    EXPECT_EQ(status, dos_error::kNone);
    EXPECT_EQ(host().Contents("NEW.TMP"), "saved by an editor");
  }
}

TEST_P(DosFilesContract, AFileThatCannotGoBackFromTheTrashStaysUnderARecoveryName) {
  if (!host().HasTrash() || !host().TakesAside()) GTEST_SKIP() << "no trash, or a host that holds the name";
  FileIdentity seen;
  ASSERT_NO_FATAL_FAILURE(NameTakenTwice(seen));
  EXPECT_EQ(files().TrashIfUnchanged("F.TXT", seen), dos_error::kFileChanged);
  EXPECT_EQ(host().Contents("F.TXT"), "saved again");
  // No earlier recovery file is in the way this time, so the first name is free and carries no
  // number.
  EXPECT_EQ(host().Contents("F.TXT.korvan-kept"), "saved by an editor");
  EXPECT_EQ(host().AllNames(), (std::vector<std::string>{"F.TXT", "F.TXT.KORVAN-KEPT"}));
  // The editor's file had been moved there before it was recognised as another one, and it has to
  // be out again, not kept in both places.
  EXPECT_TRUE(host().Trashed().empty());
}

// A new host needs a row here and nothing else in the tests, which ask it about its differences
// through TakesAside, HasTrash and KeepsReadOnlyDirectories.
const Host kHosts[] = {
    {"Fake", [] { return std::unique_ptr<HostFiles>(std::make_unique<FakeHostFiles>()); }},
#ifdef _WIN32
    {"Windows", [] { return std::unique_ptr<HostFiles>(std::make_unique<WindowsHostFiles>()); }},
#else
    // The POSIX host with its listings kept between uses, as a run has them,
    // and with every use reading its directory afresh.
    {"Posix", [] { return std::unique_ptr<HostFiles>(std::make_unique<PosixHostFiles>(DirectoryListings::kKept)); }},
    {"PosixReadingEachUse",
     [] { return std::unique_ptr<HostFiles>(std::make_unique<PosixHostFiles>(DirectoryListings::kReadEachUse)); }},
    {"PosixWithoutNoReplace",
     [] { return std::unique_ptr<HostFiles>(std::make_unique<PosixHostFiles>(DirectoryListings::kKept, true)); }},
#endif
};

// The function names each run after its host, as in
// Hosts/DosFilesContract.EraseTakesAwayOneFile/Fake; without it the last part would be a mere
// index that shifts when a row is added.
INSTANTIATE_TEST_SUITE_P(Hosts, DosFilesContract, ::testing::ValuesIn(kHosts),
                         [](const ::testing::TestParamInfo<Host>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvan
