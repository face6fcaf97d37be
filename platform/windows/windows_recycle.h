// Moving a file to the Recycle Bin, once it has been found to be the file
// compared.
//
// The shell (SHFileOperationW with FOF_ALLOWUNDO) moves a file by its path:
// it opens the name itself, and needs to delete or rename it, which a handle
// of this program that would pin the name (by denying the share of
// deletion) would deny it too. So a window remains between the check and
// the shell's own opening of the name: a file renamed onto the name then is
// the one the shell moves. That file is not lost (it is in the Recycle Bin,
// from where the user can restore it), and the move tells it apart: the file
// checked is held through a handle that only reads its attributes (which
// the shell's move does not wait for, but which keeps its name from being
// replaced: a file with an open handle cannot be renamed over), and after
// the move that handle shows where the file checked went. Unless it is in
// the Recycle Bin, the move counts as changed: the file checked was renamed
// away first, and another took its name. Where the host names an open file
// by the path it was opened by even after it moved (Wine), the handle cannot
// tell where the file went: one that left its place counts as moved to the
// Recycle Bin, and that case is reported as a success (the file saved is
// in the Recycle Bin, the file checked where the editor put it).
//
// A volume without a Recycle Bin (SHQueryRecycleBinW fails for it) takes
// nothing: the file stays, since the shell would delete it outright.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "platform/erase_moments.h"

namespace korvan {

enum class RecycleOutcome {
  kRecycled,      // the file checked left its place for the Recycle Bin
  kChanged,       // what stood at the name was not the file compared (or the shell moved another); it stays
  kRefused,       // the file compared, but read-only or a directory; it stays
  kNoRecycleBin,  // the volume has no Recycle Bin; the file stays
  kFailed,        // the host refused; error holds the Windows error
};

struct Recycled {
  RecycleOutcome outcome = RecycleOutcome::kFailed;
  DWORD error = 0;
};

// Moves the file at a host path to the Recycle Bin when isTheOne, given the
// facts of the file (of what a link leads to, when followLinks is set; a
// link is otherwise never the one), finds it to be the file compared. The
// hook is called once the check is done, before the shell moves the file.
Recycled RecycleIfTheOne(const std::wstring& hostPath, bool followLinks,
                         const std::function<bool(const BY_HANDLE_FILE_INFORMATION& file)>& isTheOne,
                         const EraseHook& hook);

}  // namespace korvan
