// One contract for every host tree: the host the tests were built for on a
// real temporary directory (POSIX once as it runs and once with every name
// checked against its directory's listing; Windows) and the in-memory fake.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// BaseDirectory has a member of this name.
#undef RemoveDirectory
#else
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fake/fake_host_tree.h"
#include "platform/host_tree.h"
#ifdef _WIN32
#include "platform/windows/windows_host_tree.h"
#include "platform/windows/windows_text.h"
#include "windows_test_tree.h"
#else
#include "platform/posix/posix_host_tree.h"
#endif
#include "host_status_matchers.h"
#include "test_trash.h"

namespace korvan {
namespace {

namespace fs = std::filesystem;

// What a host gives the contract: its tree, a directory to work in, and the
// means of setting up and inspecting names there (paths relative to it).
class World {
 public:
  virtual ~World() = default;
  virtual HostTree& tree() = 0;
  virtual std::string root() = 0;
  virtual void Directory(const std::string& rel) = 0;
  virtual void File(const std::string& rel, const std::string& data) = 0;
  virtual void Link(const std::string& rel, const std::string& target) = 0;
  // False when the host has no such thing as a FIFO.
  virtual bool Fifo(const std::string& rel) = 0;
  // False where a symbolic link to a file looks to the host's programs like
  // the file itself (Wine shows only links to directories as reparse
  // points): the checks of such links are left out there.
  virtual bool ShowsFileLinks() { return true; }
  // False where the tree reads and erases no symbolic links of its own (the
  // Windows host: there only ZIP archives are read, whose links it keeps as
  // files).
  virtual bool ReadsLinks() { return true; }
  // True where the host removes a file by the name it was opened by, which
  // goes stale when a directory on the way is renamed (Wine): such a file is
  // then left alone as changed.
  virtual bool RemovesByOpenedName() { return false; }
  // The smallest change of a modification time the host keeps.
  virtual std::int32_t TimeStepNanoseconds() { return 1; }
  virtual void SetTime(const std::string& rel, std::int64_t seconds, std::int32_t nanoseconds) = 0;
  // New bytes in the same file, its time kept.
  virtual void Rewrite(const std::string& rel, const std::string& data) = 0;
  // A new file with the same bytes and time renamed over the old one.
  virtual void ReplaceByRename(const std::string& rel) = 0;
  virtual void Rename(const std::string& from, const std::string& to) = 0;
  virtual bool Exists(const std::string& rel) = 0;  // links not followed
  virtual std::string Contents(const std::string& rel) = 0;
  // A rename that may replace a file, as an editor's atomic save does; false
  // when the host refuses it.
  virtual bool TryRename(const std::string& from, const std::string& to) = 0;
  // Sets what the tree's erases call at each of their moments.
  virtual void OnErase(EraseHook hook) = 0;
  // Whether an erase takes a file aside from its name before it checks it
  // (the name is then free for a while), rather than holding the name while
  // it checks and erases.
  virtual bool TakesAside() { return true; }
  // Whether the test may move files to the host's trash.
  virtual bool HasTrash() { return true; }
  // What the host's trash holds: each file's path before (relative to the
  // root) and its bytes, in order of the paths.
  virtual std::vector<std::pair<std::string, std::string>> Trashed() = 0;
  // Takes away, or gives back, the read and search permission of a
  // directory, for this process too; false when the host cannot (Wine keeps
  // no permissions).
  virtual bool SetUnreadable(const std::string& rel, bool unreadable) = 0;
  std::string Path(const std::string& rel) { return root() + "/" + rel; }
};

#ifndef _WIN32
class PosixWorld final : public World {
 public:
  explicit PosixWorld(PosixHostTree::Options options) : tree_(WithHook(std::move(options), hook_)) {
    char pattern[] = "/tmp/kvtreeXXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    root_ = pattern;
    // The home trash, on the same file system, is the test's own.
    char home[] = "/tmp/kvxdgXXXXXX";
    if (mkdtemp(home) == nullptr) std::abort();
    dataHome_ = home;
    setenv("XDG_DATA_HOME", home, 1);
  }
  ~PosixWorld() override {
    for (const std::string& rel : std::vector<std::string>(unreadable_)) SetUnreadable(rel, false);
    fs::remove_all(root_);
    fs::remove_all(dataHome_);
    unsetenv("XDG_DATA_HOME");
  }
  std::vector<std::pair<std::string, std::string>> Trashed() override {
    const std::string prefix = fs::canonical(root_).string() + "/";
    std::vector<std::pair<std::string, std::string>> out;
    for (const testing::TrashEntry& e : testing::ReadTrash(dataHome_ + "/Trash")) {
      out.emplace_back(e.path.rfind(prefix, 0) == 0 ? e.path.substr(prefix.size()) : "(elsewhere) " + e.path, e.bytes);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  HostTree& tree() override { return tree_; }
  std::string root() override { return root_; }
  void Directory(const std::string& rel) override { fs::create_directories(Path(rel)); }
  void File(const std::string& rel, const std::string& data) override {
    fs::create_directories(fs::path(Path(rel)).parent_path());
    std::ofstream(Path(rel), std::ios::binary | std::ios::trunc) << data;
  }
  void Link(const std::string& rel, const std::string& target) override {
    ASSERT_EQ(symlink(target.c_str(), Path(rel).c_str()), 0);
  }
  bool Fifo(const std::string& rel) override {
    EXPECT_EQ(mkfifo(Path(rel).c_str(), 0600), 0);
    return true;
  }
  void SetTime(const std::string& rel, std::int64_t seconds, std::int32_t nanoseconds) override {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, Path(rel).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  void Rewrite(const std::string& rel, const std::string& data) override {
    struct stat before {};
    ASSERT_EQ(stat(Path(rel).c_str(), &before), 0);
    std::ofstream(Path(rel), std::ios::binary | std::ios::trunc) << data;
    SetTime(rel, before.st_mtim.tv_sec, static_cast<std::int32_t>(before.st_mtim.tv_nsec));
  }
  void ReplaceByRename(const std::string& rel) override {
    struct stat before {};
    ASSERT_EQ(stat(Path(rel).c_str(), &before), 0);
    File(rel + ".new", Contents(rel));
    SetTime(rel + ".new", before.st_mtim.tv_sec, static_cast<std::int32_t>(before.st_mtim.tv_nsec));
    ASSERT_EQ(rename(Path(rel + ".new").c_str(), Path(rel).c_str()), 0);
  }
  void Rename(const std::string& from, const std::string& to) override {
    ASSERT_EQ(rename(Path(from).c_str(), Path(to).c_str()), 0);
  }
  bool Exists(const std::string& rel) override {
    struct stat st {};
    return lstat(Path(rel).c_str(), &st) == 0;
  }
  std::string Contents(const std::string& rel) override {
    std::ifstream in(Path(rel), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  bool TryRename(const std::string& from, const std::string& to) override {
    return rename(Path(from).c_str(), Path(to).c_str()) == 0;
  }
  void OnErase(EraseHook hook) override { *hook_ = std::move(hook); }
  // The owner, root included, is refused too: root gives up its overriding
  // of permissions (from the effective set alone, so that it takes it back)
  // while a directory is unreadable.
  bool SetUnreadable(const std::string& rel, bool unreadable) override {
    if (chmod(Path(rel).c_str(), unreadable ? 0 : 0755) != 0) return false;
    if (unreadable) {
      unreadable_.push_back(rel);
    } else {
      unreadable_.erase(std::remove(unreadable_.begin(), unreadable_.end(), rel), unreadable_.end());
    }
    SetPermissionOverride(unreadable_.empty());
    if (!unreadable) return true;
    const int fd = open(Path(rel).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) close(fd);
    return fd < 0 && errno == EACCES;
  }

 private:
  // Raises or lowers CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH in the
  // effective set, as far as the permitted set holds them.
  static void SetPermissionOverride(bool on) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) return;
    const std::uint32_t bits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    data[0].effective = on ? data[0].effective | (data[0].permitted & bits) : data[0].effective & ~bits;
    syscall(SYS_capset, &header, data);
  }

  static PosixHostTree::Options WithHook(PosixHostTree::Options options, const std::shared_ptr<EraseHook>& hook) {
    options.erase.hook = [hook](EraseMoment moment) {
      if (*hook) (*hook)(moment);
    };
    return options;
  }

  std::shared_ptr<EraseHook> hook_ = std::make_shared<EraseHook>();
  PosixHostTree tree_;
  std::string root_;
  std::string dataHome_;
  std::vector<std::string> unreadable_;
};
#endif

#ifdef _WIN32
// The Windows host on a temporary directory. Where the Windows API cannot
// make a symbolic link or a FIFO, as under Wine, the Unix tools make them.
class WindowsWorld final : public World {
 public:
  WindowsWorld() {
    wchar_t temp[MAX_PATH];
    if (GetTempPathW(MAX_PATH, temp) == 0) std::abort();
    // Process numbers repeat from one run under Wine to the next: a name
    // that is taken is passed over.
    static unsigned made = 0;
    std::wstring dir;
    do {
      dir = std::wstring(temp) + L"kvtree" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++made);
    } while (!CreateDirectoryW(dir.c_str(), nullptr) && GetLastError() == ERROR_ALREADY_EXISTS);
    root_ = Utf8OfWide(dir);
    if (!root_.empty() && root_.back() == '\\') root_.pop_back();
  }
  ~WindowsWorld() override {
    RemoveTree(Wide("").wstring());
    testing::EmptyWineTrash();
  }
  HostTree& tree() override { return tree_; }
  std::string root() override { return root_; }
  void Directory(const std::string& rel) override { fs::create_directories(Wide(rel)); }
  // A name that Windows cannot give one file ("a\b", "C:x") is not made;
  // the lookups of it are checked all the same.
  void File(const std::string& rel, const std::string& data) override {
    if (rel.find_first_of("\\:") != std::string::npos) return;
    fs::create_directories(Wide(rel).parent_path());
    std::ofstream(Wide(rel), std::ios::binary | std::ios::trunc) << data;
  }
  void Link(const std::string& rel, const std::string& target) override {
    std::wstring wideTarget = WideOfUtf8(target);
    for (wchar_t& c : wideTarget) {
      if (c == L'/') c = L'\\';
    }
    const fs::path link = Wide(rel);
    std::error_code ignored;
    const bool directory = fs::is_directory(link.parent_path() / wideTarget, ignored);
    const DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
    if (CreateSymbolicLinkW(link.c_str(), wideTarget.c_str(), flags) && Listed(link)) return;
    ASSERT_TRUE(RunUnixTool(L"Z:\\bin\\ln", {"-s", target, UnixPath(link)})) << rel;
    // A link that leads nowhere is not listed.
    if (fs::exists(link.parent_path() / wideTarget, ignored)) {
      EXPECT_TRUE(Appears(link)) << rel;
    }
  }
  bool Fifo(const std::string& rel) override {
    if (!UnderWine()) return false;
    const fs::path fifo = Wide(rel);
    EXPECT_TRUE(RunUnixTool(L"Z:\\usr\\bin\\mkfifo", {UnixPath(fifo)}) && Appears(fifo)) << rel;
    return true;
  }
  bool ShowsFileLinks() override { return !UnderWine(); }
  bool ReadsLinks() override { return false; }
  bool RemovesByOpenedName() override { return UnderWine(); }
  std::int32_t TimeStepNanoseconds() override { return 100; }
  void SetTime(const std::string& rel, std::int64_t seconds, std::int32_t nanoseconds) override {
    const std::uint64_t ticks =
        static_cast<std::uint64_t>(seconds + 11644473600) * 10'000'000u + static_cast<std::uint64_t>(nanoseconds / 100);
    HANDLE h =
        CreateFileW(Wide(rel).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << rel;
    const FILETIME t{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
    const bool set = ::SetFileTime(h, nullptr, nullptr, &t);
    CloseHandle(h);
    ASSERT_TRUE(set) << rel;
  }
  void Rewrite(const std::string& rel, const std::string& data) override {
    const FILETIME before = LastWrite(rel);
    std::ofstream(Wide(rel), std::ios::binary | std::ios::trunc) << data;
    SetLastWrite(rel, before);
  }
  void ReplaceByRename(const std::string& rel) override {
    const FILETIME before = LastWrite(rel);
    File(rel + ".new", Contents(rel));
    SetLastWrite(rel + ".new", before);
    ASSERT_TRUE(MoveFileExW(Wide(rel + ".new").c_str(), Wide(rel).c_str(), MOVEFILE_REPLACE_EXISTING)) << rel;
  }
  void Rename(const std::string& from, const std::string& to) override {
    ASSERT_TRUE(MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), 0)) << from;
  }
  bool TryRename(const std::string& from, const std::string& to) override {
    return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  }
  void OnErase(EraseHook hook) override { *hook_ = std::move(hook); }
  // The erase holds the file open, sharing only its reading, until it is
  // deleted.
  bool TakesAside() override { return false; }
  // Elsewhere than under Wine, the Recycle Bin is the user's own: the tests
  // leave it alone.
  bool HasTrash() override { return !testing::WineTrashHome().empty(); }
  std::vector<std::pair<std::string, std::string>> Trashed() override {
    if (!HasTrash()) return {};
    const std::string prefix = UnixPath(Wide("").wstring()) + "/";
    std::vector<std::pair<std::string, std::string>> out;
    for (const testing::TrashEntry& e : testing::ReadTrash(Utf8OfWide(testing::WineTrashHome()) + "\\Trash")) {
      out.emplace_back(e.path.rfind(prefix, 0) == 0 ? e.path.substr(prefix.size()) : "(elsewhere) " + e.path, e.bytes);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  bool Exists(const std::string& rel) override { return Listed(Wide(rel)) || TakenByADanglingLink(Wide(rel)); }
  // A directory's permissions are not taken away here (Wine keeps none);
  // the host's refusal, ERROR_ACCESS_DENIED, is a failure, not a name that
  // is missing.
  bool SetUnreadable(const std::string& rel, bool unreadable) override {
    (void)rel, (void)unreadable;
    return false;
  }
  std::string Contents(const std::string& rel) override {
    std::ifstream in(Wide(rel), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

 private:
  fs::path Wide(const std::string& rel) {
    std::wstring path = WideOfUtf8(rel.empty() ? root_ : Path(rel));
    for (wchar_t& c : path) {
      if (c == L'/') c = L'\\';
    }
    return fs::path(path);
  }
  // Whether a directory lists the name, links not followed.
  static bool Listed(const fs::path& path) {
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(path.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    return true;
  }
  // Removes a tree without following a link in it (which the library's
  // remove_all does not promise). The links that Wine does not list, those
  // that lead nowhere, are left to the Unix tools.
  static void RemoveTree(const std::wstring& directory) {
    if (!testing::RemoveWindowsTree(directory) && RunUnixTool(L"Z:\\bin\\rm", {"-rf", UnixPath(directory)})) {
      for (int i = 0; i < 500 && GetFileAttributesW(directory.c_str()) != INVALID_FILE_ATTRIBUTES; ++i) Sleep(10);
    }
  }
  // Wine lists no link that leads nowhere; a directory cannot be made where
  // one stands, though.
  static bool TakenByADanglingLink(const fs::path& path) {
    if (!UnderWine()) return false;
    if (CreateDirectoryW(path.c_str(), nullptr)) {
      RemoveDirectoryW(path.c_str());
      return false;
    }
    return GetLastError() == ERROR_ALREADY_EXISTS;
  }
  // Wine hands back a Unix program's process before that program is done:
  // what it makes is waited for.
  static bool Appears(const fs::path& path) {
    for (int i = 0; i < 500; ++i) {
      if (Listed(path)) return true;
      Sleep(10);
    }
    return false;
  }
  FILETIME LastWrite(const std::string& rel) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    EXPECT_TRUE(GetFileAttributesExW(Wide(rel).c_str(), GetFileExInfoStandard, &data)) << rel;
    return data.ftLastWriteTime;
  }
  void SetLastWrite(const std::string& rel, FILETIME t) {
    const std::uint64_t ticks = (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
    const auto sinceEpoch = static_cast<std::int64_t>(ticks) - std::int64_t{11644473600} * 10'000'000;
    SetTime(rel, sinceEpoch / 10'000'000, static_cast<std::int32_t>(sinceEpoch % 10'000'000) * 100);
  }
  static bool UnderWine() { return testing::UnderWine(); }
  static std::string UnixPath(const fs::path& path) { return testing::WineUnixPath(path.wstring()); }
  // Runs a Unix program, as Wine can, and waits for it.
  static bool RunUnixTool(const wchar_t* program, const std::vector<std::string>& arguments) {
    if (!UnderWine()) return false;
    std::wstring line = L"\"" + std::wstring(program) + L"\"";
    for (const std::string& a : arguments) line += L" \"" + WideOfUtf8(a) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
      return false;
    }
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
  }

  std::shared_ptr<EraseHook> hook_ = std::make_shared<EraseHook>();
  WindowsHostTree tree_{WindowsHostTree::Options{[hook = hook_](EraseMoment moment) {
    if (*hook) (*hook)(moment);
  }}};
  std::string root_;
};
#endif

class FakeWorld final : public World {
 public:
  HostTree& tree() override { return tree_; }
  std::string root() override { return "/work"; }
  void Directory(const std::string& rel) override { tree_.AddDirectory(Path(rel)); }
  void File(const std::string& rel, const std::string& data) override {
    tree_.AddFile(Path(rel), data, 1700000000, 123456789);
  }
  void Link(const std::string& rel, const std::string& target) override { tree_.AddLink(Path(rel), target); }
  bool Fifo(const std::string& rel) override {
    tree_.AddOther(Path(rel));
    return true;
  }
  void SetTime(const std::string& rel, std::int64_t seconds, std::int32_t nanoseconds) override {
    tree_.SetTime(Path(rel), seconds, nanoseconds);
  }
  void Rewrite(const std::string& rel, const std::string& data) override { tree_.Rewrite(Path(rel), data); }
  void ReplaceByRename(const std::string& rel) override { tree_.ReplaceByRename(Path(rel), Contents(rel)); }
  void Rename(const std::string& from, const std::string& to) override { tree_.Rename(Path(from), Path(to)); }
  bool Exists(const std::string& rel) override { return tree_.Exists(Path(rel)); }
  std::string Contents(const std::string& rel) override {
    const FakeHostTree::Node* node = tree_.Find(Path(rel));
    return node == nullptr ? std::string() : node->data;
  }
  bool TryRename(const std::string& from, const std::string& to) override {
    if (!tree_.Exists(Path(from))) return false;
    tree_.Rename(Path(from), Path(to));
    return true;
  }
  void OnErase(EraseHook hook) override { tree_.eraseHook = std::move(hook); }
  bool SetUnreadable(const std::string& rel, bool unreadable) override {
    tree_.SetUnreadable(Path(rel), unreadable);
    return true;
  }
  std::vector<std::pair<std::string, std::string>> Trashed() override {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [from, node] : tree_.trash) out.emplace_back(from.substr(root().size() + 1), node.data);
    std::sort(out.begin(), out.end());
    return out;
  }

  FakeHostTree tree_;
};

// One parameter of the suite. It holds a function and not a finished world, so that each test can
// make its own when it starts.
struct Host {
  const char* name;
  std::function<std::unique_ptr<World>()> make;
};

// The host's name in the test list, the same from one build to the next.
void PrintTo(const Host& host, std::ostream* out) { *out << host.name; }

class HostTreeContract : public ::testing::TestWithParam<Host> {
 protected:
  void SetUp() override {
    world_ = GetParam().make();
    world_->Directory("base");
  }
  World& w() { return *world_; }
  std::unique_ptr<BaseDirectory> Base(const std::string& rel = "base") {
    std::unique_ptr<BaseDirectory> base;
    EXPECT_THAT(w().tree().OpenBase(w().Path(rel), base), IsOk());
    return base;
  }
  NodeInfo Look(BaseDirectory& base, const std::string& entry) {
    NodeInfo info;
    EXPECT_THAT(base.Lookup(entry, info), IsOk()) << entry;
    return info;
  }
  std::unique_ptr<World> world_;
};

// --- Templates ------------------------------------------------------------

TEST_P(HostTreeContract, TemplatesExpandAsTheShellWouldInByteOrder) {
  for (const char* name : {"a.zip", "b.zip", "c.ZIP", ".hidden.zip", "notes.txt", "sub/x.zip", "[x].zip"}) {
    w().File(std::string("t/") + name, "PK");
  }
  w().Directory("t/dir.zip");
  w().Link("t/l.zip", "a.zip");        // a link to a file is the user's own path
  w().Link("t/dangling.zip", "none");  // names no file
  w().Link("t/linkdir.zip", "dir.zip");
  struct Case {
    const char* pattern;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"*.zip", {"[x].zip", "a.zip", "b.zip", "l.zip"}},
      {".*.zip", {".hidden.zip"}},
      {"?.zip", {"a.zip", "b.zip", "l.zip"}},
      {"[ab].zip", {"a.zip", "b.zip"}},
      {"[!a].zip", {"b.zip", "l.zip"}},
      {"[^a].zip", {"b.zip", "l.zip"}},
      {"[a-b].zip", {"a.zip", "b.zip"}},
      {"[[:upper:]].zip", {}},
      {"\\[x].zip", {"[x].zip"}},
      {"*", {"[x].zip", "a.zip", "b.zip", "c.ZIP", "l.zip", "notes.txt"}},
      {"[.]*", {}},  // a leading "." is matched only by a "." of the pattern
      {"?hidden.zip", {}},
      {"*.rar", {}},
      {"A.zip", {}},  // case-sensitive
      {"a", {"a.zip"}},
      {"c", {"c.ZIP"}},
      {"a*", {"a.zip"}},
      {"dir", {}},  // a directory is no archive
      {"dangling", {}},
      {"sub/*", {"sub/x.zip"}},
      {"nothere/*.zip", {}},
      {"notes.txt", {"notes.txt"}},
  };
  // Where "\" separates components, it escapes nothing: "t/\[x].zip" is
  // t\[x].zip, a template that names that file.
  const bool backslashSeparates = w().tree().Separators().find('\\') != std::string_view::npos;
  const std::vector<Case> separated = {{"sub\\*", {"sub\\x.zip"}},
                                       {"sub\\x", {"sub\\x.zip"}},
                                       {"\\[x].zip", {"\\[x].zip"}},
                                       {"\\[ab].zip", {"\\a.zip", "\\b.zip"}}};
  std::vector<Case> all;
  for (const Case& c : cases) {
    if (!backslashSeparates || std::string_view(c.pattern).find('\\') == std::string_view::npos) all.push_back(c);
  }
  if (backslashSeparates) all.insert(all.end(), separated.begin(), separated.end());
  for (const Case& c : all) {
    std::vector<std::string> expected;
    for (const std::string& e : c.expected) expected.push_back(w().Path("t/" + e));
    EXPECT_EQ(ExpandTemplate(w().tree(), w().Path(std::string("t/") + c.pattern)), expected) << c.pattern;
  }
  EXPECT_EQ(
      ExpandTemplates(w().tree(), {w().Path("t/b*"), w().Path("t/a.zip"), w().Path("t/*.zip")}),
      (std::vector<std::string>{w().Path("t/[x].zip"), w().Path("t/a.zip"), w().Path("t/b.zip"), w().Path("t/l.zip")}));
}

// A template that names a file is that file; only one that names none is a
// pattern. Before, "report [final].zip" matched "report f.zip" alone, and a
// cleanup of the one archive deleted the files of the other.
TEST_P(HostTreeContract, ATemplateThatNamesAFileIsThatFileNotAPattern) {
  for (const char* name : {"report [final].zip", "report f.zip", "report i.zip", "[ab].zip", "a.zip", "b.zip",
                           "note [1]", "note [1].zip", "x [y].zip"}) {
    w().File(std::string("t/") + name, "PK");
  }
  w().Directory("t/dir [d].zip");
  w().File("t/dir d.zip", "PK");
  struct Case {
    const char* templ;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"report [final].zip", {"report [final].zip"}},
      {"report [final]", {"report [final].zip"}},             // the form with ".zip" names it
      {"report [fi].zip", {"report f.zip", "report i.zip"}},  // names no file: a pattern
      {"[ab].zip", {"[ab].zip"}},
      {"note [1]", {"note [1]"}},  // the template itself comes first, as before
      {"x [y]", {"x [y].zip"}},
      {"x [y].zip", {"x [y].zip"}},
      {"dir [d].zip", {"dir d.zip"}},  // a directory is no file: the pattern counts
  };
  for (const Case& c : cases) {
    std::vector<std::string> expected;
    for (const std::string& e : c.expected) expected.push_back(w().Path("t/" + e));
    EXPECT_EQ(ExpandTemplate(w().tree(), w().Path(std::string("t/") + c.templ)), expected) << c.templ;
  }
  // The shell's expansion of *.zip: each archive once, the bracketed one too.
  EXPECT_EQ(
      ExpandTemplates(w().tree(), {w().Path("t/a.zip"), w().Path("t/report [final].zip"), w().Path("t/report f.zip")}),
      (std::vector<std::string>{w().Path("t/a.zip"), w().Path("t/report [final].zip"), w().Path("t/report f.zip")}));
}

// The tree beneath "base" of the lookups and opens: files, a directory,
// links to a directory, to files and out of the base, and a FIFO where the
// host has them (true then).
bool MakeLookupTree(World& world) {
  world.File("outside.txt", "secret");
  world.File("base/top.txt", "top");
  world.File("base/docs/guide/intro.txt", "intro!");
  world.File("base/a\\b", "backslash");
  world.File("base/C:x", "drive");
  world.Directory("base/empty");
  world.Link("base/linkdir", "docs");
  world.Link("base/linkfile", "top.txt");
  world.Link("base/docs/up", "../top.txt");
  world.Link("base/escape", "../outside.txt");
  return world.Fifo("base/pipe");
}

// The entry paths that find nothing in that tree: none leaves the base,
// goes through a link, or is other than the exact name.
std::vector<std::string> NamesThatFindNothing(World& world) {
  std::vector<std::string> hostile = {
      "",
      "/",
      "/etc/passwd",
      world.Path("outside.txt"),
      "../outside.txt",
      "docs/../top.txt",
      "docs/../../outside.txt",
      "./top.txt",
      "docs/./guide/intro.txt",
      "docs//guide/intro.txt",
      "docs/",
      "a\\b",
      "C:x",
      std::string("top.txt\0", 8),
      std::string("to\0p.txt", 8),
      "linkdir/guide/intro.txt",
      "linkdir",
      "TOP.TXT",
      "Docs/guide/intro.txt",
      "top.txt/x",
      "missing",
      "docs/missing/x",
  };
  return hostile;
}

// --- Lookup beneath the archive's directory -------------------------------

TEST_P(HostTreeContract, LookupFindsOnlyExactNamesBeneathTheDirectoryAndNeverThroughALink) {
  const bool pipe = MakeLookupTree(w());
  auto base = Base();

  NodeInfo info = Look(*base, "top.txt");
  EXPECT_EQ(info.kind, NodeKind::kRegular);
  EXPECT_EQ(info.identity.size, 3u);
  info = Look(*base, "docs/guide/intro.txt");
  EXPECT_EQ(info.kind, NodeKind::kRegular);
  EXPECT_EQ(info.identity.size, 6u);
  EXPECT_EQ(Look(*base, "docs").kind, NodeKind::kDirectory);
  EXPECT_EQ(Look(*base, "docs/guide").kind, NodeKind::kDirectory);
  EXPECT_EQ(Look(*base, "empty").kind, NodeKind::kDirectory);
  if (pipe) {
    EXPECT_EQ(Look(*base, "pipe").kind, NodeKind::kOther);
  }
  // The same file twice gives the same identity; another file another one.
  EXPECT_EQ(Look(*base, "top.txt").identity, Look(*base, "top.txt").identity);
  EXPECT_FALSE(Look(*base, "top.txt").identity.SameFile(Look(*base, "docs/guide/intro.txt").identity));

  std::vector<std::string> hostile = NamesThatFindNothing(w());
  if (w().ShowsFileLinks()) hostile.insert(hostile.end(), {"linkfile", "docs/up", "escape"});
  for (const std::string& entry : hostile) {
    NodeInfo none;
    EXPECT_THAT(base->Lookup(entry, none), IsNotFound()) << entry;
  }
  // Entries of one directory, then of another, then of the first again.
  EXPECT_EQ(Look(*base, "docs/guide/intro.txt").identity.size, 6u);
  EXPECT_EQ(Look(*base, "top.txt").identity.size, 3u);
  EXPECT_EQ(Look(*base, "docs/guide/intro.txt").identity.size, 6u);
}

// A name the host could not look at is no name that is missing: the entry's
// file may well be there.
TEST_P(HostTreeContract, ALookupInADirectoryThatCannotBeReadFailsRatherThanFindsNothing) {
  w().File("base/open/a.txt", "a");
  w().File("base/shut/a.txt", "a");
  w().File("base/shut/inner/b.txt", "b");
  w().Link("base/shut/link", "a.txt");
  if (!w().SetUnreadable("base/shut", true)) GTEST_SKIP() << "a directory's permissions cannot be taken away here";
  auto base = Base();
  NodeInfo info;
  // Twice each: the second lookup of a directory goes through what the
  // first one kept.
  for (int round = 0; round < 2; ++round) {
    EXPECT_THAT(base->Lookup("shut/a.txt", info), IsFailed());
    EXPECT_THAT(base->Lookup("shut/inner/b.txt", info), IsFailed());
    EXPECT_THAT(base->Lookup("open/a.txt", info), IsOk());
    EXPECT_THAT(base->Lookup("open/none.txt", info), IsNotFound());
    EXPECT_THAT(base->Lookup("none/a.txt", info), IsNotFound());
  }
  if (w().ReadsLinks()) {
    FileIdentity identity;
    std::string target;
    EXPECT_THAT(base->ReadLink("shut/link", identity, target), IsFailed());
  }
  // Nothing beneath it is erased, and once it can be read again, it is
  // all there, found by the same base.
  EXPECT_THAT(base->EraseIfUnchanged("shut/a.txt", info.identity), ::testing::Not(IsOk()));
  ASSERT_TRUE(w().SetUnreadable("base/shut", false));
  EXPECT_THAT(base->Lookup("shut/a.txt", info), IsOk());
  EXPECT_THAT(base->Lookup("shut/inner/b.txt", info), IsOk());
}

TEST_P(HostTreeContract, AnOpenedDirectoryStaysTheOneOpenedWhenItsPathIsRenamedAway) {
  w().File("base/top.txt", "old");
  auto base = Base();
  w().Rename("base", "moved");
  w().File("base/top.txt", "newer");
  EXPECT_EQ(Look(*base, "top.txt").identity.size, 3u);
  if (w().RemovesByOpenedName()) {
    EXPECT_THAT(base->EraseIfUnchanged("top.txt", Look(*base, "top.txt").identity), IsChanged());
    EXPECT_TRUE(w().Exists("moved/top.txt"));
  } else {
    EXPECT_THAT(base->EraseIfUnchanged("top.txt", Look(*base, "top.txt").identity), IsOk());
    EXPECT_FALSE(w().Exists("moved/top.txt"));
  }
  EXPECT_EQ(w().Contents("base/top.txt"), "newer");
}

TEST_P(HostTreeContract, OpenBaseNeedsADirectory) {
  w().File("file", "x");
  std::unique_ptr<BaseDirectory> base;
  EXPECT_THAT(w().tree().OpenBase(w().Path("missing"), base), IsNotFound());
  EXPECT_THAT(w().tree().OpenBase(w().Path("file"), base), IsNotFound());
  EXPECT_EQ(base, nullptr);
}

// --- Identity and erase-if-unchanged --------------------------------------

TEST_P(HostTreeContract, AChangedFileIsNeverErasedAndStays) {
  struct Case {
    const char* what;
    std::function<void(World&)> change;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"rewrite", [](World& w) { w.Rewrite("base/d/f.txt", "hello, world"); }, "hello, world"},
      {"touch by the smallest step the host keeps",
       [](World& w) { w.SetTime("base/d/f.txt", 1600000000, 500 + w.TimeStepNanoseconds()); }, "hello"},
      {"touch by one second", [](World& w) { w.SetTime("base/d/f.txt", 1600000001, 500); }, "hello"},
      {"replace by rename", [](World& w) { w.ReplaceByRename("base/d/f.txt"); }, "hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    w().File("base/d/f.txt", "hello");
    w().File("base/d/g.txt", "sibling");
    w().SetTime("base/d/f.txt", 1600000000, 500);
    auto base = Base();
    const FileIdentity read = Look(*base, "d/f.txt").identity;
    EXPECT_EQ(read.modifiedSeconds, 1600000000);
    EXPECT_EQ(read.modifiedNanoseconds, 500);
    c.change(w());
    const FileIdentity now = Look(*base, "d/f.txt").identity;
    EXPECT_NE(now, read);
    EXPECT_THAT(base->EraseIfUnchanged("d/f.txt", read), IsChanged());
    EXPECT_EQ(w().Contents("base/d/f.txt"), c.after);
    EXPECT_THAT(base->EraseIfUnchanged("d/f.txt", now), IsOk());
    EXPECT_FALSE(w().Exists("base/d/f.txt"));
    EXPECT_EQ(w().Contents("base/d/g.txt"), "sibling");
    EXPECT_THAT(base->EraseIfUnchanged("d/f.txt", now), IsNotFound());
  }
}

TEST_P(HostTreeContract, AnEraseAfterADirectorySwapActsOnlyOnTheFileAtThePathNow) {
  w().File("base/d/a.txt", "a");
  w().File("base/d/b.txt", "old b");
  auto base = Base();
  ASSERT_THAT(base->EraseIfUnchanged("d/a.txt", Look(*base, "d/a.txt").identity), IsOk());
  // The directory the erase went through is moved away and another takes
  // its name, with a file of the same name in it.
  w().Rename("base/d", "base/moved");
  w().File("base/d/b.txt", "new b");
  const FileIdentity seen = Look(*base, "d/b.txt").identity;
  const HostStatus status = base->EraseIfUnchanged("d/b.txt", seen);
  EXPECT_EQ(w().Contents("base/moved/b.txt"), "old b") << "never erased through a directory reached before";
  if (status.ok()) {
    EXPECT_FALSE(w().Exists("base/d/b.txt"));
  } else {
    EXPECT_THAT(status, IsChanged());
    EXPECT_EQ(w().Contents("base/d/b.txt"), "new b");
  }
}

TEST_P(HostTreeContract, EraseNeverGoesThroughALinkNorErasesOne) {
  w().File("base/top.txt", "top");
  w().File("base/docs/in.txt", "in");
  w().Directory("base/dir");
  w().Link("base/linkdir", "docs");
  w().Link("base/linkfile", "top.txt");
  auto base = Base();
  const FileIdentity top = Look(*base, "top.txt").identity;
  const FileIdentity in = Look(*base, "docs/in.txt").identity;
  const FileIdentity dir = Look(*base, "dir").identity;
  EXPECT_THAT(base->EraseIfUnchanged("linkdir/in.txt", in), IsNotFound());
  if (w().ShowsFileLinks()) {
    EXPECT_THAT(base->EraseIfUnchanged("linkfile", top), IsChanged());
  }
  EXPECT_THAT(base->EraseIfUnchanged("dir", dir), IsChanged());
  EXPECT_THAT(base->EraseIfUnchanged("docs/../top.txt", top), IsNotFound());
  EXPECT_THAT(base->EraseIfUnchanged("TOP.TXT", top), IsNotFound());
  for (const char* name : {"base/top.txt", "base/docs/in.txt", "base/dir", "base/linkdir", "base/linkfile"}) {
    EXPECT_TRUE(w().Exists(name)) << name;
  }
  // A file swapped for a link to itself has changed.
  if (!w().ShowsFileLinks()) return;
  w().Rename("base/top.txt", "base/real.txt");
  w().Link("base/top.txt", "real.txt");
  EXPECT_THAT(base->EraseIfUnchanged("top.txt", top), IsChanged());
  EXPECT_TRUE(w().Exists("base/real.txt"));
}

TEST_P(HostTreeContract, ALinkIsReadAndErasedAsItselfOnlyWhileUnchanged) {
  w().File("base/top.txt", "top");
  w().Directory("base/docs");
  w().Link("base/docs/link", "../top.txt");
  w().Link("base/linkdir", "docs");
  auto base = Base();
  FileIdentity identity;
  std::string target;
  if (!w().ReadsLinks()) {
    EXPECT_THAT(base->ReadLink("docs/link", identity, target), IsNotFound());
    EXPECT_THAT(base->EraseLinkIfUnchanged("docs/link", identity, "../top.txt"), IsNotFound());
    EXPECT_TRUE(w().Exists("base/docs/link"));
    return;
  }
  ASSERT_THAT(base->ReadLink("docs/link", identity, target), IsOk());
  EXPECT_EQ(target, "../top.txt");
  // Never through a link on the way, and a file is no link.
  EXPECT_THAT(base->ReadLink("linkdir/link", identity, target), IsNotFound());
  FileIdentity other;
  EXPECT_THAT(base->ReadLink("top.txt", other, target), IsChanged());
  EXPECT_THAT(base->ReadLink("none", other, target), IsNotFound());
  // Another target, or the same target in another link, is a change.
  EXPECT_THAT(base->EraseLinkIfUnchanged("docs/link", identity, "top.txt"), IsChanged());
  EXPECT_THAT(base->EraseLinkIfUnchanged("top.txt", Look(*base, "top.txt").identity, "top"), IsChanged());
  w().Rename("base/docs/link", "base/docs/old");
  w().Link("base/docs/link", "../top.txt");
  FileIdentity renewed;
  ASSERT_THAT(base->ReadLink("docs/link", renewed, target), IsOk());
  if (!(renewed == identity)) {
    EXPECT_THAT(base->EraseLinkIfUnchanged("docs/link", identity, "../top.txt"), IsChanged());
    EXPECT_TRUE(w().Exists("base/docs/link"));
  }
  EXPECT_THAT(base->EraseLinkIfUnchanged("docs/link", renewed, "../top.txt"), IsOk());
  EXPECT_FALSE(w().Exists("base/docs/link"));
  EXPECT_THAT(base->EraseLinkIfUnchanged("docs/link", renewed, "../top.txt"), IsNotFound());
  EXPECT_EQ(w().Contents("base/top.txt"), "top");
  EXPECT_TRUE(w().Exists("base/docs/old"));
}

// --- Acting on the file checked, never on a name ---------------------------

// The names a directory holds, in order.
std::vector<std::string> Sorted(World& w, const std::string& rel) {
  std::vector<std::string> names;
  EXPECT_THAT(w.tree().ListDirectory(w.Path(rel), names), IsOk()) << rel;
  std::sort(names.begin(), names.end());
  return names;
}

TEST_P(HostTreeContract, AFileRenamedOntoTheNameBetweenTheLookAndTheEraseStays) {
  w().File("base/d/f.txt", "compared");
  w().File("base/d/new.txt", "saved by an editor");
  auto base = Base();
  const FileIdentity read = Look(*base, "d/f.txt").identity;
  bool renamed = false;
  int calls = 0;
  w().OnErase([&](EraseMoment moment) {
    if (moment == EraseMoment::kChecked && calls++ == 0) renamed = w().TryRename("base/d/new.txt", "base/d/f.txt");
  });
  const HostStatus status = base->EraseIfUnchanged("d/f.txt", read);
  w().OnErase(nullptr);
  // Where the erase holds the name while it acts, the editor's rename is
  // refused and the file compared goes; where it takes the file aside, the
  // rename lands and what it put there is never erased.
  EXPECT_EQ(renamed, w().TakesAside());
  if (renamed) {
    EXPECT_THAT(status, IsChanged());
    EXPECT_EQ(w().Contents("base/d/f.txt"), "saved by an editor");
    EXPECT_EQ(Sorted(w(), "base/d"), std::vector<std::string>{"f.txt"});
  } else {
    EXPECT_THAT(status, IsOk());
    EXPECT_EQ(w().Contents("base/d/new.txt"), "saved by an editor");
    EXPECT_EQ(Sorted(w(), "base/d"), std::vector<std::string>{"new.txt"});
  }
  EXPECT_GT(calls, 0) << "the host calls the hook";
}

// A link is erased as a file is: taken aside and checked there, so that a
// file renamed onto its name between the look and the erase stays.
TEST_P(HostTreeContract, AFileRenamedOntoALinksNameBetweenTheLookAndTheEraseStays) {
  if (!w().ReadsLinks()) GTEST_SKIP() << "this host reads no links";
  w().File("base/top.txt", "top");
  w().Link("base/link", "top.txt");
  w().File("base/new.txt", "saved by an editor");
  auto base = Base();
  FileIdentity read;
  std::string target;
  ASSERT_THAT(base->ReadLink("link", read, target), IsOk());
  bool renamed = false;
  int calls = 0;
  w().OnErase([&](EraseMoment moment) {
    if (moment == EraseMoment::kChecked && calls++ == 0) renamed = w().TryRename("base/new.txt", "base/link");
  });
  const HostStatus status = base->EraseLinkIfUnchanged("link", read, "top.txt");
  w().OnErase(nullptr);
  ASSERT_TRUE(renamed) << "the host calls the hook between the look and the erase";
  EXPECT_THAT(status, IsChanged());
  EXPECT_EQ(w().Contents("base/link"), "saved by an editor");
  EXPECT_EQ(w().Contents("base/top.txt"), "top");
  EXPECT_EQ(Sorted(w(), "base"), (std::vector<std::string>{"link", "top.txt"}));
}

TEST_P(HostTreeContract, AFileMadeAtTheNameWhileTheCheckedOneIsAsideStays) {
  if (!w().TakesAside()) GTEST_SKIP() << "this host holds the name while it checks and erases";
  w().File("base/f.txt", "compared");
  auto base = Base();
  const FileIdentity read = Look(*base, "f.txt").identity;
  w().OnErase([&](EraseMoment moment) {
    if (moment == EraseMoment::kTakenAside) {
      EXPECT_FALSE(w().Exists("base/f.txt")) << "the name is free while its file is aside";
      w().File("base/f.txt", "made meanwhile");
    }
  });
  EXPECT_THAT(base->EraseIfUnchanged("f.txt", read), IsOk());
  EXPECT_EQ(w().Contents("base/f.txt"), "made meanwhile");
  EXPECT_EQ(Sorted(w(), "base"), std::vector<std::string>{"f.txt"});
}

// A file that was taken aside, is not the one compared, and cannot go back
// because its name was taken again meanwhile: both files stay, the one taken
// aside under the first recovery name free beside it.
TEST_P(HostTreeContract, AFileThatCannotGoBackToItsNameStaysUnderARecoveryName) {
  if (!w().TakesAside()) GTEST_SKIP() << "this host holds the name while it checks and erases";
  w().File("base/f.txt", "compared");
  w().File("base/f.txt.korvan-kept", "an earlier one");
  auto base = Base();
  const FileIdentity read = Look(*base, "f.txt").identity;
  w().File("base/new.txt", "saved by an editor");
  w().OnErase([&](EraseMoment moment) {
    if (moment == EraseMoment::kChecked) {
      EXPECT_TRUE(w().TryRename("base/new.txt", "base/f.txt"));
    } else {
      w().File("base/f.txt", "saved again");
    }
  });
  EXPECT_THAT(base->EraseIfUnchanged("f.txt", read), IsChanged());
  EXPECT_EQ(w().Contents("base/f.txt"), "saved again");
  EXPECT_EQ(w().Contents("base/f.txt.korvan-kept"), "an earlier one");
  EXPECT_EQ(w().Contents("base/f.txt.korvan-kept-2"), "saved by an editor");
  EXPECT_EQ(Sorted(w(), "base"), (std::vector<std::string>{"f.txt", "f.txt.korvan-kept", "f.txt.korvan-kept-2"}));
}

// Something other than a file renamed onto the name goes back as it was.
TEST_P(HostTreeContract, ADirectoryOrLinkRenamedOntoTheNameGoesBackUnchanged) {
  w().File("base/f.txt", "compared");
  w().File("base/dir/in.txt", "inside");
  w().File("base/target.txt", "target");
  w().Link("base/link", "target.txt");
  for (const char* intruder : {"base/dir", "base/link"}) {
    SCOPED_TRACE(intruder);
    if (std::string(intruder) == "base/link" && !w().ShowsFileLinks()) continue;
    auto base = Base();
    const FileIdentity read = Look(*base, "f.txt").identity;
    bool tried = false, renamed = false;
    w().OnErase([&](EraseMoment moment) {
      if (moment != EraseMoment::kChecked || tried) return;
      tried = true;
      if (w().TryRename("base/f.txt", "base/kept.txt")) {
        renamed = w().TryRename(intruder, "base/f.txt");
        if (!renamed) w().Rename("base/kept.txt", "base/f.txt");
      }
    });
    const HostStatus status = base->EraseIfUnchanged("f.txt", read);
    w().OnErase(nullptr);
    if (!renamed) {
      // The host holds the name: nothing could be renamed onto it.
      EXPECT_FALSE(w().TakesAside());
      EXPECT_THAT(status, IsOk());
      return;
    }
    EXPECT_THAT(status, IsChanged());
    EXPECT_EQ(w().Contents("base/kept.txt"), "compared");
    EXPECT_EQ(w().Contents("base/target.txt"), "target");
    if (std::string(intruder) == "base/dir") {
      EXPECT_EQ(w().Contents("base/f.txt/in.txt"), "inside");
    }
    w().Rename("base/f.txt", intruder);
    w().Rename("base/kept.txt", "base/f.txt");
  }
  EXPECT_EQ(Sorted(w(), "base"), (std::vector<std::string>{"dir", "f.txt", "link", "target.txt"}));
}

// --- The trash -------------------------------------------------------------

TEST_P(HostTreeContract, ATrashIfUnchangedMovesOnlyTheFileThatWasSeenToTheTrash) {
  if (!w().HasTrash()) GTEST_SKIP() << "the host's trash is the user's own";
  w().File("base/d/f.txt", "compared");
  w().File("base/e/f.txt", "the same name");
  w().File("base/grown.txt", "abc");
  w().File("base/target.txt", "target");
  w().Link("base/link", "target.txt");
  auto base = Base();
  const FileIdentity f = Look(*base, "d/f.txt").identity, g = Look(*base, "e/f.txt").identity,
                     grown = Look(*base, "grown.txt").identity, dir = Look(*base, "d").identity,
                     target = Look(*base, "target.txt").identity;
  w().Rewrite("base/grown.txt", "abcd");
  EXPECT_THAT(base->TrashIfUnchanged("d/f.txt", f), IsOk());
  EXPECT_FALSE(w().Exists("base/d/f.txt"));
  EXPECT_THAT(base->TrashIfUnchanged("d/f.txt", f), IsNotFound());
  EXPECT_THAT(base->TrashIfUnchanged("e/f.txt", g), IsOk()) << "a name the trash holds already";
  EXPECT_THAT(base->TrashIfUnchanged("grown.txt", grown), IsChanged());
  EXPECT_THAT(base->TrashIfUnchanged("d", dir), IsChanged());
  if (w().ShowsFileLinks()) {
    EXPECT_THAT(base->TrashIfUnchanged("link", target), IsChanged());
  }
  EXPECT_THAT(base->TrashIfUnchanged("../grown.txt", grown), IsNotFound());
  EXPECT_EQ(w().Contents("base/grown.txt"), "abcd");
  EXPECT_TRUE(w().Exists("base/link"));
  EXPECT_EQ(w().Contents("base/target.txt"), "target");
  EXPECT_EQ(w().Trashed(), (std::vector<std::pair<std::string, std::string>>{{"base/d/f.txt", "compared"},
                                                                             {"base/e/f.txt", "the same name"}}));
}

TEST_P(HostTreeContract, ALinkGoesToTheTrashAsItselfOnlyWhileUnchanged) {
  if (!w().HasTrash() || !w().ReadsLinks()) GTEST_SKIP() << "no trash, or a host that keeps no links";
  w().File("base/top.txt", "top");
  w().Directory("base/docs");
  w().Link("base/docs/link", "../top.txt");
  w().Link("base/docs/other", "../top.txt");
  auto base = Base();
  FileIdentity link, other;
  std::string target;
  ASSERT_THAT(base->ReadLink("docs/link", link, target), IsOk());
  ASSERT_THAT(base->ReadLink("docs/other", other, target), IsOk());
  // Another target, a file, or a new link of the same target is a change.
  EXPECT_THAT(base->TrashLinkIfUnchanged("docs/link", link, "top.txt"), IsChanged());
  EXPECT_THAT(base->TrashLinkIfUnchanged("top.txt", Look(*base, "top.txt").identity, "top"), IsChanged());
  w().Rename("base/docs/other", "base/docs/old");
  w().Link("base/docs/other", "../top.txt");
  FileIdentity renewed;
  ASSERT_THAT(base->ReadLink("docs/other", renewed, target), IsOk());
  if (!(renewed == other)) {
    EXPECT_THAT(base->TrashLinkIfUnchanged("docs/other", other, "../top.txt"), IsChanged());
  }
  EXPECT_TRUE(w().Exists("base/docs/other"));
  EXPECT_THAT(base->TrashLinkIfUnchanged("docs/link", link, "../top.txt"), IsOk());
  EXPECT_FALSE(w().Exists("base/docs/link"));
  EXPECT_THAT(base->TrashLinkIfUnchanged("docs/link", link, "../top.txt"), IsNotFound());
  EXPECT_EQ(w().Contents("base/top.txt"), "top") << "what a link points to stays";
  const auto trashed = w().Trashed();
  ASSERT_EQ(trashed.size(), 1u);
  EXPECT_EQ(trashed[0].first, "base/docs/link");
}

TEST_P(HostTreeContract, AFileRenamedOntoTheNameJustBeforeItsMoveToTheTrashStays) {
  if (!w().HasTrash()) GTEST_SKIP() << "the host's trash is the user's own";
  w().File("base/f.txt", "compared");
  w().File("base/new.txt", "saved by an editor");
  auto base = Base();
  const FileIdentity read = Look(*base, "f.txt").identity;
  bool renamed = false;
  w().OnErase([&](EraseMoment moment) {
    if (moment == EraseMoment::kChecked && !renamed) renamed = w().TryRename("base/new.txt", "base/f.txt");
  });
  const HostStatus status = base->TrashIfUnchanged("f.txt", read);
  w().OnErase(nullptr);
  EXPECT_EQ(renamed, w().TakesAside());
  if (renamed) {
    EXPECT_THAT(status, IsChanged());
    EXPECT_EQ(w().Contents("base/f.txt"), "saved by an editor");
    EXPECT_EQ(Sorted(w(), "base"), std::vector<std::string>{"f.txt"});
    EXPECT_TRUE(w().Trashed().empty()) << "nothing is left in the trash, nor its .trashinfo";
  } else {
    EXPECT_THAT(status, IsOk());
    EXPECT_EQ(w().Contents("base/new.txt"), "saved by an editor");
  }
}

TEST_P(HostTreeContract, AFileThatCannotGoBackFromTheTrashStaysUnderARecoveryName) {
  if (!w().HasTrash() || !w().TakesAside()) GTEST_SKIP() << "no trash, or a host that holds the name";
  w().File("base/f.txt", "compared");
  w().File("base/new.txt", "saved by an editor");
  auto base = Base();
  const FileIdentity read = Look(*base, "f.txt").identity;
  w().OnErase([&](EraseMoment moment) {
    if (moment == EraseMoment::kChecked) {
      EXPECT_TRUE(w().TryRename("base/new.txt", "base/f.txt"));
    } else {
      w().File("base/f.txt", "saved again");
    }
  });
  EXPECT_THAT(base->TrashIfUnchanged("f.txt", read), IsChanged());
  EXPECT_EQ(w().Contents("base/f.txt"), "saved again");
  EXPECT_EQ(w().Contents("base/f.txt.korvan-kept"), "saved by an editor");
  EXPECT_TRUE(w().Trashed().empty());
}

// --- Reading for a CRC ----------------------------------------------------

std::uint32_t BitwiseCrc32(const std::string& data) {
  // A slow second calculation to check FileCrc32 against. It starts with all bits set and inverts
  // the result at the end, so empty data gives 0.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    // Takes one bit at a time, lowest first: the value moves right, and the polynomial is mixed in
    // when the bit that falls out was 1.
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return ~crc;
}

TEST_P(HostTreeContract, FilesAreReadWholeForTheirCrcOnlyWhenUnchanged) {
  std::string big(3 * (1 << 20) + 17, '\0');
  std::minstd_rand random(7);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same bytes in every run
  for (char& c : big) c = static_cast<char>(random() >> 23);
  w().File("base/check.txt", "123456789");
  w().File("base/sub/big.bin", big);
  w().Link("base/link.txt", "check.txt");
  auto base = Base();
  const FileIdentity check = Look(*base, "check.txt").identity;
  std::uint32_t crc = 0;
  ASSERT_THAT(FileCrc32(*base, "check.txt", check, crc), IsOk());
  EXPECT_EQ(crc, 0xCBF43926u);
  const FileIdentity bigId = Look(*base, "sub/big.bin").identity;
  int blocks = 0;
  std::uint64_t bytes = 0;
  ASSERT_THAT(base->ReadFile("sub/big.bin", bigId,
                             [&](std::span<const unsigned char> block) {
                               ++blocks;
                               bytes += block.size();
                             }),
              IsOk());
  EXPECT_EQ(bytes, big.size());
  EXPECT_GE(blocks, 2);
  EXPECT_LE(blocks, 64);  // large blocks
  ASSERT_THAT(FileCrc32(*base, "sub/big.bin", bigId, crc), IsOk());
  EXPECT_EQ(crc, BitwiseCrc32(big));

  // Not through a link, not another identity, and a file that changes while
  // it is read is reported changed.
  bool called = false;
  auto sink = [&](std::span<const unsigned char>) { called = true; };
  if (w().ShowsFileLinks()) {
    EXPECT_THAT(base->ReadFile("link.txt", check, sink), IsChanged());
  }
  FileIdentity other = check;
  other.modifiedNanoseconds ^= 1;
  EXPECT_THAT(base->ReadFile("check.txt", other, sink), IsChanged());
  EXPECT_THAT(base->ReadFile("missing", check, sink), IsNotFound());
  EXPECT_FALSE(called);
  EXPECT_THAT(base->ReadFile("sub/big.bin", bigId,
                             [&](std::span<const unsigned char>) {
                               if (!called) w().SetTime("base/sub/big.bin", 1500000000, 7);
                               called = true;
                             }),
              IsChanged());
}

// --- Opening for reading -------------------------------------------------

std::string ReadWhole(OpenedFile& file, std::uint64_t offset = 0) {
  std::string bytes(64, '\0');
  std::size_t got = 0;
  EXPECT_THAT(file.ReadAt(offset, bytes.data(), bytes.size(), got), IsOk());
  bytes.resize(got);
  return bytes;
}

// A file is opened as Lookup finds it, and the open file is known by its own
// identity: it reads as that file, whatever its name holds afterwards.
TEST_P(HostTreeContract, FilesAreOpenedForReadingAsLookupFindsThemNeverThroughALink) {
  const bool pipe = MakeLookupTree(w());
  auto base = Base();

  std::unique_ptr<OpenedFile> file;
  FileIdentity identity;
  ASSERT_THAT(base->OpenFile("docs/guide/intro.txt", file, identity), IsOk());
  EXPECT_EQ(identity, Look(*base, "docs/guide/intro.txt").identity);
  EXPECT_EQ(ReadWhole(*file), "intro!");
  EXPECT_EQ(ReadWhole(*file, 2), "tro!");
  EXPECT_EQ(ReadWhole(*file, 6), "");
  EXPECT_EQ(ReadWhole(*file, 100), "");
  std::string part(3, '\0');
  std::size_t got = 0;
  ASSERT_THAT(file->ReadAt(1, part.data(), part.size(), got), IsOk());
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(part, "ntr");

  // Moved away and another file put at its name: the open file is still the
  // one opened, and the name's file another one.
  w().Rename("base/docs/guide/intro.txt", "base/docs/guide/moved.txt");
  w().File("base/docs/guide/intro.txt", "OTHER!");
  EXPECT_EQ(ReadWhole(*file), "intro!");
  EXPECT_FALSE(Look(*base, "docs/guide/intro.txt").identity.SameFile(identity));
  file.reset();

  // Neither a directory, nor a FIFO (which would not wait), nor anything that
  // Lookup finds nothing at.
  std::vector<std::string> refused = NamesThatFindNothing(w());
  refused.insert(refused.end(), {"docs", "empty"});
  if (pipe) refused.emplace_back("pipe");
  if (w().ShowsFileLinks()) refused.insert(refused.end(), {"linkfile", "docs/up", "escape"});
  for (const std::string& entry : refused) {
    std::unique_ptr<OpenedFile> none;
    EXPECT_THAT(base->OpenFile(entry, none, identity), IsNotFound()) << entry;
    EXPECT_EQ(none, nullptr) << entry;
  }
  ASSERT_THAT(base->OpenFile("top.txt", file, identity), IsOk());
  EXPECT_EQ(ReadWhole(*file), "top");
}

// --- Directory removal ----------------------------------------------------

TEST_P(HostTreeContract, OnlyEmptyRealDirectoriesBeneathTheBaseAreRemoved) {
  w().Directory("base/empty");
  w().File("base/full/x.txt", "x");
  w().Directory("base/a/b");
  w().Directory("target");
  w().Link("base/link", "../target");
  w().Link("base/linkempty", "empty");
  w().File("base/file.txt", "f");
  auto base = Base();
  EXPECT_THAT(base->RemoveDirectory("empty"), IsOk());
  EXPECT_FALSE(w().Exists("base/empty"));
  EXPECT_THAT(base->RemoveDirectory("empty"), IsNotFound());
  EXPECT_THAT(base->RemoveDirectory("full"), IsNotEmpty());
  EXPECT_THAT(base->RemoveDirectory("a"), IsNotEmpty());
  EXPECT_THAT(base->RemoveDirectory("a/b"), IsOk());
  EXPECT_THAT(base->RemoveDirectory("a"), IsOk());
  for (const char* entry : {"link", "linkempty", "file.txt", "missing", "", ".", "..", "/", "full/../link"}) {
    EXPECT_THAT(base->RemoveDirectory(entry), IsNotFound()) << entry;
  }
  for (const char* name : {"base", "base/full/x.txt", "base/link", "base/linkempty", "target", "base/file.txt"}) {
    EXPECT_TRUE(w().Exists(name)) << name;
  }
  // The base itself stays, even when empty.
  auto emptyBase = Base("target");
  for (const char* entry : {"", ".", "..", "/"}) EXPECT_THAT(emptyBase->RemoveDirectory(entry), IsNotFound());
  EXPECT_TRUE(w().Exists("target"));
}

#ifndef _WIN32
// A base with ten files in its directory d, on a POSIX tree that counts its
// calls on directories.
struct CountedTree {
  CountedTree() {
    char pattern[] = "/tmp/kvcostXXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    root = pattern;
    fs::create_directory(root + "/d");
    for (int i = 0; i < 10; ++i) std::ofstream(root + "/d/f" + std::to_string(i) + ".txt") << "f";
    options.directoryCalls = &calls;
    tree = std::make_unique<PosixHostTree>(options);
    if (!tree->OpenBase(root, base).ok()) base.reset();
  }
  ~CountedTree() {
    base.reset();
    if (!root.empty()) fs::remove_all(root);
  }
  CountedTree(const CountedTree&) = delete;
  CountedTree& operator=(const CountedTree&) = delete;

  std::string root;
  std::uint64_t calls = 0;
  PosixHostTree::Options options;
  std::unique_ptr<PosixHostTree> tree;
  std::unique_ptr<BaseDirectory> base;
};

// The erasures in the directory that the lookups keep open reach it through
// that open directory: each looks at what it took aside through the
// directory's path (which shows that it is still the directory there), so
// none stats the directory, opens one or asks whether it folds case again.
TEST(PosixHostTreeCosts, ErasuresInTheDirectoryLookedUpOpenItOnceAndNeverStatIt) {
  CountedTree t;
  ASSERT_NE(t.base, nullptr);
  BaseDirectory* base = t.base.get();
  for (int i = 0; i < 10; ++i) {
    const std::string path = "d/f" + std::to_string(i) + ".txt";
    NodeInfo info;
    ASSERT_THAT(base->Lookup(path, info), IsOk()) << path;
    EXPECT_THAT(base->EraseIfUnchanged(path, info.identity), IsOk()) << path;
  }
  // The base's and d's case questions and d's opening.
  EXPECT_EQ(t.calls, 3u);
  EXPECT_TRUE(fs::is_empty(t.root + "/d"));
}

// The opens of --content go through the directory the lookups keep, as the
// lookups do: the files of one directory cost it one opening and one case
// question, whether each is looked up, opened or both.
TEST(PosixHostTreeCosts, OpensInTheDirectoryLookedUpOpenItOnce) {
  CountedTree t;
  ASSERT_NE(t.base, nullptr);
  BaseDirectory* base = t.base.get();
  for (int i = 0; i < 10; ++i) {
    const std::string path = "d/f" + std::to_string(i) + ".txt";
    std::unique_ptr<OpenedFile> file;
    FileIdentity identity;
    ASSERT_THAT(base->OpenFile(path, file, identity), IsOk()) << path;
    NodeInfo info;
    ASSERT_THAT(base->Lookup(path, info), IsOk()) << path;
    EXPECT_EQ(info.identity, identity) << path;
  }
  // The base's and d's case questions and d's opening.
  EXPECT_EQ(t.calls, 3u);
}
#endif

#ifndef _WIN32
// What is no regular file is looked at, never opened: the open of a device
// can act on it (a tape rewinds when it is closed). The directory's change
// reports show every open of a name in it.
TEST(PosixHostTreeOpenFile, NeverOpensWhatIsNoRegularFile) {
  CountedTree t;
  ASSERT_NE(t.base, nullptr);
  ASSERT_EQ(mkfifo((t.root + "/d/pipe").c_str(), 0600), 0);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, (t.root + "/d").c_str(), IN_OPEN), 0);
  std::unique_ptr<OpenedFile> file;
  FileIdentity identity;
  EXPECT_TRUE(t.base->OpenFile("d/pipe", file, identity).NotFound());
  EXPECT_EQ(file, nullptr);
  // The regular file beside it is opened, and its open is reported: the
  // watch sees what an open does.
  ASSERT_THAT(t.base->OpenFile("d/f0.txt", file, identity), IsOk());
  std::vector<std::string> opened;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      if (event->len > 0) opened.emplace_back(event->name);
      at += sizeof(inotify_event) + event->len;
    }
  }
  close(watch);
  EXPECT_EQ(opened, std::vector<std::string>{"f0.txt"});
}
#endif

INSTANTIATE_TEST_SUITE_P(Hosts, HostTreeContract,
                         ::testing::Values(
#ifndef _WIN32
                             Host{"Posix", [] { return std::make_unique<PosixWorld>(PosixHostTree::Options{}); }},
                             Host{"PosixListingChecked",
                                  [] {
                                    PosixHostTree::Options options;
                                    options.assumeCaseFolding = true;
                                    return std::make_unique<PosixWorld>(std::move(options));
                                  }},
                             Host{"PosixWithoutNoReplace",
                                  [] {
                                    PosixHostTree::Options options;
                                    options.erase.withoutNoReplace = true;
                                    return std::make_unique<PosixWorld>(std::move(options));
                                  }},
#else
        Host{"Windows", [] { return std::make_unique<WindowsWorld>(); }},
#endif
                             Host{"Fake", [] { return std::make_unique<FakeWorld>(); }}),
                         [](const ::testing::TestParamInfo<Host>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvan
