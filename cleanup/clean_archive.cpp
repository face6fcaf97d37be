#include "cleanup/clean_archive.h"

namespace korvan {

void CleanArchive(RunState& state) {
  CheckIo(state.platform, state.platform.files.Close(state.archiveFile));  // TODO
  state.archiveFile = kNoFile;
}

}  // namespace korvan
