// The one map from a Windows error code, or an NTSTATUS, to a status: each
// code and use gives its DOS code, with the system's words for it.
#include "platform/windows/windows_errors.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace korvan {
namespace {

struct WindowsCase {
  unsigned long error;
  WindowsUse use;
  DosError code;
};

class WindowsMap : public ::testing::TestWithParam<WindowsCase> {};

TEST_P(WindowsMap, GivesTheCodeForTheUseWithTheSystemsWords) {
  const WindowsCase& c = GetParam();
  EXPECT_EQ(DosErrorOfWindows(c.error, c.use), c.code);
  const HostStatus status = StatusOfWindows(c.error, c.use);
  EXPECT_EQ(status.code(), c.code);
  EXPECT_EQ(status.words(), WindowsErrorWords(c.error));
  EXPECT_FALSE(status.words().empty());
}

constexpr WindowsUse kGeneral = WindowsUse::kGeneral;
constexpr WindowsUse kWrite = WindowsUse::kWrite;
constexpr WindowsUse kDirectory = WindowsUse::kDirectory;
constexpr WindowsUse kTree = WindowsUse::kTree;
constexpr WindowsUse kSpawn = WindowsUse::kSpawn;

INSTANTIATE_TEST_SUITE_P(EachCodeAndUse, WindowsMap,
                         ::testing::Values(
                             // Names missing: a file, or a path when a directory is what is reached.
                             WindowsCase{ERROR_FILE_NOT_FOUND, kGeneral, dos_error::kFileNotFound},
                             WindowsCase{ERROR_FILE_NOT_FOUND, kDirectory, dos_error::kPathNotFound},
                             WindowsCase{ERROR_FILE_NOT_FOUND, kTree, dos_error::kFileNotFound},
                             WindowsCase{ERROR_PATH_NOT_FOUND, kGeneral, dos_error::kPathNotFound},
                             WindowsCase{ERROR_INVALID_NAME, kTree, dos_error::kPathNotFound},
                             WindowsCase{ERROR_BAD_PATHNAME, kGeneral, dos_error::kPathNotFound},
                             WindowsCase{ERROR_DIRECTORY, kTree, dos_error::kPathNotFound},
                             WindowsCase{ERROR_FILENAME_EXCED_RANGE, kGeneral, dos_error::kPathNotFound},
                             WindowsCase{ERROR_BAD_NETPATH, kTree, dos_error::kPathNotFound},
                             WindowsCase{ERROR_BAD_NET_NAME, kGeneral, dos_error::kPathNotFound},
                             WindowsCase{ERROR_CANT_RESOLVE_FILENAME, kTree, dos_error::kPathNotFound},
                             // A drive, or a file the system cannot reach: not found only in the tree.
                             WindowsCase{ERROR_INVALID_DRIVE, kGeneral, dos_error::kInvalidDrive},
                             WindowsCase{ERROR_INVALID_DRIVE, kTree, dos_error::kPathNotFound},
                             WindowsCase{ERROR_NOT_READY, kTree, dos_error::kInvalidDrive},
                             WindowsCase{ERROR_CANT_ACCESS_FILE, kGeneral, dos_error::kAccessDenied},
                             WindowsCase{ERROR_CANT_ACCESS_FILE, kTree, dos_error::kFileNotFound},
                             // Handles, memory, the disk.
                             WindowsCase{ERROR_TOO_MANY_OPEN_FILES, kGeneral, dos_error::kTooManyOpenFiles},
                             WindowsCase{ERROR_INVALID_HANDLE, kWrite, dos_error::kInvalidHandle},
                             WindowsCase{ERROR_NOT_ENOUGH_MEMORY, kGeneral, dos_error::kNotEnoughMemory},
                             WindowsCase{ERROR_OUTOFMEMORY, kGeneral, dos_error::kNotEnoughMemory},
                             WindowsCase{ERROR_DISK_FULL, kGeneral, dos_error::kDiskWrite},
                             WindowsCase{ERROR_HANDLE_DISK_FULL, kWrite, dos_error::kDiskWrite},
                             WindowsCase{ERROR_CRC, kGeneral, dos_error::kDiskWrite},
                             WindowsCase{ERROR_WRITE_FAULT, kGeneral, dos_error::kDiskWrite},
                             // A directory that holds something, which only the tree tells apart.
                             WindowsCase{ERROR_DIR_NOT_EMPTY, kTree, dos_error::kDirectoryNotEmpty},
                             WindowsCase{ERROR_DIR_NOT_EMPTY, kGeneral, dos_error::kAccessDenied},
                             // Everything else is refused, or a write fault while writing.
                             WindowsCase{ERROR_ACCESS_DENIED, kGeneral, dos_error::kAccessDenied},
                             WindowsCase{ERROR_ACCESS_DENIED, kWrite, dos_error::kDiskWrite},
                             WindowsCase{ERROR_SHARING_VIOLATION, kTree, dos_error::kAccessDenied},
                             WindowsCase{ERROR_LOCK_VIOLATION, kDirectory, dos_error::kAccessDenied},
                             // A file that is no program, when one is started.
                             WindowsCase{ERROR_BAD_EXE_FORMAT, kSpawn, dos_error::kInvalidFormat},
                             WindowsCase{ERROR_BAD_EXE_FORMAT, kGeneral, dos_error::kAccessDenied},
                             WindowsCase{ERROR_ACCESS_DENIED, kSpawn, dos_error::kAccessDenied}));

// An NTSTATUS goes through the system's own translation into the same map.
TEST(WindowsMap, AnNtStatusGoesThroughTheSameMap) {
  constexpr long kObjectNameNotFound = static_cast<long>(0xC0000034L);
  constexpr long kObjectPathNotFound = static_cast<long>(0xC000003AL);
  constexpr long kAccessDenied = static_cast<long>(0xC0000022L);
  constexpr long kDirectoryNotEmpty = static_cast<long>(0xC0000101L);
  EXPECT_EQ(StatusOfNt(kObjectNameNotFound, kTree).code(), dos_error::kFileNotFound);
  EXPECT_EQ(StatusOfNt(kObjectPathNotFound, kTree).code(), dos_error::kPathNotFound);
  EXPECT_TRUE(StatusOfNt(kAccessDenied, kTree).Failed());
  EXPECT_EQ(StatusOfNt(kAccessDenied).words(), WindowsErrorWords(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(StatusOfNt(kDirectoryNotEmpty, kTree).NotEmpty());
}

TEST(WindowsMap, ACodeWithoutWordsIsNamedByItsNumber) {
  EXPECT_EQ(WindowsErrorWords(0x2FFFFFFFUL), "Windows error 805306367");
}

}  // namespace
}  // namespace korvan
