// Moving a file to the trash, as the freedesktop.org Trash standard
// 1.0 has it, by the same take-aside-then-check as the checked erase
// (posix_checked_erase.h), so that the file moved is the file compared.
//
// The trash is one on the file's own file system, never another: the home
// trash ($XDG_DATA_HOME/Trash, by default ~/.local/share/Trash) when it lies
// there; else, at the top directory of the file's mount, $topdir/.Trash/$uid
// when $topdir/.Trash is a directory (not a link) with the sticky bit, else
// $topdir/.Trash-$uid, made with mode 0700. A trash directory that is
// missing is made; one that is a link, or not this user's, is never used.
// Where no trash on the file's file system can take it, the file stays: a
// file is never copied into a trash.
//
// In the trash, the file's .trashinfo (its absolute path, percent-encoded,
// and the local time of its deletion) is made first, exclusively, under a
// name that nothing in files/ or info/ holds yet (the file's own name, else
// "NAME.2", "NAME.3", ...). Then the file is taken aside into files/ by a
// rename that replaces nothing, and what was moved is checked there: it
// stays when it is the file compared; otherwise it goes back to its name
// (or, where its name was taken again meanwhile, to a recovery name beside
// it) and its .trashinfo is removed.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

#include "platform/posix/posix_checked_erase.h"

namespace korvan {

struct TrashOutcome {
  enum class Kind {
    kTrashed,  // the file compared is in the trash, with its .trashinfo
    kChanged,  // what stood at the name was not the file compared; it stays
    kRefused,  // the file compared, but the verdict refused it; it stays
    kNoTrash,  // no trash on the file's file system could take it; it stays
    kFailed,   // the host refused; error holds its errno (ENOENT: nothing stood at the name)
  };
  Kind kind = Kind::kFailed;
  int error = 0;
  // Where the file went: the trash directory (holding files/ and info/) and
  // its name in files/.
  std::string trash;
  std::string trashedName;
  unsigned pathCalls = 0;
};

// Moves name in an open directory to the trash when the judge, given a stat
// of what stood at the name (taken after it was moved into the trash's
// files/; links followed when followLinks is set), finds it to be the file
// compared. The environment gives the home trash (XDG_DATA_HOME, HOME).
TrashOutcome TrashTakenAside(int directory, const std::string& name, bool followLinks,
                             const std::function<EraseVerdict(const struct stat&)>& judge,
                             const PosixEraseOptions& options);

// Links the file that name in an open directory holds into the trash on
// its own file system, under the same rules and with its .trashinfo made
// first, while the name keeps it: a hard link, so that the file can still
// be replaced at its name in one step and its former version stays in the
// trash. The judge, given a stat of what was linked (never through a
// symbolic link), must find it to be the file compared; otherwise the link
// and its .trashinfo go again (kChanged).
TrashOutcome LinkIntoTrash(int directory, const std::string& name,
                           const std::function<EraseVerdict(const struct stat&)>& judge);

// Takes back a link that LinkIntoTrash made: its name in the trash's files/
// goes only while it still holds the file of that device and inode, then
// its .trashinfo. False when it stays.
bool RemoveTrashLink(const std::string& trash, const std::string& trashedName, dev_t device, ino_t inode);

// A path as the Path key of a .trashinfo holds it: each byte but the
// letters, digits, "/" and "-_.~" as %XX.
std::string PercentEncodedPath(const std::string& path);

}  // namespace korvan
