// The POSIX host's trash, as the freedesktop.org Trash specification 1.0 has
// it: what a .trashinfo holds, which trash a file goes to (the home trash on
// its own file system, else the top directory's, on a second mount that the
// test makes in a mount namespace of its own), that a file is never copied
// into a trash on another file system, and that a real client (trash-cli)
// lists and restores what was moved.
#include "platform/posix/posix_trash.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "host_status_matchers.h"
#include "platform/host_files.h"
#include "platform/host_tree.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_host_tree.h"
#include "test_trash.h"

namespace korvan {
namespace {

namespace fs = std::filesystem;
using testing::FileBytes;
using testing::ReadTrash;
using testing::TrashEntry;

std::string TempDirectory(const char* prefix) {
  std::string pattern = std::string("/tmp/") + prefix + "XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return fs::canonical(pattern).string();
}

void Put(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// A directory of files to trash and a home trash of the test's own, on the
// same file system.
class PosixTrash : public ::testing::Test {
 protected:
  PosixTrash() {
    work_ = TempDirectory("kvtrash");
    dataHome_ = TempDirectory("kvxdg");
    setenv("XDG_DATA_HOME", dataHome_.c_str(), 1);
  }
  ~PosixTrash() override {
    unsetenv("XDG_DATA_HOME");
    std::error_code ignored;
    fs::remove_all(work_, ignored);
    fs::remove_all(dataHome_, ignored);
  }

  std::string HomeTrash() const { return dataHome_ + "/Trash"; }
  // Trashes a file of a directory through a base directory of the host
  // tree, as long-name mode would.
  HostStatus Trash(const std::string& directory, const std::string& entry) {
    std::unique_ptr<BaseDirectory> base;
    EXPECT_THAT(tree_.OpenBase(directory, base), IsOk());
    NodeInfo info;
    EXPECT_THAT(base->Lookup(entry, info), IsOk()) << entry;
    return base->TrashIfUnchanged(entry, info.identity);
  }

  PosixHostTree tree_;
  std::string work_;
  std::string dataHome_;
};

TEST(PercentEncodedPath, KeepsOnlyLettersDigitsSlashesAndFourMarks) {
  struct Case {
    std::string path, encoded;
  };
  const std::vector<Case> cases = {
      {"/home/u/a.txt", "/home/u/a.txt"},   {"/d/a b.txt", "/d/a%20b.txt"},
      {"/d/100%.txt", "/d/100%25.txt"},     {"/d/x-y_z.~", "/d/x-y_z.~"},
      {"/d/\xc3\xbc.txt", "/d/%C3%BC.txt"}, {"/d/a\nb#?&+=", "/d/a%0Ab%23%3F%26%2B%3D"},
      {"/d/\xff\x01", "/d/%FF%01"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PercentEncodedPath(c.path), c.encoded) << c.path;
    EXPECT_EQ(testing::PercentDecoded(c.encoded), c.path);
  }
}

TEST_F(PosixTrash, TheTrashInfoHoldsTheAbsolutePathAndTheLocalTimeOfTheDeletion) {
  setenv("TZ", "XYZ-05:30", 1);  // a zone five and a half hours east
  tzset();
  const std::string name = "a b%\xc3\xbc.txt";
  Put(work_ + "/sub/" + name, "the bytes");
  const timespec old[2] = {{1600000000, 123456789}, {1600000000, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, (work_ + "/sub/" + name).c_str(), old, 0), 0);
  const std::time_t before = std::time(nullptr);
  ASSERT_THAT(Trash(work_, "sub/" + name), IsOk());
  const std::time_t after = std::time(nullptr);
  EXPECT_FALSE(Exists(work_ + "/sub/" + name));

  const std::vector<TrashEntry> entries = ReadTrash(HomeTrash());
  ASSERT_EQ(entries.size(), 1u);
  const TrashEntry& e = entries[0];
  EXPECT_EQ(e.name, name);
  EXPECT_EQ(e.path, work_ + "/sub/" + name);
  EXPECT_EQ(e.bytes, "the bytes");
  EXPECT_TRUE(std::regex_match(e.info, std::regex("\\[Trash Info\\]\nPath=" + PercentEncodedPath(work_) +
                                                  "/sub/a%20b%25%C3%BC.txt\nDeletionDate=[0-9]{4}-[0-9]{2}-[0-9]{2}"
                                                  "T[0-9]{2}:[0-9]{2}:[0-9]{2}\n")))
      << e.info;
  std::tm local{};
  ASSERT_NE(strptime(e.date.c_str(), "%Y-%m-%dT%H:%M:%S", &local), nullptr);
  local.tm_isdst = -1;
  const std::time_t deleted = std::mktime(&local);
  EXPECT_GE(deleted, before);
  EXPECT_LE(deleted, after);
  struct stat st {};
  ASSERT_EQ(stat((HomeTrash() + "/files/" + name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000000) << "a move keeps the file's time";
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  unsetenv("TZ");
  tzset();
}

TEST_F(PosixTrash, ANameTakenInTheTrashGivesTheNextFreeOne) {
  // A .trashinfo left without its file, and a file in files/ without its
  // .trashinfo: neither name is used, nor is either touched.
  Put(HomeTrash() + "/info/f.txt.trashinfo", "[Trash Info]\nPath=/elsewhere/f.txt\nDeletionDate=2020-01-01T00:00:00\n");
  Put(HomeTrash() + "/files/f.txt.2", "a stray file");
  Put(work_ + "/f.txt", "mine");
  ASSERT_THAT(Trash(work_, "f.txt"), IsOk());
  EXPECT_EQ(FileBytes(HomeTrash() + "/files/f.txt.3"), "mine");
  EXPECT_EQ(FileBytes(HomeTrash() + "/files/f.txt.2"), "a stray file");
  EXPECT_FALSE(Exists(HomeTrash() + "/info/f.txt.2.trashinfo"));
  EXPECT_FALSE(Exists(HomeTrash() + "/files/f.txt"));
  const std::vector<TrashEntry> entries = ReadTrash(HomeTrash());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].path, "/elsewhere/f.txt");
  EXPECT_EQ(entries[1].name, "f.txt.3");
  EXPECT_EQ(entries[1].path, work_ + "/f.txt");
}

TEST_F(PosixTrash, AMissingHomeTrashIsMadeAndDosModeTrashesThroughTheSameRules) {
  setenv("XDG_DATA_HOME", (dataHome_ + "/not/yet").c_str(), 1);
  Put(work_ + "/F.TXT", "dos");
  const fs::path previous = fs::current_path();
  fs::current_path(work_);
  PosixDosFiles files;
  FileIdentity seen;
  ASSERT_EQ(files.Identify("F.TXT", seen), dos_error::kNone);
  EXPECT_EQ(files.TrashIfUnchanged("f.txt", seen), dos_error::kNone);
  fs::current_path(previous);
  EXPECT_FALSE(Exists(work_ + "/F.TXT"));
  const std::vector<TrashEntry> entries = ReadTrash(dataHome_ + "/not/yet/Trash");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path, work_ + "/F.TXT");
  EXPECT_EQ(entries[0].bytes, "dos");
}

// ---- a second file system

// A tmpfs mounted for the test, in a mount namespace of the test's own, so
// that nothing of it is seen outside the test's process. Skipped where the
// host lets the test make neither.
// Under -d with --trash: the archive's former version is linked into the
// trash while its name keeps it, and taken out again only while its name
// still leads to that very file.
TEST_F(PosixTrash, AnArchiveIsLinkedIntoTheTrashOnlyWhileItIsTheFileRead) {
  std::unique_ptr<HostFiles> host = MakeHostFiles();
  const std::string archive = work_ + "/a.zip";
  Put(archive, "archive bytes");
  HostFileInfo read;
  HostStatus status;
  ASSERT_THAT(host->Status(archive, read), IsOk());
  HostFiles::TrashedCopy copy;

  FileIdentity other = read.identity;
  other.modifiedSeconds += 2;
  EXPECT_EQ(host->LinkIntoTrash(archive, other, copy, status), HostFiles::Linked::kChanged);
  EXPECT_THAT(status, IsChanged());
  EXPECT_TRUE(ReadTrash(HomeTrash()).empty()) << "nothing is left in the trash, nor its .trashinfo";

  ASSERT_EQ(host->LinkIntoTrash(archive, read.identity, copy, status), HostFiles::Linked::kDone) << status.words();
  EXPECT_EQ(FileBytes(archive), "archive bytes") << "the name keeps the file";
  std::vector<TrashEntry> entries = ReadTrash(HomeTrash());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path, archive);
  struct stat inTrash {
  }, atName{};
  ASSERT_EQ(stat((HomeTrash() + "/files/" + copy.name).c_str(), &inTrash), 0);
  ASSERT_EQ(stat(archive.c_str(), &atName), 0);
  EXPECT_EQ(inTrash.st_ino, atName.st_ino) << "a link, not a copy";

  // Another file at the name (the archiver's new one): the copy stays.
  Put(archive + ".new", "new archive");
  ASSERT_EQ(rename((archive + ".new").c_str(), archive.c_str()), 0);
  EXPECT_FALSE(host->RemoveTrashedCopy(archive, copy));
  EXPECT_EQ(ReadTrash(HomeTrash()).size(), 1u);
  EXPECT_EQ(ReadTrash(HomeTrash())[0].bytes, "archive bytes");

  // The same file at the name: the copy goes, with its .trashinfo.
  Put(work_ + "/b.zip", "second");
  HostFileInfo second;
  ASSERT_THAT(host->Status(work_ + "/b.zip", second), IsOk());
  HostFiles::TrashedCopy copy2;
  ASSERT_EQ(host->LinkIntoTrash(work_ + "/b.zip", second.identity, copy2, status), HostFiles::Linked::kDone);
  EXPECT_TRUE(host->RemoveTrashedCopy(work_ + "/b.zip", copy2));
  EXPECT_EQ(ReadTrash(HomeTrash()).size(), 1u);
  EXPECT_EQ(FileBytes(work_ + "/b.zip"), "second");
}

class PosixTrashOnAnotherMount : public PosixTrash {
 protected:
  void SetUp() override {
    if (unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no mount namespace of the test's own may be made here";
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      GTEST_SKIP() << "the mounts cannot be made private to the test";
    }
    top_ = TempDirectory("kvmount");
    if (mount("kvtest", top_.c_str(), "tmpfs", 0, "mode=0755") != 0) GTEST_SKIP() << "no tmpfs may be mounted here";
    mounted_ = true;
    struct stat a {
    }, b{};
    ASSERT_EQ(stat(top_.c_str(), &a), 0);
    ASSERT_EQ(stat(dataHome_.c_str(), &b), 0);
    ASSERT_NE(a.st_dev, b.st_dev) << "the mount is a file system of its own";
    uid_ = std::to_string(getuid());
  }
  void TearDown() override {
    if (mounted_) umount2(top_.c_str(), MNT_DETACH);
    if (!top_.empty()) rmdir(top_.c_str());
  }

  std::string top_;
  std::string uid_;
  bool mounted_ = false;
};

TEST_F(PosixTrashOnAnotherMount, AFileGoesToTheTopDirectorysOwnTrashMadeWithMode0700) {
  Put(top_ + "/deep/er/f.txt", "on the mount");
  ASSERT_THAT(Trash(top_ + "/deep", "er/f.txt"), IsOk());
  EXPECT_FALSE(Exists(top_ + "/deep/er/f.txt"));
  const std::string trash = top_ + "/.Trash-" + uid_;
  struct stat st {};
  ASSERT_EQ(lstat(trash.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  const std::vector<TrashEntry> entries = ReadTrash(trash);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path, top_ + "/deep/er/f.txt");
  EXPECT_EQ(entries[0].bytes, "on the mount");
  EXPECT_TRUE(ReadTrash(HomeTrash()).empty()) << "the home trash lies on another file system";
}

TEST_F(PosixTrashOnAnotherMount, ASharedTrashIsUsedOnlyWhenItIsARealDirectoryWithTheStickyBit) {
  struct Case {
    const char* what;
    std::function<void(const std::string& top)> make;
    bool shared;  // the file goes to .Trash/$uid, else to .Trash-$uid
  };
  const std::vector<Case> cases = {
      {"sticky", [](const std::string& top) { ASSERT_EQ(mkdir((top + "/.Trash").c_str(), 01777), 0); }, true},
      {"not sticky", [](const std::string& top) { ASSERT_EQ(mkdir((top + "/.Trash").c_str(), 0777), 0); }, false},
      {"a link to a sticky directory",
       [](const std::string& top) {
         ASSERT_EQ(mkdir((top + "/sticky").c_str(), 01777), 0);
         ASSERT_EQ(symlink("sticky", (top + "/.Trash").c_str()), 0);
       },
       false},
      {"a file", [](const std::string& top) { Put(top + "/.Trash", "not a directory"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(top_)) fs::remove_all(e.path());
    c.make(top_);
    Put(top_ + "/f.txt", c.what);
    ASSERT_THAT(Trash(top_, "f.txt"), IsOk());
    const std::vector<TrashEntry> shared = ReadTrash(top_ + "/.Trash/" + uid_);
    const std::vector<TrashEntry> own = ReadTrash(top_ + "/.Trash-" + uid_);
    EXPECT_EQ(shared.size(), c.shared ? 1u : 0u);
    EXPECT_EQ(own.size(), c.shared ? 0u : 1u);
    EXPECT_EQ(Exists(top_ + "/.Trash-" + uid_), !c.shared) << "a trash is made only where it is used";
    if (!c.shared) {
      EXPECT_FALSE(Exists(top_ + "/sticky/" + uid_));
    }
  }
}

// Where no trash on its own file system can take a file, it stays where it
// is: it is never copied to the home trash, nor anywhere else.
TEST_F(PosixTrashOnAnotherMount, AFileThatNoTrashOnItsFileSystemCanTakeStays) {
  struct Case {
    const char* what;
    std::function<void(const std::string& top, const std::string& uid)> make;
  };
  const std::vector<Case> cases = {
      {"its trash is a link",
       [](const std::string& top, const std::string& uid) {
         ASSERT_EQ(mkdir((top + "/elsewhere").c_str(), 0700), 0);
         ASSERT_EQ(symlink("elsewhere", (top + "/.Trash-" + uid).c_str()), 0);
       }},
      {"its trash is a file",
       [](const std::string& top, const std::string& uid) { Put(top + "/.Trash-" + uid, "not a directory"); }},
      {"its trash is read-only",
       [](const std::string& top, const std::string& uid) {
         const std::string trash = top + "/.Trash-" + uid;
         ASSERT_EQ(mkdir(trash.c_str(), 0700), 0);
         ASSERT_EQ(mkdir((trash + "/files").c_str(), 0700), 0);
         ASSERT_EQ(mkdir((trash + "/info").c_str(), 0700), 0);
         // Read-only even for a user whom modes do not stop.
         ASSERT_EQ(mount(trash.c_str(), trash.c_str(), nullptr, MS_BIND, nullptr), 0);
         ASSERT_EQ(mount(nullptr, trash.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make(top_, uid_);
    Put(top_ + "/d/f.txt", "stays");
    EXPECT_THAT(Trash(top_ + "/d", "f.txt"), IsNoTrash());
    EXPECT_EQ(FileBytes(top_ + "/d/f.txt"), "stays");
    EXPECT_TRUE(ReadTrash(HomeTrash()).empty());
    EXPECT_TRUE(ReadTrash(top_ + "/elsewhere").empty());
    umount2((top_ + "/.Trash-" + uid_).c_str(), MNT_DETACH);
    for (const auto& e : fs::directory_iterator(top_)) fs::remove_all(e.path());
  }
}

// ---- a real client of the trash

// Runs a shell command line; its standard output.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

bool HaveTrashCli() {
  return std::system("command -v trash-list >/dev/null 2>&1 && command -v trash-restore >/dev/null 2>&1") == 0;
}

TEST_F(PosixTrash, TrashCliListsTheOriginalPathsAndRestoresTheFilesWithTheirTimes) {
  if (!HaveTrashCli()) GTEST_SKIP() << "trash-cli is not installed";
  Put(work_ + "/one.txt", "one");
  Put(work_ + "/sub dir/two.txt", "two");
  const timespec old[2] = {{1500000000, 0}, {1500000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (work_ + "/one.txt").c_str(), old, 0), 0);
  ASSERT_THAT(Trash(work_, "one.txt"), IsOk());
  ASSERT_THAT(Trash(work_, "sub dir/two.txt"), IsOk());
  const std::string listed = Shell("trash-list 2>/dev/null");
  EXPECT_NE(listed.find(" " + work_ + "/one.txt\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find(" " + work_ + "/sub dir/two.txt\n"), std::string::npos) << listed;
  // Restored one at a time: each answer picks the first file listed.
  for (int i = 0; i < 2; ++i) Shell("cd '" + work_ + "' && echo 0 | trash-restore '" + work_ + "' >/dev/null 2>&1");
  EXPECT_EQ(FileBytes(work_ + "/one.txt"), "one");
  EXPECT_EQ(FileBytes(work_ + "/sub dir/two.txt"), "two");
  struct stat st {};
  ASSERT_EQ(stat((work_ + "/one.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
  EXPECT_TRUE(ReadTrash(HomeTrash()).empty());
}

TEST_F(PosixTrashOnAnotherMount, TrashCliFindsAndRestoresAFileFromTheTopDirectorysTrash) {
  if (!HaveTrashCli()) GTEST_SKIP() << "trash-cli is not installed";
  Put(top_ + "/d/f.txt", "on the mount");
  ASSERT_THAT(Trash(top_ + "/d", "f.txt"), IsOk());
  const std::string listed = Shell("trash-list 2>/dev/null");
  EXPECT_NE(listed.find(" " + top_ + "/d/f.txt\n"), std::string::npos) << listed;
  Shell("cd '" + top_ + "/d' && echo 0 | trash-restore '" + top_ + "/d' >/dev/null 2>&1");
  EXPECT_EQ(FileBytes(top_ + "/d/f.txt"), "on the mount");
}

}  // namespace
}  // namespace korvan
