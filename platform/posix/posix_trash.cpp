#include "platform/posix/posix_trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

#include "platform/posix/posix_fd.h"
#include "platform/posix/posix_moves.h"

namespace korvan {
namespace {

// Names tried in one trash before it counts as unable to take the file.
constexpr int kTrashNameAttempts = 1000;
// The longest name a file keeps in the trash, so that its .trashinfo's name
// still fits; a longer one is cut (the .trashinfo keeps the whole path).
constexpr std::size_t kLongestTrashedName = NAME_MAX - 32;

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A trash directory opened, with its files/ and info/.
struct Trash {
  std::string path;
  Fd files;
  Fd info;
};

std::string Parent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

// The path of an open directory as the host names it now.
std::optional<std::string> PathOf(int directory) {
#if defined(__linux__)
  const std::string link = "/proc/self/fd/" + std::to_string(directory);
  std::vector<char> buffer(PATH_MAX + 1);
  const ssize_t n = readlink(link.c_str(), buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size() || buffer[0] != '/') return std::nullopt;
  return std::string(buffer.data(), static_cast<std::size_t>(n));
#else
  (void)directory;
  return std::nullopt;
#endif
}

// The device of the nearest directory on the way to path that exists.
std::optional<dev_t> DeviceOfNearest(std::string path) {
  for (;;) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return st.st_dev;
    if (errno != ENOENT || path == "/") return std::nullopt;
    path = Parent(path);
  }
}

// Makes the directories of an absolute path that are missing, each with
// mode 0700.
void MakeDirectories(const std::string& path) {
  if (path.empty() || path == "/") return;
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) return;
  MakeDirectories(Parent(path));
  mkdir(path.c_str(), 0700);
}

// A directory that is this user's own, not a link.
bool OwnDirectory(const struct stat& st) { return S_ISDIR(st.st_mode) && st.st_uid == getuid(); }

// Opens a trash directory (made when missing, with files/ and info/) when
// it is this user's own directory on the device; nothing otherwise.
std::optional<Trash> OpenTrash(const std::string& path, dev_t device, unsigned& calls) {
  ++calls;
  Fd dir(open(path.c_str(), kDirectoryFlags));
  if (!dir.valid()) return std::nullopt;
  struct stat st {};
  if (fstat(dir.get(), &st) != 0 || !OwnDirectory(st) || st.st_dev != device) return std::nullopt;
  Trash trash;
  trash.path = path;
  for (const char* sub : {"files", "info"}) {
    ++calls;
    mkdirat(dir.get(), sub, 0700);
    Fd fd(openat(dir.get(), sub, kDirectoryFlags));
    struct stat sst {};
    if (!fd.valid() || fstat(fd.get(), &sst) != 0 || !OwnDirectory(sst) || sst.st_dev != device) return std::nullopt;
    (std::string(sub) == "files" ? trash.files : trash.info) = std::move(fd);
  }
  return trash;
}

// The top directory of the mount that holds a directory: the highest one on
// its path that lies on the same device.
std::string TopDirectory(const std::string& directory, dev_t device) {
  std::string top = directory;
  while (top != "/") {
    const std::string parent = Parent(top);
    struct stat st {};
    if (stat(parent.c_str(), &st) != 0 || st.st_dev != device) break;
    top = parent;
  }
  return top;
}

// The trash directories that could take a file of the device, in the order
// they are tried: the home trash, then the top directory's. The one at
// index is made when it is missing, and only when it is asked for: a trash
// is never made where an earlier one takes the file.
class TrashCandidates {
 public:
  TrashCandidates(std::string directory, dev_t device) : directory_(std::move(directory)), device_(device) {}

  // The path of the trash at index, made if missing; empty when there is
  // none such, nothing past the last.
  std::optional<std::string> At(int index) {
    switch (index) {
      case 0: {
        std::string home;
        if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
          home = std::string(data) + "/Trash";
        } else if (const char* user = std::getenv("HOME"); user != nullptr && user[0] == '/') {
          home = std::string(user) + "/.local/share/Trash";
        }
        if (home.empty() || DeviceOfNearest(home) != device_) return std::string();
        MakeDirectories(home);
        return home;
      }
      case 1: {
        const std::string shared = Top() + ".Trash";
        struct stat st {};
        if (lstat(shared.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & S_ISVTX) == 0 ||
            st.st_dev != device_) {
          return std::string();
        }
        const std::string mine = shared + "/" + std::to_string(getuid());
        mkdir(mine.c_str(), 0700);
        return mine;
      }
      case 2: {
        const std::string own = Top() + ".Trash-" + std::to_string(getuid());
        mkdir(own.c_str(), 0700);
        return own;
      }
      default:
        return std::nullopt;
    }
  }

 private:
  std::string Top() {
    if (top_.empty()) {
      top_ = TopDirectory(directory_, device_);
      if (top_.back() != '/') top_ += '/';
    }
    return top_;
  }

  std::string directory_;
  dev_t device_;
  std::string top_;
};

std::string DeletionDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  return std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local) > 0 ? std::string(text) : std::string();
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string PercentEncodedPath(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

namespace {

// What putting the file under a name of a trash's files/ came to.
enum class Placed {
  kNameTaken,      // the name is another's: the next name of the same trash
  kTrashUnusable,  // this trash cannot take it: the next trash
  kDone,           // out tells what became of it
};

// What became of a file placed in a trash's files/ under trashed, by the
// verdict on what lies there: trashed when it is the file compared (true);
// else refused or changed (false), and the caller takes it out again.
bool Settled(TrashOutcome& out, EraseVerdict verdict, const Trash& trash, const std::string& trashed) {
  if (verdict == EraseVerdict::kErase) {
    out.kind = TrashOutcome::Kind::kTrashed;
    out.trash = trash.path;
    out.trashedName = trashed;
    return true;
  }
  out.kind = verdict == EraseVerdict::kRefused ? TrashOutcome::Kind::kRefused : TrashOutcome::Kind::kChanged;
  return false;
}

// Offers the file at name in directory to each trash that can take it, in
// their order, under a name of its own there: a name's .trashinfo is made
// exclusively and written first, then place puts the file under that name
// of files/ (handed the trash, the name, and how to take the .trashinfo back
// again). out starts as "no trash" and keeps the calls made.
template <typename Place>
void OfferToTrashes(int directory, const std::string& name, TrashOutcome& out, Place place) {
  out.kind = TrashOutcome::Kind::kNoTrash;
  struct stat dirStat {};
  const std::optional<std::string> directoryPath = PathOf(directory);
  if (!directoryPath || fstat(directory, &dirStat) != 0) return;
  const dev_t device = dirStat.st_dev;
  const std::string original = (*directoryPath == "/" ? std::string() : *directoryPath) + "/" + name;
  const std::string info =
      "[Trash Info]\nPath=" + PercentEncodedPath(original) + "\nDeletionDate=" + DeletionDate() + "\n";
  const std::string stem = name.substr(0, kLongestTrashedName);

  TrashCandidates candidates(*directoryPath, device);
  for (int index = 0;; ++index) {
    const std::optional<std::string> path = candidates.At(index);
    if (!path) break;
    if (path->empty()) continue;
    std::optional<Trash> trash = OpenTrash(*path, device, out.pathCalls);
    if (!trash) continue;
    for (int attempt = 1; attempt <= kTrashNameAttempts; ++attempt) {
      const std::string trashed = attempt == 1 ? stem : stem + "." + std::to_string(attempt);
      const std::string infoName = trashed + ".trashinfo";
      // The .trashinfo first, made exclusively: the name is this run's.
      ++out.pathCalls;
      Fd infoFile(
          openat(trash->info.get(), infoName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!infoFile.valid()) {
        if (errno == EEXIST) continue;
        break;  // a trash that cannot be written: the next one
      }
      const bool written = WriteAll(infoFile.get(), info);
      infoFile = Fd();
      auto dropInfo = [&] {
        ++out.pathCalls;
        unlinkat(trash->info.get(), infoName.c_str(), 0);
      };
      if (!written) {
        dropInfo();
        break;
      }
      const Placed placed = place(*trash, trashed, dropInfo);
      if (placed == Placed::kNameTaken) continue;
      if (placed == Placed::kTrashUnusable) break;
      return;
    }
  }
}

}  // namespace

TrashOutcome TrashTakenAside(int directory, const std::string& name, bool followLinks,
                             const std::function<EraseVerdict(const struct stat&)>& judge,
                             const PosixEraseOptions& options) {
  TrashOutcome out;
  NoReplaceMover mover(options, out.pathCalls);
  OfferToTrashes(directory, name, out, [&](const Trash& trash, const std::string& trashed, auto& dropInfo) {
    if (options.hook) options.hook(EraseMoment::kChecked);
    // Into files/, replacing nothing; with the name's .trashinfo made, no
    // program that keeps to the Trash rules writes files/ there.
    const int moved = mover.Move(directory, name.c_str(), trash.files.get(), trashed.c_str(), true);
    if (moved == EEXIST) {
      dropInfo();
      return Placed::kNameTaken;
    }
    if (moved != 0) {
      dropInfo();
      if (moved == EXDEV) return Placed::kTrashUnusable;
      out.kind = TrashOutcome::Kind::kFailed;
      out.error = moved;
      return Placed::kDone;
    }
    if (options.hook) options.hook(EraseMoment::kTakenAside);
    struct stat itself {};
    struct stat st {};
    const bool seen = LookAt(trash.files.get(), trashed.c_str(), followLinks, itself, st, out.pathCalls);
    if (Settled(out, seen ? judge(st) : EraseVerdict::kChanged, trash, trashed)) return Placed::kDone;
    // Not the file compared: back where it was, and its .trashinfo goes.
    // One that can go nowhere stays in the trash with its .trashinfo,
    // where the user can restore it.
    bool kept = false;
    if (PutBack(mover, trash.files.get(), trashed.c_str(), directory, name, seen && S_ISDIR(itself.st_mode), kept)) {
      dropInfo();
    }
    return Placed::kDone;
  });
  return out;
}

TrashOutcome LinkIntoTrash(int directory, const std::string& name,
                           const std::function<EraseVerdict(const struct stat&)>& judge) {
  TrashOutcome out;
  OfferToTrashes(directory, name, out, [&](const Trash& trash, const std::string& trashed, auto& dropInfo) {
    // A link replaces nothing: a name taken in files/ gives the next one.
    ++out.pathCalls;
    if (linkat(directory, name.c_str(), trash.files.get(), trashed.c_str(), 0) != 0) {
      const int error = errno;
      dropInfo();
      if (error == EEXIST) return Placed::kNameTaken;
      if (error == EXDEV || error == EACCES || error == EPERM || error == EROFS) return Placed::kTrashUnusable;
      out.kind = TrashOutcome::Kind::kFailed;
      out.error = error;
      return Placed::kDone;
    }
    struct stat st {};
    ++out.pathCalls;
    const bool seen = fstatat(trash.files.get(), trashed.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (Settled(out, seen ? judge(st) : EraseVerdict::kChanged, trash, trashed)) return Placed::kDone;
    // Another file was linked: the link is this run's own, and goes.
    ++out.pathCalls;
    if (unlinkat(trash.files.get(), trashed.c_str(), 0) == 0) dropInfo();
    return Placed::kDone;
  });
  return out;
}

bool RemoveTrashLink(const std::string& trash, const std::string& trashedName, dev_t device, ino_t inode) {
  unsigned calls = 0;
  std::optional<Trash> opened = OpenTrash(trash, device, calls);
  if (!opened) return false;
  struct stat st {};
  if (fstatat(opened->files.get(), trashedName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      st.st_dev != device || st.st_ino != inode) {
    return false;
  }
  if (unlinkat(opened->files.get(), trashedName.c_str(), 0) != 0) return false;
  unlinkat(opened->info.get(), (trashedName + ".trashinfo").c_str(), 0);
  return true;
}

}  // namespace korvan
