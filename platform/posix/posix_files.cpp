#include "platform/posix/posix_files.h"

namespace korvan {

// TODO: the DOS view of the host's files.
PosixDosFiles::PosixDosFiles() = default;
PosixDosFiles::~PosixDosFiles() = default;
DosError PosixDosFiles::FindFirst(std::string_view, std::uint8_t, SearchResult&) { return dos_error::kFileNotFound; }
DosError PosixDosFiles::FindNext(SearchResult&) { return dos_error::kNoMoreFiles; }
DosError PosixDosFiles::GetAttributes(std::string_view, std::uint16_t&) { return dos_error::kFileNotFound; }
DosError PosixDosFiles::Open(std::string_view, FileHandle&) { return dos_error::kFileNotFound; }
DosError PosixDosFiles::Create(std::string_view, FileHandle&) { return dos_error::kPathNotFound; }
DosError PosixDosFiles::Seek(FileHandle, std::uint32_t) { return dos_error::kInvalidHandle; }
DosError PosixDosFiles::Read(FileHandle, void*, std::size_t, std::size_t&) { return dos_error::kInvalidHandle; }
DosError PosixDosFiles::WriteBytes(FileHandle, std::string_view) { return dos_error::kInvalidHandle; }
DosError PosixDosFiles::Close(FileHandle) { return dos_error::kInvalidHandle; }
DosError PosixDosFiles::GetFileTime(FileHandle, DosDateTime&) { return dos_error::kInvalidHandle; }
DosError PosixDosFiles::SetFileTime(FileHandle, DosDateTime) { return dos_error::kInvalidHandle; }
DosError PosixDosFiles::Erase(std::string_view) { return dos_error::kFileNotFound; }
DosError PosixDosFiles::ResolveExisting(std::string_view, std::string&) { return dos_error::kFileNotFound; }
DosError PosixDosFiles::ResolveForCreate(std::string_view, std::string&) { return dos_error::kPathNotFound; }

}  // namespace korvan
