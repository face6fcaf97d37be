// The one ladder of both modes: each set of facts that a mode's view and
// comparison can find, under each set of options, against the step the
// entry's file takes.
#include "cleanup/ladder.h"

#include <gtest/gtest.h>

namespace korvan {
namespace {

// Each switch starts as false, so a row names the ones it sets and leaves the rest. ExpectStep
// copies them onto RunSettings, where toArchive becomes deleteFromArchive. The designated
// initialisers below must follow the order of these fields, so a new order here stops the rows
// that name two or more from compiling.
struct Options {
  bool test = false, verify = false, force = false, toArchive = false, trash = false;
};

// One row of a table, filled by position. The rules are held by reference, so a row points at one
// of the two ladders instead of copying it. A reference cannot be bound anew, which is why the
// test that compares the modes builds a fresh Case for the other ladder.
struct Case {
  // Goes into the message of each failed expectation. The rows run in a plain loop, so this text
  // is what tells which of them failed.
  const char* what;
  const LadderRules& rules;
  Options options;
  EntryFacts facts;
  LadderStep expected;
};

// Builds the step of a file that stays where it is. The move, act, mark line, question and
// declined line keep the defaults of LadderStep, and ExpectStep compares those too, so a step that
// stays but carries a leftover question would fail.
constexpr LadderStep Stays(KeptReason reason, std::string_view line, bool notDone = false, bool wouldAct = false,
                           bool wouldCarryOut = true) {
  LadderStep step;
  step.reason = reason;
  step.line = line;
  step.notDone = notDone;
  step.wouldAct = wouldAct;
  // The parameter is true by default, so it counts only together with wouldAct. A missing file
  // passes neither flag and gets false && true = false. An equal file under /T gives true && true
  // = true. A changed file under /T /F passes true and false, which says that the run would try to
  // act and yet keep the file.
  step.wouldCarryOut = wouldAct && wouldCarryOut;
  return step;
}
// The mark line is expected whatever the act is: a row for kDeleted or kTrashed also compares it
// with kMarkedLine, though its file is not marked. A ladder that filled the line for kMarked alone
// would fail those rows.
constexpr LadderStep Acts(Action act, std::string_view markLine = kMarkedLine) {
  LadderStep step;
  step.move = LadderMove::kAct;
  step.act = act;
  step.markLine = markLine;
  return step;
}
// Starts from Acts because a question already carries the act that a yes would lead to. What
// changes is the move, the mark line and the two texts of the dialogue. With /V /D, for example,
// the act is kMarked and the mark line is kMarkedOnAskLine.
constexpr LadderStep Asks(Action act, std::string_view declinedLine) {
  LadderStep step = Acts(act, kMarkedOnAskLine);
  step.move = LadderMove::kAsk;
  // Written out in full, so that the exact text is tested, down to the two spaces before the
  // bracket.
  step.question = " -- Delete file?  (Y or N) ";
  step.declinedLine = declinedLine;
  return step;
}

using D = Difference;
// Facts of a file that was found, by default equal to its entry. What is not named keeps the
// default of EntryFacts, which lets the file be removed: Found() without options is expected to
// end in kDeleted.
constexpr EntryFacts Found(Difference difference = D::kNone) { return EntryFacts{.difference = difference}; }
constexpr EntryFacts NotFound(FileFound found = FileFound::kNone) { return EntryFacts{.found = found}; }
// With no difference given, the file equals its entry, and mayRemove alone can be what keeps it.
// Were the file different as well, a row without /F could pass for the wrong reason.
constexpr EntryFacts Protected(Difference difference = D::kNone) {
  return EntryFacts{.difference = difference, .mayRemove = false};
}

constexpr Options kNoOptions{};
constexpr Options kTest{.test = true};
constexpr Options kTestToArchive{.test = true, .toArchive = true};
constexpr Options kVerify{.verify = true};
constexpr Options kVerifyToArchive{.verify = true, .toArchive = true};
constexpr Options kForce{.force = true};
constexpr Options kToArchive{.toArchive = true};
constexpr Options kTrash{.trash = true};
constexpr Options kForceTrash{.force = true, .trash = true};

// These five texts are spelled out here, so a change of a word or a space in the ladder's own
// lines fails the rows. The end of a /T line follows /D: "from directory" without it, "from ZIP
// file" with it.
constexpr std::string_view kFoundLine = " -- File found, but NOT deleted from directory";
constexpr std::string_view kFoundInArchiveLine = " -- File found, but NOT deleted from ZIP file";
constexpr std::string_view kDamaged = " -- ZIP entry damaged -- file NOT deleted";
constexpr std::string_view kReadOnly = " -- File is read-only -- file NOT deleted";
constexpr std::string_view kShared = " -- Another entry has this name -- file NOT deleted";

// What DOS mode finds: a file or none, size, date or time, a file that may
// not stand for the entry, a damaged entry.
const Case kDosCases[] = {
    {"no file", kDosLadder, kNoOptions, NotFound(), Stays(KeptReason::kNotFound, kNotFoundLine)},
    {"equal: erased", kDosLadder, kNoOptions, Found(), Acts(Action::kDeleted)},
    {"equal, --trash: to the trash", kDosLadder, kTrash, Found(), Acts(Action::kTrashed)},
    {"equal, /D: marked", kDosLadder, kToArchive, Found(), Acts(Action::kMarked)},
    {"size differs: kept", kDosLadder, kNoOptions, Found(D::kSize), Stays(KeptReason::kDiffers, kKeptLine)},
    {"time differs, /F: erased", kDosLadder, kForce, Found(D::kTime), Acts(Action::kDeleted)},
    {"protected, /F: kept", kDosLadder, kForce, Protected(), Stays(KeptReason::kProtected, kKeptLine)},
    {"protected, /V: no question", kDosLadder, kVerify, Protected(), Stays(KeptReason::kProtected, kKeptLine)},
    {"/T, equal: found, would act", kDosLadder, kTest, Found(), Stays(KeptReason::kTest, kFoundLine, false, true)},
    {"/T, date differs: found", kDosLadder, kTest, Found(D::kDate), Stays(KeptReason::kTest, kFoundLine)},
    {"/T /D, protected: listed as found", kDosLadder, kTestToArchive, Protected(),
     Stays(KeptReason::kTest, kFoundInArchiveLine)},
    {"/T before a damaged entry", kDosLadder, kTest, EntryFacts{.entryDamaged = true},
     Stays(KeptReason::kTest, kFoundLine, false, true)},
    {"damaged entry, equal", kDosLadder, kNoOptions, EntryFacts{.entryDamaged = true},
     Stays(KeptReason::kDamagedEntry, kDamaged)},
    {"damaged entry before a difference", kDosLadder, kNoOptions,
     EntryFacts{.difference = D::kSize, .entryDamaged = true}, Stays(KeptReason::kDamagedEntry, kDamaged)},
    {"damaged entry before protection", kDosLadder, kNoOptions, EntryFacts{.mayRemove = false, .entryDamaged = true},
     Stays(KeptReason::kDamagedEntry, kDamaged)},
    {"/V: asked, a no writes nothing", kDosLadder, kVerify, Found(D::kSize), Asks(Action::kDeleted, "")},
    {"/V /D: asked, then marked", kDosLadder, kVerifyToArchive, Found(), Asks(Action::kMarked, "")},
};

// What long-name mode finds besides: a directory on the way that cannot be
// read, an archive still to be read, a file changed or unreadable while
// compared, an entry that cannot be read, a shared name, a read-only file.
const Case kLongNameCases[] = {
    {"no file", kLongNameLadder, kNoOptions, NotFound(), Stays(KeptReason::kNotFound, kNotFoundLine)},
    {"directory unreadable: not done", kLongNameLadder, kForce, NotFound(FileFound::kDirectoryUnreadable),
     Stays(KeptReason::kDirectoryUnreadable, " -- Directory cannot be read -- file NOT deleted", true)},
    {"equal: erased", kLongNameLadder, kNoOptions, Found(), Acts(Action::kDeleted)},
    {"CRC differs, /F --trash: to the trash", kLongNameLadder, kForceTrash, Found(D::kCrc), Acts(Action::kTrashed)},
    {"link target differs: kept", kLongNameLadder, kNoOptions, Found(D::kLink), Stays(KeptReason::kDiffers, kKeptLine)},
    {"still to be read, before /T", kLongNameLadder, kTest, EntryFacts{.stillToRead = true},
     Stays(KeptReason::kStillToRead, " -- ZIP file still to be read -- file NOT deleted")},
    {"still to be read, before a difference", kLongNameLadder, kForce,
     EntryFacts{.difference = D::kSize, .stillToRead = true},
     Stays(KeptReason::kStillToRead, " -- ZIP file still to be read -- file NOT deleted")},
    {"/T, protected: listed as kept", kLongNameLadder, kTest, Protected(), Stays(KeptReason::kProtected, kKeptLine)},
    {"/T, equal: found, would act", kLongNameLadder, kTest, Found(), Stays(KeptReason::kTest, kFoundLine, false, true)},
    {"/T, read-only and equal: said, yet done", kLongNameLadder, kTest, EntryFacts{.readOnly = true},
     Stays(KeptReason::kReadOnly, kReadOnly)},
    {"/T /D, read-only: would mark", kLongNameLadder, kTestToArchive, EntryFacts{.readOnly = true},
     Stays(KeptReason::kTest, kFoundInArchiveLine, false, true)},
    {"/T, read-only and different: found", kLongNameLadder, kTest,
     EntryFacts{.difference = D::kContent, .readOnly = true}, Stays(KeptReason::kTest, kFoundLine)},
    {"/T, changed while compared: found", kLongNameLadder, kTest, Found(D::kChanged),
     Stays(KeptReason::kTest, kFoundLine)},
    {"/T /F, changed while compared: would act, yet keep it", kLongNameLadder, Options{.test = true, .force = true},
     Found(D::kChanged), Stays(KeptReason::kTest, kFoundLine, false, true, false)},
    {"/T /D /F, unreadable: would mark none", kLongNameLadder, Options{.test = true, .force = true, .toArchive = true},
     Found(D::kUnreadable), Stays(KeptReason::kTest, kFoundInArchiveLine, false, true, false)},
    {"changed while compared: not done", kLongNameLadder, kNoOptions, Found(D::kChanged),
     Stays(KeptReason::kChanged, kKeptLine, true)},
    {"unreadable, /F: not done", kLongNameLadder, kForce, Found(D::kUnreadable),
     Stays(KeptReason::kUnreadable, kKeptLine, true)},
    {"changed, protected: not done", kLongNameLadder, kTest, Protected(D::kChanged),
     Stays(KeptReason::kChanged, kKeptLine, true)},
    {"entry unreadable, /F: kept", kLongNameLadder, kForce, Found(D::kEntryUnreadable),
     Stays(KeptReason::kEntryUnreadable, kKeptLine)},
    {"/T, entry unreadable: listed as kept", kLongNameLadder, kTest, Found(D::kEntryUnreadable),
     Stays(KeptReason::kEntryUnreadable, kKeptLine)},
    {"/D, name shared, equal: said", kLongNameLadder, kToArchive, EntryFacts{.nameShared = true},
     Stays(KeptReason::kProtected, kShared)},
    {"/V /D, name shared: said", kLongNameLadder, kVerifyToArchive,
     EntryFacts{.difference = D::kSize, .nameShared = true}, Stays(KeptReason::kProtected, kShared)},
    {"/D, name shared, different: kept", kLongNameLadder, kToArchive,
     EntryFacts{.difference = D::kSize, .nameShared = true}, Stays(KeptReason::kProtected, kKeptLine)},
    {"/D, entry unreadable, name shared, /F", kLongNameLadder, Options{.force = true, .toArchive = true},
     EntryFacts{.difference = D::kEntryUnreadable, .nameShared = true}, Stays(KeptReason::kEntryUnreadable, kShared)},
    {"name shared, outside /D: erased", kLongNameLadder, kNoOptions, EntryFacts{.nameShared = true},
     Acts(Action::kDeleted)},
    {"/T /D, name shared: listed as kept", kLongNameLadder, kTestToArchive, EntryFacts{.nameShared = true},
     Stays(KeptReason::kProtected, kShared)},
    {"read-only, equal: not done", kLongNameLadder, kNoOptions, EntryFacts{.readOnly = true},
     Stays(KeptReason::kReadOnly, kReadOnly, true)},
    {"read-only, /V: no question", kLongNameLadder, kVerify, EntryFacts{.readOnly = true},
     Stays(KeptReason::kReadOnly, kReadOnly, true)},
    {"read-only, different: kept as different", kLongNameLadder, kNoOptions,
     EntryFacts{.difference = D::kSize, .readOnly = true}, Stays(KeptReason::kDiffers, kKeptLine)},
    {"read-only, protected: kept as protected", kLongNameLadder, kForce,
     EntryFacts{.mayRemove = false, .readOnly = true}, Stays(KeptReason::kProtected, kKeptLine)},
    {"read-only, /D: marked", kLongNameLadder, kToArchive, EntryFacts{.readOnly = true}, Acts(Action::kMarked)},
    {"/V: asked, a no keeps the file", kLongNameLadder, kVerify, Found(), Asks(Action::kDeleted, kKeptLine)},
    {"/V --trash: asked, then to the trash", kLongNameLadder, Options{.verify = true, .trash = true}, Found(D::kTime),
     Asks(Action::kTrashed, kKeptLine)},
};

// Runs one row and compares each field that the builders above can set. The expectations are not
// fatal, so a wrong step shows all its differing fields at once and the loop goes on with the next
// row. A new field in LadderStep needs a line here, or no row will notice it.
void ExpectStep(const Case& c) {
  RunSettings settings;
  settings.test = c.options.test;
  settings.verify = c.options.verify;
  settings.force = c.options.force;
  settings.deleteFromArchive = c.options.toArchive;
  settings.trash = c.options.trash;
  // The step is chosen from the facts, the settings and the rules handed in, so no file, archive
  // or console has to be set up for a row.
  const LadderStep step = ChooseStep(c.facts, settings, c.rules);
  const LadderStep& e = c.expected;
  EXPECT_EQ(step.move, e.move) << c.what;
  EXPECT_EQ(step.reason, e.reason) << c.what;
  EXPECT_EQ(step.line, e.line) << c.what;
  EXPECT_EQ(step.notDone, e.notDone) << c.what;
  EXPECT_EQ(step.wouldAct, e.wouldAct) << c.what;
  EXPECT_EQ(step.wouldCarryOut, e.wouldCarryOut) << c.what;
  EXPECT_EQ(step.act, e.act) << c.what;
  EXPECT_EQ(step.markLine, e.markLine) << c.what;
  EXPECT_EQ(step.question, e.question) << c.what;
  EXPECT_EQ(step.declinedLine, e.declinedLine) << c.what;
}

// Several rows set two facts at once to fix which one wins. A damaged entry that also differs in
// size gives kDamagedEntry, not kDiffers. The same damaged entry under /T gives kTest, so /T is
// looked at before the damage.
TEST(ChooseStep, DosModeFacts) {
  for (const Case& c : kDosCases) ExpectStep(c);
}

// The order differs with the fact. An archive still to be read wins over /T, while /T wins over a
// plain difference. /F gets past a CRC that differs, but not past a file that could not be read,
// which stays and counts as not done. A read-only file is in the way of deleting, not of marking:
// under /D the same facts give kMarked.
TEST(ChooseStep, LongNameModeFacts) {
  for (const Case& c : kLongNameCases) ExpectStep(c);
}

// Where the two modes find the same facts, they take the same step but in
// the two rules that set them apart: /T lists a file that may not stand
// for the entry as kept in long-name mode, and a no to the question writes
// kKeptLine there.
TEST(ChooseStep, TheModesDifferOnlyInTheirRules) {
  for (const Case& c : kDosCases) {
    // A damaged entry is a fact of DOS mode, and the long-name table has no row for it, so there
    // is no common step to compare.
    if (c.facts.entryDamaged) continue;
    // This skips the row for /T /D with a protected file. DOS mode expects kTest and the found
    // line there, long-name mode kProtected and the kept line; the long-name table tests its side
    // with a row of its own.
    const bool listsKept = c.options.test && !c.facts.mayRemove;
    if (listsKept) continue;
    // The expected step is copied, so that it can be adjusted for the other ladder without
    // touching the constant table.
    Case asLongNames{c.what, kLongNameLadder, c.options, c.facts, c.expected};
    // The two /V rows expect an empty declined line in DOS mode. Only that field is replaced; the
    // act, the question and the mark line must still be the same in both modes.
    if (asLongNames.expected.move == LadderMove::kAsk) asLongNames.expected.declinedLine = kKeptLine;
    ExpectStep(asLongNames);
  }
}

}  // namespace
}  // namespace korvan
