#include "cleanup/ladder.h"

namespace korvan {
namespace {

// A read-only file stays, under /T too.
constexpr std::string_view kReadOnlyLine = " -- File is read-only -- file NOT deleted";

LadderStep Stays(KeptReason reason, std::string_view line, bool notDone = false) {
  LadderStep step;
  step.reason = reason;
  step.line = line;
  step.notDone = notDone;
  return step;
}

}  // namespace

LadderStep ChooseStep(const EntryFacts& facts, const RunSettings& settings, const LadderRules& rules) {
  switch (facts.found) {
    case FileFound::kOne:
      break;
    case FileFound::kNone:
      return Stays(KeptReason::kNotFound, kNotFoundLine);
    case FileFound::kDirectoryUnreadable:
      // Not compared: the run does not count as done.
      return Stays(KeptReason::kDirectoryUnreadable, " -- Directory cannot be read -- file NOT deleted", true);
  }
  const bool toArchive = settings.deleteFromArchive;
  const bool allEqual = facts.difference == Difference::kNone;
  // An entry that cannot be read is no copy of anything, even under /F.
  const bool entryUnreadable = facts.difference == Difference::kEntryUnreadable;
  const bool mayRemove = facts.mayRemove && !entryUnreadable && !(toArchive && facts.nameShared);
  // The options would have the file go, were it free to.
  const bool wouldGo = settings.verify || settings.force || allEqual;
  const EntryDecision decision = DecideEntry(settings, allEqual, mayRemove, rules.testListsKept);

  if (facts.stillToRead) return Stays(KeptReason::kStillToRead, " -- ZIP file still to be read -- file NOT deleted");
  if (decision == EntryDecision::kListOnly) {
    // The test run lists what the real one would do.
    const bool wouldAct = mayRemove && wouldGo;
    if (wouldAct && !toArchive && facts.readOnly) return Stays(KeptReason::kReadOnly, kReadOnlyLine);
    LadderStep step = Stays(KeptReason::kTest, TestLine(toArchive));
    step.wouldAct = wouldAct;
    step.wouldCarryOut =
        wouldAct && facts.difference != Difference::kChanged && facts.difference != Difference::kUnreadable;
    return step;
  }
  if (facts.entryDamaged) return Stays(KeptReason::kDamagedEntry, " -- ZIP entry damaged -- file NOT deleted");
  // Not compared in full: the run does not count as done.
  if (facts.difference == Difference::kChanged) return Stays(KeptReason::kChanged, kKeptLine, true);
  if (facts.difference == Difference::kUnreadable) return Stays(KeptReason::kUnreadable, kKeptLine, true);
  if (decision == EntryDecision::kKeep) {
    const KeptReason why = entryUnreadable ? KeptReason::kEntryUnreadable
                           : !mayRemove    ? KeptReason::kProtected
                                           : KeptReason::kDiffers;
    return Stays(why, wouldGo && toArchive && facts.nameShared ? " -- Another entry has this name -- file NOT deleted"
                                                               : kKeptLine);
  }
  // As DOS keeps a read-only file, and as rm asks before it removes one.
  if (!toArchive && facts.readOnly) return Stays(KeptReason::kReadOnly, kReadOnlyLine, true);

  LadderStep step;
  const bool ask = decision == EntryDecision::kAsk;
  step.move = ask ? LadderMove::kAsk : LadderMove::kAct;
  step.act = toArchive ? Action::kMarked : settings.trash ? Action::kTrashed : Action::kDeleted;
  step.markLine = ask ? kMarkedOnAskLine : kMarkedLine;
  if (ask) {
    step.question = " -- Delete file?  (Y or N) ";
    step.declinedLine = rules.declinedLine;
  }
  return step;
}

}  // namespace korvan
