// The ladder of both modes: what an entry's file comes to, chosen in one
// place from what the mode's view and comparison found. Each mode finds
// the file, compares it, fills in the facts and carries the step out
// through its own host calls.
#pragma once

#include <string_view>

#include "cleanup/match_entries.h"
#include "cleanup/outcomes.h"

namespace korvan {

// What a mode's view found for an entry's name.
enum class FileFound {
  kOne,                  // one file stands for it
  kNone,                 // none, or more than one
  kDirectoryUnreadable,  // a directory on the way could not be read: nobody knows which are there
};

// What the mode found of an entry. A mode leaves unset what its view and
// comparison never find (DOS mode: an archive still to be read, a
// read-only file, a file changed or unreadable while compared; long-name
// mode: a damaged entry). All but found hold only for a file found.
struct EntryFacts {
  FileFound found = FileFound::kOne;
  Difference difference = Difference::kNone;
  // The file may stand for the entry by the mode's own checks: it is not
  // the archive itself, nor under /D the list or a file that stands for
  // another entry already.
  bool mayRemove = true;
  // Another entry of the archive has the very same name: under /D the
  // archiver's list, which names entries, cannot remove this one alone.
  bool nameShared = false;
  // The entry's local record is damaged.
  bool entryDamaged = false;
  // The file is an archive that the run has still to read.
  bool stillToRead = false;
  // The file has no owner write bit.
  bool readOnly = false;
};

// What the modes' ladders do differently, whatever the entry.
struct LadderRules {
  // Under /T a file that may not stand for the entry is listed as kept, as
  // the real run keeps it; otherwise every file found is listed as found.
  bool testListsKept = false;
  // The words after a no to the question, before the line end.
  std::string_view declinedLine;
};
inline constexpr LadderRules kDosLadder{false, ""};
inline constexpr LadderRules kLongNameLadder{true, kKeptLine};

enum class LadderMove {
  kTell,  // the file stays: the line says why
  kAsk,   // under /V: ask, then act on a yes
  kAct,   // erase, move to the trash, or mark
};

// The step an entry's file takes.
struct LadderStep {
  LadderMove move = LadderMove::kTell;
  // kTell: why the file stays, and the line's words.
  KeptReason reason = KeptReason::kNone;
  std::string_view line;
  // kTell: the run does not count as done (the file was not compared in
  // full, or it stays where it was to go).
  bool notDone = false;
  // kTell under /T: the options would have the real run act, so the file
  // stands for this entry from now on; and the real run would carry that
  // out, as the file was compared in full (one that was not it keeps).
  bool wouldAct = false;
  bool wouldCarryOut = false;
  // kAsk and kAct: what is done (kDeleted, kTrashed or kMarked) and, for a
  // mark, its words.
  Action act = Action::kKept;
  std::string_view markLine;
  // kAsk: the question, and the words after a no.
  std::string_view question;
  std::string_view declinedLine;
};

// The one ladder: found or not; an archive still to be read; /T (a
// read-only file that the real run would remove listed as such); a damaged
// entry; a file changed or unreadable while compared; a file that may not
// stand for the entry or differs from it; a read-only file; /V; then the
// action.
LadderStep ChooseStep(const EntryFacts& facts, const RunSettings& settings, const LadderRules& rules);

}  // namespace korvan
