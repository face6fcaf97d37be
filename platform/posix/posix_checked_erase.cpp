#include "platform/posix/posix_checked_erase.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace korvan {
namespace {

// Tries for a free private or recovery name before the erase gives up.
constexpr int kNameAttempts = 100;

std::atomic<unsigned> privateNames{0};

std::string PrivateName() { return ".korvan-erase-" + std::to_string(getpid()) + "-" + std::to_string(++privateNames); }

std::string RecoveryName(const std::string& name, int attempt) {
  std::string out = name + ".korvan-kept";
  if (attempt > 1) out += "-" + std::to_string(attempt);
  return out;
}

// The moves of one erase, within one directory.
class Mover {
 public:
  Mover(int directory, const PosixEraseOptions& options, unsigned& calls)
      : dir_(directory), noReplace_(!options.withoutNoReplace), calls_(calls) {}

  // Moves from to to only where nothing stands at to: 0, EEXIST when
  // something does, or another errno. plainRenameAllowed: where the file
  // system has neither such a rename nor hard links, a plain rename once
  // to is found free (for names that only this program writes).
  int MoveNoReplace(const char* from, const char* to, bool plainRenameAllowed) {
#if defined(RENAME_NOREPLACE)
    if (noReplace_) {
      ++calls_;
      if (renameat2(dir_, from, dir_, to, RENAME_NOREPLACE) == 0) return 0;
      if (errno != EINVAL && errno != ENOSYS) return errno;
      noReplace_ = false;  // the file system cannot: the ways below
    }
#endif
    if (!plainRenameAllowed) {
      // A hard link replaces nothing either; then the old name goes.
      ++calls_;
      if (linkat(dir_, from, dir_, to, 0) == 0) {
        ++calls_;
        unlinkat(dir_, from, 0);
        return 0;
      }
      return errno;
    }
    if (int e = Free(to)) return e;
    ++calls_;
    return renameat(dir_, from, dir_, to) == 0 ? 0 : errno;
  }

  // 0 when nothing stands at the name, else EEXIST or the errno of the look.
  int Free(const char* name) {
    struct stat st {};
    ++calls_;
    if (fstatat(dir_, name, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return errno == ENOENT ? 0 : errno;
  }

  bool noReplace() const { return noReplace_; }

 private:
  int dir_;
  bool noReplace_;
  unsigned& calls_;
};

}  // namespace

EraseOutcome EraseTakenAside(int directory, const std::string& name, bool followLinks,
                             const std::function<EraseVerdict(const struct stat&)>& judge,
                             const PosixEraseOptions& options) {
  EraseOutcome out;
  Mover mover(directory, options, out.pathCalls);
  if (options.hook) options.hook(EraseMoment::kChecked);

  // Aside to a private name: one that is taken is passed over.
  std::string aside;
  int error = EEXIST;
  for (int attempt = 0; attempt < kNameAttempts && error == EEXIST; ++attempt) {
    aside = PrivateName();
    // Without the rename that replaces nothing, the private name is looked
    // at first and moved to plainly (see the header).
    error = mover.MoveNoReplace(name.c_str(), aside.c_str(), true);
  }
  if (error != 0) {
    out.error = error;
    return out;
  }
  if (options.hook) options.hook(EraseMoment::kTakenAside);

  // What was taken aside, itself; and for the judge, with a link followed
  // where asked.
  struct stat itself {};
  struct stat st {};
  ++out.pathCalls;
  bool seen = fstatat(directory, aside.c_str(), &itself, AT_SYMLINK_NOFOLLOW) == 0;
  st = itself;
  if (seen && followLinks && S_ISLNK(itself.st_mode)) {
    ++out.pathCalls;
    seen = fstatat(directory, aside.c_str(), &st, 0) == 0;  // fails for a link that leads nowhere
  }
  const EraseVerdict verdict = seen ? judge(st) : EraseVerdict::kChanged;
  int unlinkError = 0;
  if (verdict == EraseVerdict::kErase) {
    ++out.pathCalls;
    if (unlinkat(directory, aside.c_str(), 0) == 0) {
      out.kind = EraseOutcome::Kind::kErased;
      return out;
    }
    unlinkError = errno;
  }

  // Back to its name, replacing nothing; when the name is taken again, to a
  // recovery name beside it. A directory has no hard links: without the
  // rename that replaces nothing it goes back by a plain rename once the
  // name is found free, which could replace no more than an empty directory
  // made in between.
  const bool isDirectory = S_ISDIR(itself.st_mode);
  if (mover.MoveNoReplace(aside.c_str(), name.c_str(), isDirectory && seen) != 0) {
    out.keptAside = true;
    for (int attempt = 1; attempt <= kNameAttempts; ++attempt) {
      const std::string recovery = RecoveryName(name, attempt);
      const int e = mover.MoveNoReplace(aside.c_str(), recovery.c_str(), false);
      if (e == 0) break;
      if (e == EEXIST) continue;
      // No hard links on this file system: a plain rename to a recovery
      // name found free, never over the name itself.
      if (!mover.noReplace() && mover.MoveNoReplace(aside.c_str(), recovery.c_str(), true) == 0) break;
      if (e != EPERM && e != EMLINK && e != EOPNOTSUPP && e != EXDEV) break;
    }
  }
  if (unlinkError != 0) {
    out.error = unlinkError;
    return out;
  }
  out.kind = verdict == EraseVerdict::kRefused ? EraseOutcome::Kind::kRefused : EraseOutcome::Kind::kChanged;
  return out;
}

}  // namespace korvan
