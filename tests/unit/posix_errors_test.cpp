// The one map from an errno to a status: each errno and use gives its DOS
// code, with the host's words for it.
#include "platform/posix/posix_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace korvan {
namespace {

struct ErrnoCase {
  int error;
  ErrnoUse use;
  DosError code;
};

class ErrnoMap : public ::testing::TestWithParam<ErrnoCase> {};

TEST_P(ErrnoMap, GivesTheCodeForTheUseWithTheHostsWords) {
  const ErrnoCase& c = GetParam();
  EXPECT_EQ(DosErrorOfErrno(c.error, c.use), c.code);
  const HostStatus status = StatusOfErrno(c.error, c.use);
  EXPECT_EQ(status.code(), c.code);
  EXPECT_EQ(status.words(), std::strerror(c.error));
}

constexpr ErrnoUse kGeneral = ErrnoUse::kGeneral;
constexpr ErrnoUse kRead = ErrnoUse::kRead;
constexpr ErrnoUse kWrite = ErrnoUse::kWrite;
constexpr ErrnoUse kDirectory = ErrnoUse::kDirectory;
constexpr ErrnoUse kSpawn = ErrnoUse::kSpawn;
constexpr ErrnoUse kTree = ErrnoUse::kTree;

INSTANTIATE_TEST_SUITE_P(
    EachErrnoAndUse, ErrnoMap,
    ::testing::Values(
        // Names missing: a file, or a path when a directory is what is reached.
        ErrnoCase{ENOENT, kGeneral, dos_error::kFileNotFound}, ErrnoCase{ENOENT, kRead, dos_error::kFileNotFound},
        ErrnoCase{ENOENT, kDirectory, dos_error::kPathNotFound}, ErrnoCase{ENOENT, kTree, dos_error::kFileNotFound},
        ErrnoCase{ENOENT, kSpawn, dos_error::kFileNotFound}, ErrnoCase{ENOTDIR, kGeneral, dos_error::kPathNotFound},
        ErrnoCase{ENOTDIR, kTree, dos_error::kPathNotFound}, ErrnoCase{ENOTDIR, kSpawn, dos_error::kPathNotFound},
        ErrnoCase{ELOOP, kGeneral, dos_error::kPathNotFound}, ErrnoCase{ELOOP, kTree, dos_error::kPathNotFound},
        ErrnoCase{ELOOP, kSpawn, dos_error::kAccessDenied}, ErrnoCase{ENAMETOOLONG, kGeneral, dos_error::kPathNotFound},
        ErrnoCase{ENAMETOOLONG, kTree, dos_error::kPathNotFound},
        // Too little of something.
        ErrnoCase{ENOMEM, kGeneral, dos_error::kNotEnoughMemory},
        ErrnoCase{ENOMEM, kSpawn, dos_error::kNotEnoughMemory}, ErrnoCase{E2BIG, kSpawn, dos_error::kNotEnoughMemory},
        ErrnoCase{EAGAIN, kSpawn, dos_error::kNotEnoughMemory}, ErrnoCase{E2BIG, kGeneral, dos_error::kAccessDenied},
        ErrnoCase{EAGAIN, kWrite, dos_error::kDiskWrite}, ErrnoCase{EMFILE, kGeneral, dos_error::kTooManyOpenFiles},
        ErrnoCase{ENFILE, kRead, dos_error::kTooManyOpenFiles}, ErrnoCase{EMFILE, kSpawn, dos_error::kAccessDenied},
        // Handles, the disk, the device.
        ErrnoCase{EBADF, kGeneral, dos_error::kInvalidHandle}, ErrnoCase{ENOSPC, kWrite, dos_error::kDiskWrite},
        ErrnoCase{ENOSPC, kGeneral, dos_error::kDiskWrite}, ErrnoCase{EDQUOT, kWrite, dos_error::kDiskWrite},
        ErrnoCase{EFBIG, kGeneral, dos_error::kDiskWrite}, ErrnoCase{EIO, kRead, dos_error::kAccessDenied},
        ErrnoCase{EIO, kWrite, dos_error::kDiskWrite}, ErrnoCase{EIO, kGeneral, dos_error::kDiskWrite},
        // A directory that holds something, which only the tree tells apart.
        ErrnoCase{ENOTEMPTY, kTree, dos_error::kDirectoryNotEmpty},
        ErrnoCase{ENOTEMPTY, kGeneral, dos_error::kAccessDenied},
        // Everything else is refused, or a write fault while writing.
        ErrnoCase{EACCES, kGeneral, dos_error::kAccessDenied}, ErrnoCase{EACCES, kTree, dos_error::kAccessDenied},
        ErrnoCase{EPERM, kSpawn, dos_error::kAccessDenied}, ErrnoCase{EROFS, kWrite, dos_error::kDiskWrite},
        ErrnoCase{EISDIR, kRead, dos_error::kAccessDenied}, ErrnoCase{EEXIST, kGeneral, dos_error::kAccessDenied},
        ErrnoCase{EBUSY, kDirectory, dos_error::kAccessDenied}));

// The tree's not-found set reads as not found, and nothing the map gives is
// one of the outcomes the host decides itself (a changed file, no trash).
TEST(ErrnoMap, TheTreesNotFoundSetIsNotFoundThereAndNoErrnoIsAnOutcome) {
  for (const int e : {ENOENT, ENOTDIR, ELOOP, ENAMETOOLONG}) EXPECT_TRUE(StatusOfErrno(e, kTree).NotFound()) << e;
  for (const int e : {EACCES, EPERM, EIO, EBADF, ENOSPC, EEXIST, EBUSY, EINVAL, ENOTEMPTY}) {
    const HostStatus status = StatusOfErrno(e, kTree);
    EXPECT_FALSE(status.ok() || status.NotFound() || status.Changed() || status.NoTrash()) << e;
  }
  EXPECT_TRUE(StatusOfErrno(EACCES, kTree).Failed());
  EXPECT_TRUE(StatusOfErrno(ENOTEMPTY, kTree).NotEmpty());
}

}  // namespace
}  // namespace korvan
