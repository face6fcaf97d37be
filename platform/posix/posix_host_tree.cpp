#include "platform/posix/posix_host_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/posix_errors.h"
#include "platform/posix/posix_fd.h"
#include "platform/posix/posix_read.h"
#include "platform/posix/posix_time.h"

#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#endif

#include "platform/posix/posix_trash.h"
#include "text/entry_path.h"

namespace korvan {
namespace {

// Directories are opened for reading, so that their listing and flags can be
// asked for where the file system may ignore case.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr std::size_t kBlockSize = 1 << 20;

FileIdentity IdentityOf(const struct stat& st) { return IdentityOfStat(st); }

NodeInfo InfoOf(const struct stat& st) {
  NodeInfo info;
  info.kind = S_ISREG(st.st_mode) ? NodeKind::kRegular : S_ISDIR(st.st_mode) ? NodeKind::kDirectory : NodeKind::kOther;
  info.identity = IdentityOf(st);
  info.writable = (st.st_mode & S_IWUSR) != 0;
  return info;
}

// Whether the file system of an open directory may find a name spelt in
// another case (or another Unicode normalisation) than the one it holds.
bool MayFoldCase(int directory) {
#if defined(__linux__)
  struct statfs fs {};
  if (fstatfs(directory, &fs) != 0) return true;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x4d44:      // FAT
    case 0x2011BAB0:  // exFAT
    case 0x5346544e:  // NTFS
    case 0x7366746e:  // NTFS3
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x517B:      // SMB
    case 0x482b:      // HFS+
    case 0x4244:      // HFS
      return true;
    case 0xEF53:      // ext2/3/4, with its casefold directories
    case 0xF2F52010:  // F2FS
    case 0x01021994:  // tmpfs
    case 0xca451a4e:  // bcachefs
    {
      int flags = 0;
      if (ioctl(directory, FS_IOC_GETFLAGS, &flags) != 0) return errno != ENOTTY && errno != EOPNOTSUPP;
#if defined(FS_CASEFOLD_FL)
      return (flags & FS_CASEFOLD_FL) != 0;
#else
      return (flags & 0x40000000) != 0;
#endif
    }
    default:
      return false;
  }
#elif defined(_PC_CASE_SENSITIVE)
  return fpathconf(directory, _PC_CASE_SENSITIVE) != 1;
#else
  return true;
#endif
}

// Whether an open directory's listing holds a name exactly: ok() or
// NotFound(), or Failed() when the listing cannot be read (no permission).
HostStatus ListingHolds(int directory, std::string_view name) {
  const int copy = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return dos_error::kAccessDenied;
  DIR* dir = fdopendir(copy);
  if (dir == nullptr) {
    close(copy);
    return dos_error::kAccessDenied;
  }
  HostStatus found = dos_error::kFileNotFound;
  while (const dirent* e = readdir(dir)) {
    if (name == e->d_name) {
      found = dos_error::kNone;
      break;
    }
  }
  closedir(dir);
  return found;
}

class PosixOpenedFile final : public OpenedFile {
 public:
  explicit PosixOpenedFile(Fd file) : file_(std::move(file)) {}
  HostStatus ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t& got) override {
    const int error = ReadFullyAt(file_.get(), offset, buffer, count, got);
    return error == 0 ? dos_error::kNone : StatusOfErrno(error, ErrnoUse::kRead);
  }

 private:
  Fd file_;
};

class PosixBaseDirectory final : public BaseDirectory {
 public:
  PosixBaseDirectory(Fd base, const PosixHostTree::Options& options)
      : base_(std::move(base)),
        assumeFolding_(options.assumeCaseFolding),
        erase_(options.erase),
        directoryCalls_(options.directoryCalls) {}

  HostStatus Lookup(std::string_view entryPath, NodeInfo& info) override {
    std::string name;
    if (HostStatus status = ReachParent(entryPath, name); !status.ok()) return status;
    return StatFinal(cached_.get(), cachedFolds_, name, info);
  }

  // The file opened in the directory the lookups keep, as they find it: the
  // look of Lookup tells that a regular file stands there (and, where the
  // directory may fold case, that the name is the file's own spelling), the
  // open refuses a link, and the open file's own status tells which file it
  // is.
  HostStatus OpenFile(std::string_view entryPath, std::unique_ptr<OpenedFile>& file, FileIdentity& identity) override {
    std::string name;
    if (HostStatus status = ReachParent(entryPath, name); !status.ok()) return status;
    // Lookup's look first: anything but a regular file is never opened,
    // since the open of a device can act on it (a tape rewinds when it is
    // closed).
    NodeInfo look;
    if (HostStatus status = StatFinal(cached_.get(), cachedFolds_, name, look); !status.ok()) return status;
    if (look.kind != NodeKind::kRegular) return dos_error::kFileNotFound;
    Fd opened;
    struct stat st {};
    if (const int error = OpenForReadingAt(cached_.get(), name, opened, st); error != 0) {
      return error == ELOOP ? dos_error::kFileNotFound : StatusOfErrno(error, ErrnoUse::kTree);
    }
    // Another file put at the name since the look is opened without waiting
    // (a FIFO) and read only when it too is a regular file.
    if (!S_ISREG(st.st_mode)) return dos_error::kFileNotFound;
    identity = IdentityOf(st);
    file = std::make_unique<PosixOpenedFile>(std::move(opened));
    return dos_error::kNone;
  }

  HostStatus EraseIfUnchanged(std::string_view entryPath, const FileIdentity& expected) override {
    return Remove(entryPath, expected, false);
  }

  HostStatus TrashIfUnchanged(std::string_view entryPath, const FileIdentity& expected) override {
    return Remove(entryPath, expected, true);
  }

  HostStatus ReadFile(std::string_view entryPath, const FileIdentity& expected, const BlockSink& sink) override {
    Fd parent;
    std::string name;
    NodeInfo info;
    HostStatus status = Resolve(entryPath, parent, name, info);
    if (!status.ok()) return status;
    if (info.kind != NodeKind::kRegular || !(info.identity == expected)) return dos_error::kFileChanged;
    Fd file;
    struct stat st {};
    if (const int error = OpenForReadingAt(parent.get(), name, file, st); error != 0) {
      return error == ELOOP ? dos_error::kFileChanged : StatusOfErrno(error, ErrnoUse::kTree);
    }
    if (!S_ISREG(st.st_mode) || !(IdentityOf(st) == expected)) return dos_error::kFileChanged;
#if defined(POSIX_FADV_SEQUENTIAL)
    posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    std::vector<unsigned char> buffer(kBlockSize);
    std::uint64_t total = 0;
    while (true) {
      const ssize_t n = read(file.get(), buffer.data(), buffer.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return dos_error::kAccessDenied;
      }
      if (n == 0) break;
      total += static_cast<std::uint64_t>(n);
      if (total > expected.size) return dos_error::kFileChanged;
      sink(std::span<const unsigned char>(buffer.data(), static_cast<std::size_t>(n)));
    }
    if (fstat(file.get(), &st) != 0) return dos_error::kAccessDenied;
    if (total != expected.size || !(IdentityOf(st) == expected)) return dos_error::kFileChanged;
    return dos_error::kNone;
  }

  HostStatus ReadLink(std::string_view entryPath, FileIdentity& identity, std::string& target) override {
    Fd parent;
    std::string name;
    return ReadFinalLink(entryPath, parent, name, identity, target);
  }

  // The link is taken aside, checked there and only then unlinked, as a
  // file is (Remove): a file renamed onto its name since the look stays.
  HostStatus EraseLinkIfUnchanged(std::string_view entryPath, const FileIdentity& expected,
                                  std::string_view target) override {
    Fd parent;
    std::string name;
    if (HostStatus status = ReadUnchangedLink(entryPath, expected, target, parent, name); !status.ok()) return status;
    const EraseOutcome outcome = EraseTakenAside(parent.get(), name, false, LinkJudge(expected), erase_);
    if (cachedValid_) ForgetCache();
    return StatusOfErase(outcome);
  }

  HostStatus TrashLinkIfUnchanged(std::string_view entryPath, const FileIdentity& expected,
                                  std::string_view target) override {
    Fd parent;
    std::string name;
    if (HostStatus status = ReadUnchangedLink(entryPath, expected, target, parent, name); !status.ok()) return status;
    const TrashOutcome outcome = TrashTakenAside(parent.get(), name, false, LinkJudge(expected), erase_);
    if (cachedValid_) ForgetCache();
    switch (outcome.kind) {
      case TrashOutcome::Kind::kTrashed:
        return dos_error::kNone;
      case TrashOutcome::Kind::kChanged:
      case TrashOutcome::Kind::kRefused:
        return dos_error::kFileChanged;
      case TrashOutcome::Kind::kNoTrash:
        return dos_error::kNoTrash;
      case TrashOutcome::Kind::kFailed:
        break;
    }
    return StatusOfErrno(outcome.error, ErrnoUse::kTree);
  }

  HostStatus RemoveDirectory(std::string_view entryPath) override {
    Fd parent;
    std::string name;
    NodeInfo info;
    HostStatus status = Resolve(entryPath, parent, name, info);
    if (!status.ok()) return status;
    if (info.kind != NodeKind::kDirectory) return dos_error::kFileNotFound;
    if (unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) != 0) {
      if (errno == ENOTEMPTY || errno == EEXIST) return dos_error::kDirectoryNotEmpty;
      return StatusOfErrno(errno, ErrnoUse::kTree);
    }
    if (cachedValid_) ForgetCache();
    return dos_error::kNone;
  }

 private:
  // Reaches the directory of an entry path for Lookup and OpenFile: the
  // kept one (cached_) when the entry lies in it, else afresh, and kept.
  // name is the entry's final name.
  HostStatus ReachParent(std::string_view entryPath, std::string& name) {
    if (!IsSearchableEntryPath(entryPath)) return dos_error::kFileNotFound;
    const std::size_t slash = entryPath.rfind('/');
    const std::string_view parentPath =
        slash == std::string_view::npos ? std::string_view() : entryPath.substr(0, slash);
    name = std::string(slash == std::string_view::npos ? entryPath : entryPath.substr(slash + 1));
    // Entries of one directory tend to come together: the last directory
    // reached is kept for the lookups and opens that follow, and for the
    // erasures while it is still the directory at its path (Remove). A file
    // opened in it is known by its own identity, which the erase checks
    // again; ReadFile reaches its directory afresh.
    if (!cachedValid_ || cachedPath_ != parentPath) {
      // A directory found missing stays missing for the lookups of this
      // base: the entries below it cost no system call. A lookup only ever
      // finds less this way, never a file that is not there.
      if (missingValid_ && IsWithin(parentPath, missingPath_)) return dos_error::kFileNotFound;
      cachedValid_ = false;
      Fd parent;
      std::size_t reached = 0;
      HostStatus status = OpenDirectories(parentPath, parent, &reached);
      if (status.NotFound()) {
        missingPath_ = std::string(parentPath.substr(0, reached));
        missingValid_ = true;
      }
      if (!status.ok()) return status;
      const bool folds = parentPath.empty() ? BaseFolds() : Folds(parent.get());
      Remember(parentPath, std::move(parent), folds);
    }
    return dos_error::kNone;
  }

  // What a checked erase came to: gone, a change (what was taken aside was
  // not the one given, or is refused), or the host's failure.
  static HostStatus StatusOfErase(const EraseOutcome& outcome) {
    switch (outcome.kind) {
      case EraseOutcome::Kind::kErased:
        return dos_error::kNone;
      case EraseOutcome::Kind::kChanged:
      case EraseOutcome::Kind::kRefused:
        return dos_error::kFileChanged;
      case EraseOutcome::Kind::kFailed:
        break;
    }
    return StatusOfErrno(outcome.error, ErrnoUse::kTree);
  }

  // The link at the entry path, read afresh: Changed() unless it is the one
  // given, with the target given.
  HostStatus ReadUnchangedLink(std::string_view entryPath, const FileIdentity& expected, std::string_view target,
                               Fd& parent, std::string& name) {
    FileIdentity identity;
    std::string now;
    if (HostStatus status = ReadFinalLink(entryPath, parent, name, identity, now); !status.ok()) return status;
    if (!(identity == expected) || now != target) return dos_error::kFileChanged;
    return dos_error::kNone;
  }

  // A link's target never changes in place: the same link (device, inode
  // and time) taken aside is the one whose target was read.
  static std::function<EraseVerdict(const struct stat&)> LinkJudge(const FileIdentity& expected) {
    return [expected](const struct stat& st) {
      return S_ISLNK(st.st_mode) && IdentityOf(st) == expected ? EraseVerdict::kErase : EraseVerdict::kChanged;
    };
  }

  // Opens a final name for reading, never through a link (ELOOP) and
  // without waiting on a FIFO swapped in for a file, with the open file's
  // status: 0, or the errno.
  static int OpenForReadingAt(int parent, const std::string& name, Fd& file, struct stat& st) {
    Fd opened(openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!opened.valid()) return errno;
    if (fstat(opened.get(), &st) != 0) return errno;
    file = std::move(opened);
    return 0;
  }

  // Erases the file, or moves it to the trash, when it is the one given:
  // taken aside, checked again and only then unlinked or left in the trash
  // (posix_checked_erase.h, posix_trash.h), so that a file renamed onto the
  // name since the look stays.
  //
  // The directory is the one the lookups keep open, when the entry lies in
  // it and it is still the directory at its path (one stat of the path
  // against the open directory's identity): an open directory stays that
  // directory, so the erase acts where the file was looked up, and a
  // directory moved away meanwhile (to keep it, say) is never erased in. A
  // link on the path can only lead to that very directory then, which was
  // reached without links. Any other directory is reached afresh along the
  // path, and kept.
  HostStatus Remove(std::string_view entryPath, const FileIdentity& expected, bool toTrash) {
    if (!IsSearchableEntryPath(entryPath)) return dos_error::kFileNotFound;
    const std::size_t slash = entryPath.rfind('/');
    const std::string_view parentPath =
        slash == std::string_view::npos ? std::string_view() : entryPath.substr(0, slash);
    auto judge = [&expected](const struct stat& st) {
      return S_ISREG(st.st_mode) && IdentityOf(st) == expected ? EraseVerdict::kErase : EraseVerdict::kChanged;
    };
    // The erase in the directory just looked in, with no look of its own
    // before it acts: the file is taken aside there, and what was taken is
    // looked at through the directory's path from the base, which shows at
    // once that it is the file compared and that the path still leads to
    // the directory kept open (only that directory holds the private name;
    // a link on the path can only lead to it). Anything but that file's
    // erase has put it back as it was, and the way below, with the looks of
    // its own, tells what the name holds now. Not where the directory may
    // fold case: there only the listing tells that the name is the file's
    // own spelling, before anything is moved.
    if (!toTrash && cachedValid_ && cachedPath_ == parentPath && !cachedFolds_) {
      const std::string leafName(slash == std::string_view::npos ? entryPath : entryPath.substr(slash + 1));
      const AsideLook look{base_.get(), cachedPath_};
      const EraseOutcome outcome = EraseTakenAside(cached_.get(), leafName, false, judge, erase_, &look);
      if (outcome.kind == EraseOutcome::Kind::kErased) return dos_error::kNone;
      // Not back at its name, which was taken again: answered as below.
      if (outcome.keptAside) {
        if (outcome.kind == EraseOutcome::Kind::kFailed) return StatusOfErrno(outcome.error, ErrnoUse::kTree);
        return dos_error::kFileChanged;
      }
    }
    Fd opened;
    std::string name;
    NodeInfo info;
    bool folds = false;
    int parent = -1;
    if (cachedValid_ && cachedPath_ == parentPath && CachedIsAtItsPath()) {
      parent = cached_.get();
      folds = cachedFolds_;
      name = std::string(slash == std::string_view::npos ? entryPath : entryPath.substr(slash + 1));
      HostStatus status = StatFinal(parent, folds, name, info, true);
      if (!status.ok()) return status;
    } else {
      HostStatus status = Resolve(entryPath, opened, name, info, &folds);
      if (!status.ok()) return status;
      parent = opened.get();
    }
    if (info.kind != NodeKind::kRegular || !(info.identity == expected)) return dos_error::kFileChanged;
    if (toTrash) {
      const TrashOutcome outcome = TrashTakenAside(parent, name, false, judge, erase_);
      switch (outcome.kind) {
        case TrashOutcome::Kind::kTrashed:
          break;
        case TrashOutcome::Kind::kChanged:
        case TrashOutcome::Kind::kRefused:
          return dos_error::kFileChanged;
        case TrashOutcome::Kind::kNoTrash:
          return dos_error::kNoTrash;
        case TrashOutcome::Kind::kFailed:
          return StatusOfErrno(outcome.error, ErrnoUse::kTree);
      }
    } else {
      const EraseOutcome outcome = EraseTakenAside(parent, name, false, judge, erase_);
      if (HostStatus erased = StatusOfErase(outcome); !erased.ok()) return erased;
    }
    // A directory just reached afresh along the path: the lookups and
    // erasures that follow in it go through this one.
    if (opened.valid()) Remember(parentPath, std::move(opened), folds);
    return dos_error::kNone;
  }

  bool Folds(int directory) {
    if (assumeFolding_) return true;
    Count();
    return MayFoldCase(directory);
  }
  void Count() {
    if (directoryCalls_ != nullptr) ++*directoryCalls_;
  }
  // The base stays open for the whole run, and a directory that holds files
  // cannot change whether it folds case: it is asked once.
  bool BaseFolds() {
    if (!baseFoldsKnown_) {
      baseFolds_ = Folds(base_.get());
      baseFoldsKnown_ = true;
    }
    return baseFolds_;
  }

  void Remember(std::string_view path, Fd directory, bool folds) {
    cached_ = std::move(directory);
    cachedPath_ = std::string(path);
    cachedFolds_ = folds;
    cachedValid_ = true;
    cachedIdentityKnown_ = false;
  }

  // Whether the kept directory is the one its path leads to now. The base
  // is no path: it stays the run's base.
  bool CachedIsAtItsPath() {
    if (cachedPath_.empty()) return true;
    if (!cachedIdentityKnown_) {
      Count();
      struct stat st {};
      if (fstat(cached_.get(), &st) != 0) return false;
      cachedDevice_ = st.st_dev;
      cachedInode_ = st.st_ino;
      cachedIdentityKnown_ = true;
    }
    Count();
    struct stat now {};
    if (fstatat(base_.get(), cachedPath_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return S_ISDIR(now.st_mode) && now.st_dev == cachedDevice_ && now.st_ino == cachedInode_;
  }

  void ForgetCache() {
    cachedValid_ = false;
    cached_.Reset();
    cachedPath_.clear();
  }

  // A path lies within a directory when it is that directory or below it.
  static bool IsWithin(std::string_view path, std::string_view directory) {
    return path.size() >= directory.size() && path.substr(0, directory.size()) == directory &&
           (path.size() == directory.size() || path[directory.size()] == '/');
  }

  // Opens the directories of a "/"-separated path one at a time from the
  // base, none of them through a link; an empty path gives the base again.
  // reached, when given, is set to the length of the path's part up to and
  // including the component that could not be opened.
  HostStatus OpenDirectories(std::string_view path, Fd& out, std::size_t* reached = nullptr) {
    if (path.empty()) {
      Count();
      Fd copy(dup(base_.get()));
      if (!copy.valid()) return dos_error::kAccessDenied;
      out = std::move(copy);
      return dos_error::kNone;
    }
    Fd current;
    int at = base_.get();
    bool folds = BaseFolds();
    std::size_t start = 0;
    while (start < path.size()) {
      std::size_t slash = path.find('/', start);
      if (slash == std::string_view::npos) slash = path.size();
      const std::string component(path.substr(start, slash - start));
      if (reached != nullptr) *reached = slash;
      if (folds) {
        if (HostStatus listed = ListingHolds(at, component); !listed.ok()) return listed;
      }
      Count();
      Fd next(openat(at, component.c_str(), kDirectoryFlags));
      if (!next.valid()) return StatusOfErrno(errno, ErrnoUse::kTree);
      current = std::move(next);
      at = current.get();
      start = slash + 1;
      if (start < path.size()) folds = Folds(at);
    }
    out = std::move(current);
    return dos_error::kNone;
  }

  // A final name that is a link is not found, or, with linkIsOther, is
  // something other than a file or directory.
  static HostStatus StatFinal(int parent, bool folds, const std::string& name, NodeInfo& info,
                              bool linkIsOther = false) {
    struct stat st {};
    if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return StatusOfErrno(errno, ErrnoUse::kTree);
    if (S_ISLNK(st.st_mode) && !linkIsOther) return dos_error::kFileNotFound;
    if (folds) {
      if (HostStatus listed = ListingHolds(parent, name); !listed.ok()) return listed;
    }
    info = InfoOf(st);
    return dos_error::kNone;
  }

  // Reaches an entry path's directory afresh and examines its final name; a
  // link there is of kind kOther.
  // folds, when given, is set to whether that directory may fold case.
  HostStatus Resolve(std::string_view entryPath, Fd& parent, std::string& name, NodeInfo& info,
                     bool* foldsOut = nullptr) {
    if (!IsSearchableEntryPath(entryPath)) return dos_error::kFileNotFound;
    const std::size_t slash = entryPath.rfind('/');
    const std::string_view parentPath =
        slash == std::string_view::npos ? std::string_view() : entryPath.substr(0, slash);
    name = std::string(slash == std::string_view::npos ? entryPath : entryPath.substr(slash + 1));
    HostStatus status = OpenDirectories(parentPath, parent);
    if (!status.ok()) return status;
    const bool folds = parentPath.empty() ? BaseFolds() : Folds(parent.get());
    if (foldsOut != nullptr) *foldsOut = folds;
    return StatFinal(parent.get(), folds, name, info, true);
  }

  // Reaches an entry path's directory afresh and reads the link its final
  // name is: Changed() when something else stands there.
  HostStatus ReadFinalLink(std::string_view entryPath, Fd& parent, std::string& name, FileIdentity& identity,
                           std::string& target) {
    NodeInfo info;
    HostStatus status = Resolve(entryPath, parent, name, info);
    if (!status.ok()) return status;
    struct stat st {};
    if (fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return StatusOfErrno(errno, ErrnoUse::kTree);
    if (!S_ISLNK(st.st_mode)) return dos_error::kFileChanged;
    std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
    const ssize_t n = readlinkat(parent.get(), name.c_str(), bytes.data(), bytes.size());
    if (n < 0) return StatusOfErrno(errno, ErrnoUse::kTree);
    // A target longer than the link's size: it changed in between.
    if (static_cast<std::size_t>(n) >= bytes.size()) return dos_error::kFileChanged;
    bytes.resize(static_cast<std::size_t>(n));
    identity = IdentityOf(st);
    target = std::move(bytes);
    return dos_error::kNone;
  }

  Fd base_;
  bool assumeFolding_;
  PosixEraseOptions erase_;
  std::uint64_t* directoryCalls_;
  bool cachedValid_ = false;
  Fd cached_;
  std::string cachedPath_;
  bool cachedFolds_ = false;
  bool cachedIdentityKnown_ = false;  // whether the two below are the kept directory's
  dev_t cachedDevice_ = 0;
  ino_t cachedInode_ = 0;
  bool baseFoldsKnown_ = false;
  bool baseFolds_ = false;
  bool missingValid_ = false;
  std::string missingPath_;
};

}  // namespace

HostStatus PosixHostTree::ListDirectory(std::string_view directory, std::vector<std::string>& names) {
  names.clear();
  const std::string path = directory.empty() ? std::string(".") : std::string(directory);
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return StatusOfErrno(errno, ErrnoUse::kTree);
  errno = 0;
  while (const dirent* e = readdir(dir)) {
    const std::string_view name(e->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  const int error = errno;
  closedir(dir);
  return error == 0 ? dos_error::kNone : dos_error::kAccessDenied;
}

HostStatus PosixHostTree::Stat(std::string_view path, NodeInfo& info) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return dos_error::kFileNotFound;
  struct stat st {};
  if (stat(std::string(path).c_str(), &st) != 0) return StatusOfErrno(errno, ErrnoUse::kTree);
  info = InfoOf(st);
  return dos_error::kNone;
}

HostStatus PosixHostTree::OpenBase(std::string_view directory, std::unique_ptr<BaseDirectory>& base) {
  if (directory.find('\0') != std::string_view::npos) return dos_error::kFileNotFound;
  const std::string path = directory.empty() ? std::string(".") : std::string(directory);
  Fd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return StatusOfErrno(errno, ErrnoUse::kTree);
  base = std::make_unique<PosixBaseDirectory>(std::move(fd), options_);
  return dos_error::kNone;
}

}  // namespace korvan

namespace korvan {

bool PosixHostTree::HostTimeOfDosTime(std::uint16_t date, std::uint16_t time, std::int64_t& seconds) {
  return korvan::HostTimeOfDosTime(DosDateTime{time, date}, seconds);
}

}  // namespace korvan
