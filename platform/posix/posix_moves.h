// Renames that replace nothing, as the checked erase and the trash make
// them, with the ways around a file system that cannot make them directly.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/posix/posix_checked_erase.h"

namespace korvan {

class NoReplaceMover {
 public:
  NoReplaceMover(const PosixEraseOptions& options, unsigned& calls)
      : noReplace_(!options.withoutNoReplace), calls_(calls) {}

  // Moves from (in fromDir) to to (in toDir) only where nothing stands at
  // to: 0, EEXIST when something does, or another errno. Where the file
  // system refuses such a rename, a hard link, which replaces nothing
  // either, and an unlink of the old name; with plainRenameAllowed (for
  // names that only this program writes, or a directory, which has no hard
  // links), a plain rename once to is found free.
  int Move(int fromDir, const char* from, int toDir, const char* to, bool plainRenameAllowed) {
#if defined(RENAME_NOREPLACE)
    if (noReplace_) {
      ++calls_;
      if (renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return 0;
      if (errno != EINVAL && errno != ENOSYS) return errno;
      noReplace_ = false;  // the file system cannot: the ways below
    }
#endif
    if (!plainRenameAllowed) {
      ++calls_;
      if (linkat(fromDir, from, toDir, to, 0) == 0) {
        ++calls_;
        unlinkat(fromDir, from, 0);
        return 0;
      }
      return errno;
    }
    if (int e = Free(toDir, to)) return e;
    ++calls_;
    return renameat(fromDir, from, toDir, to) == 0 ? 0 : errno;
  }

  // 0 when nothing stands at the name, else EEXIST or the errno of the look.
  int Free(int dir, const char* name) {
    struct stat st {};
    ++calls_;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return errno == ENOENT ? 0 : errno;
  }

  // Whether renames that replace nothing are made directly.
  bool direct() const { return noReplace_; }

 private:
  bool noReplace_;
  unsigned& calls_;
};

// What stands at a name, itself, and for a judge, a link followed where
// asked: false when there is nothing (or a link that leads nowhere, where
// followed).
bool LookAt(int dir, const char* name, bool followLinks, struct stat& itself, struct stat& judged, unsigned& calls);

// Puts what was taken aside (from, in fromDir) back at its name in dir,
// replacing nothing; when the name is taken again, to the first recovery
// name free beside it ("NAME.korvan-kept", "NAME.korvan-kept-2", ...). False
// when it could go to neither, and stays where it is.
bool PutBack(NoReplaceMover& mover, int fromDir, const char* from, int dir, const std::string& name, bool isDirectory,
             bool& kept);

}  // namespace korvan
