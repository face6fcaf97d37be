/*
 * Sorts an errno through two switches with program starts settled between them, so the second
 * switch never sees kSpawn.
 */
#include "platform/posix/posix_errors.h"

#include <cerrno>
#include <cstring>

namespace korvan {

DosError DosErrorOfErrno(int error, ErrnoUse use) {
  switch (error) {
    case ENOENT:
      return use == ErrnoUse::kDirectory ? dos_error::kPathNotFound : dos_error::kFileNotFound;
    case ENOTDIR:
      return dos_error::kPathNotFound;
    case ENOMEM:
      return dos_error::kNotEnoughMemory;
    case ENOTEMPTY:
      // For other uses ENOTEMPTY ends as access denied, or as a disk write fault under kWrite.
      if (use == ErrnoUse::kTree) return dos_error::kDirectoryNotEmpty;
      break;
    case E2BIG:
    case EAGAIN:
      // EAGAIN from a read leaves this switch and reaches the last default, access denied.
      if (use == ErrnoUse::kSpawn) return dos_error::kNotEnoughMemory;
      break;
    default:
      break;
  }
  // A program that cannot be started for any other reason is refused.
  if (use == ErrnoUse::kSpawn) return dos_error::kAccessDenied;
  switch (error) {
    case ENAMETOOLONG:
    // PosixDosFiles::Create tests for ELOOP itself, because a link refused by O_NOFOLLOW would
    // come out here as path not found.
    case ELOOP:
      return dos_error::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return dos_error::kTooManyOpenFiles;
    case EBADF:
      return dos_error::kInvalidHandle;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return dos_error::kDiskWrite;
    case EIO:
      // Under the default kGeneral, EIO is a disk write fault too.
      return use == ErrnoUse::kRead ? dos_error::kAccessDenied : dos_error::kDiskWrite;
    default:  // EACCES, EPERM, EROFS, EISDIR, ETXTBSY, EEXIST, EBUSY, ...
      return use == ErrnoUse::kWrite ? dos_error::kDiskWrite : dos_error::kAccessDenied;
  }
}

HostStatus StatusOfErrno(int error, ErrnoUse use) { return {DosErrorOfErrno(error, use), std::strerror(error)}; }

}  // namespace korvan
