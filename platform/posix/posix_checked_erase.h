// An erase that acts on the very file it checked, never on whatever a name
// holds by the time it acts.
//
// A look at a name followed by an unlink of that name leaves a window: a file
// renamed onto the name in between (an editor's atomic save, a sync tool) is
// erased without ever being compared. So the erase first takes aside what
// stands at the name, by a rename that replaces nothing, to a private name
// of the same directory (".korvan-erase-PID-N", which no other program has a
// reason to write). What now stands at the private name is what the erase
// holds: it is checked there, with a fresh stat, and unlinked when it is the
// file compared; otherwise it is moved back to its name, again replacing
// nothing. That stat is the fresh look the erase needs: a look at the name
// before the rename would add nothing but a window of its own. Made through
// the path of the directory (AsideLook), it also shows that the directory
// held open is still the one at its path.
//
// When the name has been taken again meanwhile (a new file saved there while
// the other was aside), the file taken aside cannot go back without
// destroying the new one. It then stays, under a visible recovery name
// beside it, "NAME.korvan-kept" (or "NAME.korvan-kept-2" and so on, the first
// one free), and the erase reports the file as changed: neither file is lost
// or overwritten. Only when no recovery name can be made does it stay under
// its private name.
//
// On a file system that refuses a rename which must replace nothing
// (renameat2 with RENAME_NOREPLACE gives EINVAL, as over NFS), the erase
// still takes the file aside, by a plain rename to a private name found free
// just before; only a program that writes that very private name on purpose
// could be hurt by the plain rename, and such a program could as well erase
// the file it puts there. A file goes back to its name by a hard link, which
// never replaces anything, and then its private name is unlinked; where the
// file system has no hard links either, it goes to a recovery name (by a
// plain rename, once that name is found free), never back over its own name,
// which other programs do write.
//
// What remains: a program that renames another file onto the private name
// between the check and the unlink has that file erased. Nothing but a
// program aiming at that name can do it, and it needs the right to change
// the directory, which already lets it erase the file itself.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/erase_moments.h"

namespace korvan {

struct PosixEraseOptions {
  // Called at each moment of an erase where another program's change does
  // the most harm (for tests).
  EraseHook hook;
  // Names are moved as on a file system that refuses a rename which must
  // replace nothing (for tests).
  bool withoutNoReplace = false;
};

// What the erase makes of what it took aside, from a stat of it.
enum class EraseVerdict { kErase, kChanged, kRefused };

struct EraseOutcome {
  enum class Kind {
    kErased,   // the file checked is gone
    kChanged,  // what stood at the name was not the file compared; it stays
    kRefused,  // the file compared, but the verdict refused it (read-only, a directory); it stays
    kFailed,   // the host refused; error holds its errno (ENOENT: nothing stood at the name)
  };
  Kind kind = Kind::kFailed;
  int error = 0;
  // Whether what was taken aside could not go back to its name, and stands
  // under a recovery name (or its private name) now.
  bool keptAside = false;
  // How many system calls named a path.
  unsigned pathCalls = 0;
};

// Where the erase looks at what it took aside, when not in the open
// directory itself: through a path, from another open directory (or
// AT_FDCWD), that led to the open directory when the name was looked up.
// Only that directory holds the private name, so the one look proves two
// things at once: what was taken aside is the file compared, and the path
// still leads to the directory the erase acts in (one moved away meanwhile,
// to keep it, say, is not erased in). A look that finds nothing there puts
// the file back, with the outcome kChanged.
struct AsideLook {
  int from = -1;
  std::string_view directoryPath;  // "" for the open directory from itself
};

// Erases name in an open directory when the judge, given a stat of what
// stood at the name (taken after it was taken aside; links followed when
// followLinks is set), finds it to be the file to erase. The look at what
// was taken aside goes through look when given.
EraseOutcome EraseTakenAside(int directory, const std::string& name, bool followLinks,
                             const std::function<EraseVerdict(const struct stat&)>& judge,
                             const PosixEraseOptions& options, const AsideLook* look = nullptr);

}  // namespace korvan
