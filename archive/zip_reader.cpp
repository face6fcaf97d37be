#include "archive/zip_reader.h"

namespace korvan {

void OpenArchive(RunState& state, std::string_view path, FileHandle& archiveFile) {
  (void)state; (void)path; (void)archiveFile;  // TODO
}

void ReadZipDirectory(RunState& state, std::string_view path, FileHandle archiveFile) {
  (void)state; (void)path; (void)archiveFile;  // TODO
}

}  // namespace korvan
