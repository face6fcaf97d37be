// Archive cleanup against the fake host: the table is filled and marked
// directly, the interpreter's run is scripted on the fake process.
#include "cleanup/clean_archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "test_helpers.h"

namespace korvan {
namespace {

using testing::EnvironmentWith;
using testing::FakeRun;
using testing::kArchiveStamp;
using testing::Zip;

// The archive cleanup of a run state's archive and table.
bool CleanArchiveOf(RunState& st) {
  // The archive's directory, name and open handle are passed as separate fields of the run state.
  // The handle goes in open, and a test below finds kNoFile in the state afterwards, so the
  // cleanup closes it and clears it for the caller.
  return CleanArchive(st.platform, st.report, st.entryTable, st.archiveDirectory, st.archiveName, st.archiveFile,
                      st.settings.test, st.settings.trash);
}

// The time the fake archiver leaves on the archive it rewrote. A test that finds kArchiveStamp
// after such a run has thereby shown that the cleanup put the old time back.
constexpr DosDateTime kRewrittenStamp{0x1111, 0x5222};
constexpr std::string_view kComspec = "C:\\COMMAND.COM";
// Sixteen bytes long. The identity test below spells that length out as ":16:", so a change of
// these bytes has to be followed there.
const std::string kArchiveBytes = "PK archive bytes";

class Cleaning : public ::testing::Test {
 protected:
  Cleaning() {
    run.host.process.environment = EnvironmentWith("COMSPEC=" + std::string(kComspec));
    // The archiver: records the list it was given, rewrites the archive and
    // ends as the test says.
    run.host.process.run = [this](std::string_view program, std::string_view) -> DosError {
      if (program.empty()) return dos_error::kFileNotFound;  // DOS finds no program of no name
      // The list has to be copied while the archiver runs, since the cleanup erases the file
      // afterwards and a test could no longer read it.
      FakeFile* rsp = files().Find(responsePath);
      listAtRun = rsp ? rsp->data : "(none)";
      // The archive is changed in place, whatever result the test asked for. That way the failure
      // tests also show that the time is restored after an archiver that altered the archive and
      // then reported an error.
      if (FakeFile* archive = files().Find(archivePath)) {
        archive->data = "PK rewritten";
        archive->dateTime = kRewrittenStamp;
      }
      // The exit status is set even where runError is not zero, so a test can pair a failed start
      // with an exit status of 0.
      run.host.process.exitStatus = archiverExit;
      return runError;
    };
    UseDirectory(".\\");
  }

  // Sets the state and the two derived paths together, so ".\" and "SAMPLE.ZIP" give
  // ".\SAMPLE.ZIP" and ".\ZipFile.Rsp". It must come before OpenArchive, which puts the file at
  // archivePath; calling it later would leave the open file under the former name.
  void UseDirectory(const std::string& directory, const std::string& name = "SAMPLE.ZIP") {
    state().archiveDirectory = directory;
    state().targetDirectory = directory;
    state().archiveName = name;
    archivePath = directory + name;
    responsePath = directory + "ZipFile.Rsp";
  }
  // Puts the archive in place and opens it as the reader leaves it.
  void OpenArchive(std::uint8_t attr = 32) {
    // The file is added without the read-only bit and gets its full attribute after the open, so a
    // test for a read-only archive meets the bit at the delete and not already here.
    files().AddFile(archivePath, kArchiveBytes, kArchiveStamp, attr & ~attribute::kReadOnly);
    ASSERT_EQ(files().Open(archivePath, state().archiveFile), 0);
    files().Find(archivePath)->attribute = attr;
    // As the reader takes it before the first byte.
    state().entryTable.archiveIdentified =
        files().IdentifyOpen(state().archiveFile, state().entryTable.archive) == dos_error::kNone;
  }
  // Entries, marked where the pattern has an "x"; the table is complete.
  void Table(const std::vector<std::string>& names, std::string_view marks) {
    // Refills the table from the start, so one test can call this repeatedly. The marks string
    // needs one character for each name: three names with "x.x" give entryCount 3 and markedCount
    // 2. The two counts must agree with the slots, since whether nothing, some or all is marked
    // decides the path the cleanup takes.
    state().entryTable.entryCount = 0;
    state().entryTable.markedCount = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
      ArchiveEntry& e = state().entryTable.slots[state().entryTable.entryCount++];
      e = ArchiveEntry{};
      e.name = names[i];
      e.marked = marks[i] == 'x';
      if (e.marked) ++state().entryTable.markedCount;
    }
    // Set last and to true. A test that wants a table with entries missing turns it off after this
    // call.
    state().entryTable.complete = true;
  }
  // The archive's time stamp and bytes, or marks that it is gone.
  DosDateTime ArchiveStamp() {
    // A missing archive gives a stamp of all one bits instead of a null dereference, so a
    // comparison with kArchiveStamp fails as an ordinary expectation.
    FakeFile* f = files().Find(archivePath);
    return f ? f->dateTime : DosDateTime{0xFFFF, 0xFFFF};
  }
  std::string ArchiveData() {
    FakeFile* f = files().Find(archivePath);
    return f ? f->data : "(gone)";
  }
  // Gives -1 when the cleanup came back normally and the number of the runtime error when one
  // ended it, such as 5 or 29 below. The bool that CleanArchive returns is dropped here, so tests
  // that need it call Catch themselves.
  int Clean() {
    return run.Catch([&] { CleanArchiveOf(state()); });
  }
  RunState& state() { return *run.state; }
  FakeDosFiles& files() { return run.host.files; }
  const std::string& out() { return run.Output(); }
  const auto& runs() { return run.host.process.runs; }

  FakeRun run;
  std::string archivePath;
  std::string responsePath;
  // What the archiver found in the response file: "(none)" if it ran without one, and still empty
  // if it was not run.
  std::string listAtRun;
  DosError runError = dos_error::kNone;
  std::uint16_t archiverExit = 0;
};

// The name is padded to 12 characters before " -- ", so the 10 of SAMPLE.ZIP are followed by three
// blanks. The blank at the end belongs to the heading, which is why a successful line reads
// "ZIPing  done." with two blanks.
const std::string kZiping = "\r\nSAMPLE.ZIP   -- ZIPing ";

// ---- nothing marked

TEST_F(Cleaning, NothingMarkedLeavesTheArchiveAlone) {
  // Both settings must leave the archive untouched and differ in the line alone. The output is
  // cleared on each pass because the fixture and its console are shared between them.
  for (bool test : {false, true}) {
    SCOPED_TRACE(test ? "/T" : "no /T");
    run.host.console.output.clear();
    OpenArchive();
    Table({"A.TXT", "B.TXT"}, "..");
    state().settings.test = test;
    EXPECT_EQ(Clean(), -1);
    EXPECT_EQ(out(),
              test ? "\r\nTest specified -- ZIP file not changed\r\n" : "\r\nNo matching files in ZIP to delete\r\n");
    // The archive arrives open, so it has to be closed on this path too, although there is nothing
    // to do with it.
    EXPECT_EQ(files().openCount(), 0) << "the archive is closed";
    EXPECT_EQ(state().archiveFile, kNoFile);
    EXPECT_EQ(ArchiveData(), kArchiveBytes);
    EXPECT_EQ(ArchiveStamp(), kArchiveStamp);
    EXPECT_TRUE(runs().empty());
    // The log holds creates and erases; the open and close of the archive leave no line in it. An
    // empty log therefore also shows that no response file was made and taken away again.
    EXPECT_TRUE(files().log.empty());
  }
}

// With no entries both counts are 0, so a bare comparison of marked against total would call this
// "all marked" and delete the archive. The empty table has to be taken as nothing marked.
TEST_F(Cleaning, AnEmptyTableIsNeverDeleted) {
  OpenArchive();
  Table({}, "");
  Clean();
  EXPECT_EQ(out(), "\r\nNo matching files in ZIP to delete\r\n");
  EXPECT_TRUE(files().Exists(archivePath));
}

// ---- all marked

TEST_F(Cleaning, AllMarkedDeletesTheArchiveWithoutTheArchiver) {
  OpenArchive();
  Table({"A.TXT", "B.TXT", "C.TXT"}, "xxx");
  EXPECT_EQ(Clean(), -1);
  EXPECT_EQ(out(), "\r\nAll files in ZIP file match -- ZIP file is deleted\r\n");
  EXPECT_FALSE(files().Exists(archivePath));
  EXPECT_EQ(files().log, std::vector<std::string>{"erase .\\SAMPLE.ZIP"}) << "no response file is made";
  EXPECT_TRUE(runs().empty());
}

TEST_F(Cleaning, AllMarkedReadOnlyArchiveStopsBeforeTheMessage) {
  OpenArchive(32 | attribute::kReadOnly);
  Table({"A.TXT"}, "x");
  // DOS error 5 is access denied. The expression below must match the whole flushed output, and a
  // dot does not cross a line end, so the line announcing a deletion cannot have been written
  // before the error.
  EXPECT_EQ(Clean(), 5);
  EXPECT_TRUE(std::regex_match(run.host.console.flushed, std::regex("\r\nRuntime error 005 at .*\r\n")))
      << run.host.console.flushed;
  EXPECT_TRUE(files().Exists(archivePath));
}

// Two of two known entries are marked, yet the table does not account for the whole archive.
// Deleting the file would take the unlisted entries with it, so the marked names go to the
// archiver and the archive stays.
TEST_F(Cleaning, AllMarkedOnAnIncompleteTableRemovesTheEntriesInstead) {
  OpenArchive();
  Table({"A.TXT", "B.TXT"}, "xx");
  state().entryTable.complete = false;  // more entries than the table holds, or a cut directory
  Clean();
  EXPECT_EQ(out(), kZiping + " done.\r\n");
  EXPECT_EQ(listAtRun, "A.TXT\r\nB.TXT\r\n");
  ASSERT_TRUE(files().Exists(archivePath));
  EXPECT_EQ(ArchiveStamp(), kArchiveStamp);
}

TEST_F(Cleaning, AllMarkedWithARepeatedNameGoesToTheArchiverInstead) {
  // DOCS/VERSION and SRC/VERSION were both compared with the one VERSION of
  // the directory, which can be a copy of only one of them.
  OpenArchive();
  // Three of three are marked and the table is complete, so the repeated name is what keeps the
  // archive from being deleted. The two spellings differ in case, so the search for repeats has to
  // ignore case.
  Table({"VERSION", "A.TXT", "version"}, "xxx");
  Clean();
  EXPECT_EQ(out(), kZiping + " done.\r\n");
  EXPECT_EQ(listAtRun, "VERSION\r\nA.TXT\r\nversion\r\n");
  EXPECT_TRUE(files().Exists(archivePath)) << "never deleted whole";
}

// ---- under --trash

TEST_F(Cleaning, AllMarkedUnderTrashMovesTheArchiveToTheTrashOrKeepsIt) {
  for (bool hasTrash : {true, false}) {
    SCOPED_TRACE(hasTrash ? "a trash" : "no trash");
    run.host.console.output.clear();
    files().log.clear();
    files().hasTrash = hasTrash;
    OpenArchive();
    Table({"A.TXT", "B.TXT"}, "xx");
    state().settings.trash = true;
    bool cleaned = true;
    // Catch gives -1 in both passes: a host without a trash is an ordinary outcome that is told by
    // the returned bool and the line, not a runtime error.
    EXPECT_EQ(run.Catch([&] { cleaned = CleanArchiveOf(state()); }), -1);
    EXPECT_EQ(cleaned, hasTrash);
    EXPECT_EQ(out(), hasTrash ? "\r\nAll files in ZIP file match -- ZIP file moved to trash\r\n"
                              : "\r\nAll files in ZIP file match -- no trash can take the ZIP file, NOT deleted\r\n");
    EXPECT_EQ(files().Exists(archivePath), !hasTrash);
    EXPECT_EQ(files().trash.size(), hasTrash ? 1u : 0u);
    EXPECT_TRUE(runs().empty());
    // The second pass counts the trash from zero and opens an archive of its own, so what the
    // first one left has to go.
    files().trash.clear();
    (void)files().Erase(archivePath);
  }
}

TEST_F(Cleaning, SomeMarkedUnderTrashWithoutATrashForTheArchiveRunsNoArchiver) {
  // A host whose archive files have no trash: the former version could not
  // be kept, so the archive is not changed.
  OpenArchive();
  Table({"A.TXT", "B.TXT"}, "x.");
  state().settings.trash = true;
  bool cleaned = true;
  EXPECT_EQ(run.Catch([&] { cleaned = CleanArchiveOf(state()); }), -1);
  EXPECT_FALSE(cleaned);
  // Here the reason follows the heading on the same line, because the cleanup had already begun it
  // when it learned that the former archive could not be kept.
  EXPECT_EQ(out(), kZiping + " -- No trash can take the ZIP file, ZIP file not changed\r\n");
  EXPECT_TRUE(runs().empty());
  EXPECT_EQ(ArchiveData(), kArchiveBytes);
  EXPECT_FALSE(files().Exists(responsePath));
}

// ---- some marked

TEST_F(Cleaning, SomeMarkedRunsTheArchiverOverTheResponseFile) {
  // The plain path: 2 of 3 entries are marked, so the archive is closed, the list written, the
  // interpreter run, the time restored and the list erased.
  OpenArchive();
  Table({"A.TXT", "B.TXT", "C.TXT"}, "x.x");
  EXPECT_EQ(Clean(), -1);
  EXPECT_EQ(out(), kZiping + " done.\r\n");
  EXPECT_EQ(listAtRun, "A.TXT\r\nC.TXT\r\n");
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_EQ(runs()[0].first, kComspec);
  // The interpreter takes one command after /C and ends; the list is named after the @, and the
  // archiver's own output goes to NUL so that it does not break into the report's line.
  EXPECT_EQ(runs()[0].second, "/C Pkzip -d .\\SAMPLE.ZIP @.\\ZipFile.Rsp >NUL");
  EXPECT_EQ(ArchiveData(), "PK rewritten");
  EXPECT_EQ(ArchiveStamp(), kArchiveStamp) << "the time stamp is restored";
  EXPECT_FALSE(files().Exists(responsePath));
  // The list is created once and erased once, and the archive's name does not occur: the cleanup
  // leaves its rewriting to the archiver.
  EXPECT_EQ(files().log, (std::vector<std::string>{"create .\\ZipFile.Rsp", "erase .\\ZipFile.Rsp"}));
  EXPECT_EQ(files().openCount(), 0);
}

// Marks "x.xxx" drop a.txt alone, although A.TXT is listed twice. The list is a straight copy of
// the marked slots in table order, without folding case or removing repeats.
TEST_F(Cleaning, ResponseFileKeepsNamesAsTheTableHoldsThem) {
  OpenArchive();
  Table({"A.TXT", "a.txt", "KEEP", "A.TXT", "Mixed.Case"}, "x.xxx");
  Clean();
  EXPECT_EQ(listAtRun, "A.TXT\r\nKEEP\r\nA.TXT\r\nMixed.Case\r\n") << "duplicates both listed";
}

// Each spelling gets a host of its own, so no file or log line carries over. The list file belongs
// to the user here, and the cleanup must neither overwrite nor borrow it, which leaves it no way
// to run the archiver.
TEST_F(Cleaning, AnExistingResponseFileOfAnyCaseIsLeftAndTheArchiveWithIt) {
  for (const std::string name : {"ZipFile.Rsp", "ZIPFILE.RSP", "zipfile.rsp"}) {
    SCOPED_TRACE(name);
    FakeRun local;
    // This archiver would succeed if it were called, so a wrong call would show up as a run and as
    // " done." in the line.
    local.host.process.run = [](std::string_view, std::string_view) -> DosError { return 0; };
    RunState& st = *local.state;
    st.archiveDirectory = ".\\";
    st.archiveName = "SAMPLE.ZIP";
    FakeDosFiles& f = local.host.files;
    f.AddFile(name, "OLD1.TXT\r\nOLD2.TXT\r\n", kArchiveStamp);
    f.AddFile("SAMPLE.ZIP", kArchiveBytes, kArchiveStamp);
    ASSERT_EQ(f.Open("SAMPLE.ZIP", st.archiveFile), 0);
    st.entryTable.archiveIdentified = f.IdentifyOpen(st.archiveFile, st.entryTable.archive) == 0;
    for (const char* entry : {"A.TXT", "B.TXT"}) st.entryTable.slots[st.entryTable.entryCount++].name = entry;
    st.entryTable.slots[1].marked = true;
    st.entryTable.markedCount = 1;
    st.entryTable.complete = true;
    // A copy, because Find points at the live file and a later look through it would compare the
    // file with itself.
    const FakeFile before = *f.Find(name);
    bool cleaned = true;
    local.Catch([&] { cleaned = CleanArchiveOf(st); });
    EXPECT_FALSE(cleaned);
    EXPECT_EQ(local.Output(), kZiping + " -- ZipFile.Rsp exists, ZIP file not changed\r\n");
    EXPECT_TRUE(local.host.process.runs.empty()) << "the archiver is not run";
    EXPECT_EQ(f.Find(name)->data, before.data);
    EXPECT_EQ(FakeDosFiles::IdentityOf(*f.Find(name)), FakeDosFiles::IdentityOf(before));
    EXPECT_EQ(f.Find("SAMPLE.ZIP")->data, kArchiveBytes);
    EXPECT_EQ(f.Find("SAMPLE.ZIP")->dateTime, kArchiveStamp);
    EXPECT_EQ(f.log, std::vector<std::string>{}) << "nothing created, written or erased";
  }
}

TEST_F(Cleaning, AnArchiveThatIsNoLongerTheOneReadIsLeftAlone) {
  struct Case {
    const char* what;
    std::string_view marks;
    std::function<void(FakeDosFiles&, const std::string&)> change;
  };
  const std::vector<Case> cases = {
      {"replaced, all marked", "xx",
       [](FakeDosFiles& f, const std::string& p) {
         (void)f.Erase(p);
         // The new file has the same name, bytes and time as the one read, so nothing but the
         // identity can tell them apart.
         f.AddFile(p, kArchiveBytes, kArchiveStamp);
       }},
      {"written to, all marked", "xx", [](FakeDosFiles& f, const std::string& p) { f.Find(p)->data += "more"; }},
      {"replaced, some marked", "x.",
       [](FakeDosFiles& f, const std::string& p) {
         (void)f.Erase(p);
         f.AddFile(p, kArchiveBytes, kArchiveStamp);
       }},
      {"touched, some marked", "x.", [](FakeDosFiles& f, const std::string& p) { ++f.Find(p)->revision; }},
  };
  // The change is made after the table is filled and before the cleanup, as if someone else had
  // saved the archive while the report was being written.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run.host.console.output.clear();
    run.host.process.runs.clear();
    OpenArchive();
    Table({"A.TXT", "B.TXT"}, c.marks);
    c.change(files(), archivePath);
    // Taken after the change, so the comparison at the end shows that the cleanup left the
    // newcomer alone, its time included. The log is cleared next because making the change can add
    // lines of its own.
    const FileIdentity now = FakeDosFiles::IdentityOf(*files().Find(archivePath));
    files().log.clear();
    bool cleaned = true;
    run.Catch([&] {
      cleaned = CleanArchive(state().platform, state().report, state().entryTable, state().archiveDirectory,
                             state().archiveName, state().archiveFile, false);
    });
    EXPECT_FALSE(cleaned);
    if (c.marks == "xx") {
      EXPECT_EQ(out(), "\r\nAll files in ZIP file match -- ZIP file has changed, NOT deleted\r\n");
      EXPECT_EQ(files().log, std::vector<std::string>{});
    } else {
      EXPECT_EQ(out(), kZiping + " -- ZIP file has changed, not cleaned\r\n");
      // When some entries are marked, the list is written before the archive's identity is checked
      // again, so it exists by then and has to be erased although the archiver does not run.
      EXPECT_EQ(files().log, (std::vector<std::string>{"create " + responsePath, "erase " + responsePath}));
    }
    EXPECT_TRUE(runs().empty()) << "the archiver is not run";
    ASSERT_TRUE(files().Exists(archivePath));
    EXPECT_EQ(FakeDosFiles::IdentityOf(*files().Find(archivePath)), now) << "not even its time is set";
  }
}

// ---- a file put at a checked name at the worst moment

// Another file renamed onto a name, as an editor's atomic save does: it
// keeps its inode, so it is another file than the one at the name before.
void RenameOnto(FakeDosFiles& files, const std::string& path, const std::string& bytes) {
  // The new file is made under another name, linked to the target and then freed of its first
  // name. Adding it directly at the path would not show what happens when a file with an inode of
  // its own arrives there.
  files.AddFile("SAVED.TMP", bytes, kArchiveStamp);
  files.AddLink(path, "SAVED.TMP");
  ASSERT_EQ(files.Erase("SAVED.TMP"), dos_error::kNone);
}

// Cleans the archive while another file is renamed onto path at the first
// check before an erase: the rename lands, and the cleaning fails.
void CleanWithAFileRenamedOntoAtTheCheck(FakeRun& run, const std::string& path, const std::string& bytes) {
  FakeDosFiles& files = run.host.files;
  bool saved = false;
  files.eraseHook = [&](EraseMoment moment) {
    // The hook is called at several moments and for more than one erase; the rename is made at the
    // first check alone. The flag is set before RenameOnto because that function erases SAVED.TMP
    // itself, and a hook call raised by it must return at once.
    if (moment != EraseMoment::kChecked || saved) return;
    saved = true;
    RenameOnto(files, path, bytes);
  };
  bool cleaned = true;
  run.Catch([&] { cleaned = CleanArchiveOf(*run.state); });
  files.eraseHook = nullptr;  // it did its part, and what it holds ends here
  EXPECT_TRUE(saved);
  EXPECT_FALSE(cleaned);
}

TEST_F(Cleaning, AFileRenamedOntoTheArchiveJustBeforeItsDeleteStays) {
  OpenArchive();
  Table({"A.TXT", "B.TXT"}, "xx");
  // An ASSERT in a helper leaves just that helper, so the macro is needed to stop this test as
  // well.
  ASSERT_NO_FATAL_FAILURE(CleanWithAFileRenamedOntoAtTheCheck(run, archivePath, "the user's new archive"));
  EXPECT_EQ(out(), "\r\nAll files in ZIP file match -- ZIP file has changed, NOT deleted\r\n");
  EXPECT_EQ(ArchiveData(), "the user's new archive");
}

TEST_F(Cleaning, AFileRenamedOntoTheResponseFileJustBeforeItsEraseStays) {
  OpenArchive();
  Table({"A.TXT", "B.TXT"}, "x.");
  // With "x." the first erase is that of the response file, after the archiver has run. So the
  // archiver still read the true list and the line says done, but the cleanup returns false
  // because the file at the list's name was not its own.
  ASSERT_NO_FATAL_FAILURE(CleanWithAFileRenamedOntoAtTheCheck(run, responsePath, "the user's own list"));
  EXPECT_EQ(out(), kZiping + " done.\r\n");
  EXPECT_EQ(listAtRun, "A.TXT\r\n");
  ASSERT_TRUE(files().Exists(responsePath));
  EXPECT_EQ(files().Find(responsePath)->data, "the user's own list");
}

// The list's identity comes from the file written, not from whatever its
// name leads to after the close.
TEST_F(Cleaning, AFileSwappedForTheResponseFileAfterItsWritingIsNeverErased) {
  OpenArchive();
  Table({"A.TXT", "B.TXT"}, "x.");
  bool swapped = false;
  files().fault = [&](FakeOp op, std::string_view path) -> DosError {
    // The swap happens while the list is being closed, and the close itself then succeeds. From
    // there the name leads to the user's file, so an identity looked up by name alone would take
    // that file for the list and erase it later.
    if (op == FakeOp::kClose && path == responsePath && !swapped) {
      swapped = true;
      RenameOnto(files(), responsePath, "the user's own list");
    }
    return dos_error::kNone;
  };
  bool cleaned = true;
  run.Catch([&] { cleaned = CleanArchiveOf(state()); });
  EXPECT_TRUE(swapped);
  EXPECT_FALSE(cleaned);
  ASSERT_TRUE(files().Exists(responsePath));
  EXPECT_EQ(files().Find(responsePath)->data, "the user's own list");
  // Counts this one erase instead of comparing the whole log, since the swap may have added lines
  // of its own.
  EXPECT_EQ(std::count(files().log.begin(), files().log.end(), "erase " + responsePath), 0);
}

TEST_F(Cleaning, TheArchiverIsToldTheIdentityOfTheArchiveRead) {
  OpenArchive();
  Table({"A.TXT", "B.TXT"}, "x.");
  std::map<std::string, std::string> atRun;
  // Keeps the fixture's archiver and wraps it. The variables are copied during the run because
  // they are gone again once the cleanup returns.
  auto archiver = run.host.process.run;
  run.host.process.run = [&](std::string_view program, std::string_view parameters) {
    atRun = run.host.process.childVariables;
    return archiver(program, parameters);
  };
  // Read before the cleanup, so the expected value is that of the archive as the reader saw it and
  // not of the rewritten one.
  const FileIdentity read = state().entryTable.archive;
  Clean();
  EXPECT_EQ(atRun, (std::map<std::string, std::string>{{"KORVAN_ARCHIVE_IDENTITY", FormatFileIdentity(read)}}));
  EXPECT_EQ(FormatFileIdentity(read), "1:" + std::to_string(read.inode) +
                                          ":16:" + std::to_string(kArchiveStamp.Packed()) + "." +
                                          std::to_string(read.modifiedNanoseconds));
  EXPECT_TRUE(run.host.process.childVariables.empty()) << "later programs are not told";
}

TEST_F(Cleaning, AFailedRunEndsTheLineAfterZiping) {
  struct Case {
    const char* what;
    DosError runError;
    std::uint16_t exit;
    bool interpreter;
  };
  for (Case c : {Case{"interpreter not found", dos_error::kFileNotFound, 0, true}, Case{"archiver failed", 0, 1, true},
                 Case{"archiver ended by a signal", 0, 0x0102, true}, Case{"no COMSPEC", 0, 0, false}}) {
    SCOPED_TRACE(c.what);
    run.host.console.output.clear();
    files().log.clear();
    runError = c.runError;
    archiverExit = c.exit;
    // The exit status of the previous case would otherwise still stand when no program runs.
    run.host.process.exitStatus = 0;
    // The environment is replaced and not put back, so the case without COMSPEC has to stay last.
    // The fixture's archiver answers an empty program name with file not found.
    if (!c.interpreter) run.host.process.environment = EnvironmentWith("PATH=C:\\DOS");
    OpenArchive();
    Table({"A.TXT", "B.TXT"}, "x.");
    EXPECT_EQ(Clean(), -1);
    EXPECT_EQ(out(), kZiping + "\r\n");
    EXPECT_EQ(ArchiveStamp(), kArchiveStamp);
    EXPECT_FALSE(files().Exists(responsePath));
  }
}

TEST_F(Cleaning, TooLittleMemoryForTheChildIsAFailure) {
  DosMemory& memory = run.host.platform.memory;
  memory.SetHeapEnd(memory.HeapPointer().Linear() + 1250 * 16);  // under the 20000 bytes a child needs
  OpenArchive();
  Table({"A.TXT", "B.TXT"}, "x.");
  Clean();
  EXPECT_TRUE(runs().empty());
  EXPECT_EQ(out(), kZiping + "\r\n");
  EXPECT_EQ(ArchiveStamp(), kArchiveStamp);
  EXPECT_FALSE(files().Exists(responsePath));
}

TEST_F(Cleaning, AnExitStatusOfZeroCountsOnlyWithASuccessfulRun) {
  run.host.process.exitStatus = 0;  // left from an earlier run
  // The fixture also leaves exit status 0, so the error from the start is the one sign of failure.
  // The line must end without " done.".
  runError = dos_error::kNotEnoughMemory;
  OpenArchive();
  Table({"A.TXT", "B.TXT"}, "x.");
  Clean();
  EXPECT_EQ(out(), kZiping + "\r\n");
}

// A program that the interpreter would take for the archiver lies in the
// current directory: the archiver is not run, and the line says why.
TEST_F(Cleaning, AnArchiverInTheCurrentDirectoryIsNeverRun) {
  run.host.process.programInCurrentDirectory = "pkzip.BAT";
  OpenArchive();
  Table({"A.TXT", "B.TXT"}, "x.");
  EXPECT_EQ(Clean(), -1);
  EXPECT_TRUE(runs().empty());
  // The lookup is made once, with the bare name from the command line, and the file that was found
  // is named in the report in its own spelling.
  EXPECT_EQ(run.host.process.programLookups, std::vector<std::string>{"Pkzip"});
  EXPECT_EQ(out(), kZiping + " -- Not run: pkzip.BAT in current directory\r\n");
  EXPECT_EQ(ArchiveData(), kArchiveBytes);
  EXPECT_EQ(ArchiveStamp(), kArchiveStamp);
  EXPECT_FALSE(files().Exists(responsePath));
}

TEST_F(Cleaning, WholePathsOf76And77Characters) {
  // The directory has 3 + 61 + 1 = 65 characters. With the 12 of ARCHIVE1.ZIP the archive's path
  // has 77, and with the 11 of ZipFile.Rsp the list's has 76.
  const std::string dir65 = "C:\\" + std::string(61, 'D') + "\\";
  ASSERT_EQ(dir65.size(), 65u);
  UseDirectory(dir65, "ARCHIVE1.ZIP");
  ASSERT_EQ(archivePath.size(), 77u);
  ASSERT_EQ(responsePath.size(), 76u);

  OpenArchive();
  Table({"A.TXT", "B.TXT"}, "x.");
  Clean();
  EXPECT_EQ(out(), "\r\nARCHIVE1.ZIP -- ZIPing  done.\r\n");
  ASSERT_EQ(runs().size(), 1u);
  // 12 + 77 + 2 + 76 + 5 makes a command line of 172 characters, which must reach the interpreter
  // uncut.
  EXPECT_EQ(runs()[0].second, "/C Pkzip -d " + archivePath + " @" + responsePath + " >NUL");
  EXPECT_EQ(files().log, (std::vector<std::string>{"create " + responsePath, "erase " + responsePath}));
  EXPECT_EQ(ArchiveStamp(), kArchiveStamp);

  run.host.console.output.clear();
  files().log.clear();
  files().AddFile(archivePath.substr(0, 65), "another file");  // what a cut path would name
  OpenArchive();
  Table({"A.TXT"}, "x");
  Clean();
  EXPECT_EQ(files().log, std::vector<std::string>{"erase " + archivePath});
  EXPECT_FALSE(files().Exists(archivePath));
  EXPECT_TRUE(files().Exists(archivePath.substr(0, 65)));
}

// ---- failures

TEST_F(Cleaning, FileFailuresStopTheRun) {
  // One failing call per case. The occurrence tells two calls of the same kind apart: the archive
  // is closed once before the list is made and again after its time has been set.
  struct Case {
    const char* what;
    FakeOp op;
    bool onArchive;  // else on the response file
    int occurrence;  // which call of that operation on that file fails
    bool responseFileLeft;
  };
  // The cases follow the order of the cleanup's file steps. A failure up to the creation leaves no
  // list; from the write on, the runtime error ends the run before the erase, so the list stays
  // behind.
  const std::vector<Case> cases = {
      {"closing the archive", FakeOp::kClose, true, 1, false},
      {"creating the response file", FakeOp::kCreate, false, 1, false},
      {"writing the response file", FakeOp::kWrite, false, 1, true},
      {"closing the response file", FakeOp::kClose, false, 1, true},
      {"opening the archive again", FakeOp::kOpen, true, 1, true},
      {"closing the archive again", FakeOp::kClose, true, 2, true},
      {"erasing the response file", FakeOp::kErase, false, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRun local;
    local.host.process.environment = EnvironmentWith("COMSPEC=C:\\COMMAND.COM");
    local.host.process.run = [](std::string_view, std::string_view) -> DosError { return 0; };
    RunState& st = *local.state;
    st.archiveDirectory = ".\\";
    st.archiveName = "SAMPLE.ZIP";
    local.host.files.AddFile("SAMPLE.ZIP", kArchiveBytes, kArchiveStamp);
    ASSERT_EQ(local.host.files.Open("SAMPLE.ZIP", st.archiveFile), 0);
    st.entryTable.archiveIdentified = local.host.files.IdentifyOpen(st.archiveFile, st.entryTable.archive) == 0;
    for (const char* name : {"A.TXT", "B.TXT"}) st.entryTable.slots[st.entryTable.entryCount++].name = name;
    st.entryTable.slots[0].marked = true;
    st.entryTable.markedCount = 1;
    st.entryTable.complete = true;
    int seen = 0;
    local.host.files.fault = [&](FakeOp op, std::string_view path) -> DosError {
      bool archive = path.find("SAMPLE.ZIP") != std::string_view::npos;
      bool rsp =
          path.find("ZIPFILE.RSP") != std::string_view::npos || path.find("ZipFile.Rsp") != std::string_view::npos;
      // The counter stands last in the condition, so it rises only for calls of the wanted kind on
      // the wanted file. For "closing the archive again" the first close makes it 1 and passes,
      // the second makes it 2 and gets error 29.
      if (op == c.op && (c.onArchive ? archive : rsp) && ++seen == c.occurrence) return 29;
      return 0;
    };
    EXPECT_EQ(local.Catch([&] { CleanArchiveOf(st); }), 29);
    EXPECT_TRUE(std::regex_search(local.host.console.flushed, std::regex("Runtime error 029 at .*\r\n$")));
    EXPECT_EQ(local.host.files.Exists(".\\ZipFile.Rsp"), c.responseFileLeft);
  }
}

TEST_F(Cleaning, AFailureToSetTheTimeStampGoesUnnoticed) {
  // The one file step whose failure does not stop the run: the entries are gone by then, so the
  // line still says done, the list is erased and the archive is closed again.
  files().fault = [](FakeOp op, std::string_view) -> DosError {
    return op == FakeOp::kSetTime ? dos_error::kAccessDenied : 0;
  };
  OpenArchive();
  Table({"A.TXT", "B.TXT"}, "x.");
  EXPECT_EQ(Clean(), -1);
  EXPECT_EQ(out(), kZiping + " done.\r\n");
  EXPECT_FALSE(files().Exists(responsePath));
  EXPECT_EQ(files().openCount(), 0);
}

TEST_F(Cleaning, AStampThatCouldNotBeReadIsNotWrittenBack) {
  int setTimes = 0;
  // The call that reads the time fails, and attempts to set it are counted. Without a time that
  // was really read there is nothing to restore, so the count has to stay 0.
  files().fault = [&](FakeOp op, std::string_view) -> DosError {
    if (op == FakeOp::kSetTime) ++setTimes;
    return op == FakeOp::kGetTime ? dos_error::kInvalidHandle : 0;
  };
  OpenArchive();
  Table({"A.TXT", "B.TXT"}, "x.");
  EXPECT_EQ(Clean(), -1);
  EXPECT_EQ(out(), kZiping + " done.\r\n");
  EXPECT_EQ(setTimes, 0) << "no made-up date is written";
  EXPECT_FALSE(files().Exists(responsePath));
}

// ---- paths that the command line cannot carry

TEST_F(Cleaning, AnArchiveNameWithABlankIsNeverHandedToTheInterpreter) {
  UseDirectory(".\\", "A @B.ZIP");  // would split into a second list argument
  OpenArchive();
  Table({"A.TXT", "B.TXT"}, "x.");
  Clean();
  EXPECT_TRUE(runs().empty());
  EXPECT_EQ(out(), "\r\nA @B.ZIP     -- ZIPing \r\n");
  EXPECT_EQ(ArchiveData(), kArchiveBytes);
  EXPECT_FALSE(files().Exists(responsePath));
}

TEST_F(Cleaning, AnArchiveNamedLikeTheResponseFileIsNotOverwritten) {
  // The name equals ZipFile.Rsp but for its case, so creating the list would replace the archive.
  // The cleanup has to notice this before it creates anything, which the empty log below confirms.
  UseDirectory(".\\", "ZIPFILE.RSP");
  OpenArchive();
  Table({"A.TXT", "B.TXT"}, "x.");
  Clean();
  EXPECT_EQ(out(), "\r\nZIPFILE.RSP  -- ZIPing \r\n");
  ASSERT_TRUE(files().Exists(archivePath));
  EXPECT_EQ(ArchiveData(), kArchiveBytes);
  EXPECT_TRUE(runs().empty());
  EXPECT_TRUE(files().log.empty());
}

// ---- the driver's loop under /D

TEST(CleanArchiveInTheRun, TwoArchivesUnderD) {
  // ONE.ZIP has both entries matched and is deleted without the archiver. TWO.ZIP has 2 of 3
  // matched, since D.TXT is not in the directory, and goes to the archiver. Entries and files
  // share one time stamp so that they compare as equal, and dir/B.TXT is compared with B.TXT,
  // without its directory.
  FakeRun run;
  FakeDosFiles& files = run.host.files;
  const DosDateTime dt{0x4000, 0x54C7};
  files.AddFile("ONE.ZIP", Zip({{"A.TXT", "aaa"}, {"dir/B.TXT", "bb"}}, dt), kArchiveStamp);
  files.AddFile("TWO.ZIP", Zip({{"C.TXT", "ccc"}, {"D.TXT", "dd"}, {"E.TXT", "e"}}, dt), kArchiveStamp);
  for (auto [name, data] : {std::pair{"A.TXT", "aaa"}, {"B.TXT", "bb"}, {"C.TXT", "ccc"}, {"E.TXT", "e"}}) {
    files.AddFile(name, data, dt);
  }
  run.host.process.environment = EnvironmentWith("COMSPEC=C:\\COMMAND.COM");
  std::string list;
  run.host.process.run = [&](std::string_view, std::string_view) -> DosError {
    list = files.Find("ZipFile.Rsp")->data;
    // This archiver changes the archive's time and nothing else, which is enough to see it
    // restored below.
    files.Find("TWO.ZIP")->dateTime = kRewrittenStamp;
    return 0;
  };

  EXPECT_EQ(run.RunWith({"*.zip", "/D"}), 0);
  const std::string marked = " -- File marked for deletion\r\n";
  EXPECT_EQ(run.host.console.flushed,
            "\r\nComparing ONE.ZIP to files in current directory\r\n\r\n"
            "A.TXT       " +
                marked + "B.TXT       " + marked +
                "\r\nAll files in ZIP file match -- ZIP file is deleted\r\n\r\n"
                "\r\nComparing TWO.ZIP to files in current directory\r\n\r\n"
                "C.TXT       " +
                marked + "D.TXT        -- Matching file not found\r\nE.TXT       " + marked +
                "\r\nTWO.ZIP      -- ZIPing  done.\r\n\r\n"
                "\r\nProcessing done.\r\n\r\n");
  EXPECT_FALSE(files.Exists("ONE.ZIP"));
  EXPECT_EQ(list, "C.TXT\r\nE.TXT\r\n");
  EXPECT_EQ(files.Find("TWO.ZIP")->dateTime, kArchiveStamp);
  EXPECT_FALSE(files.Exists("ZipFile.Rsp"));
  // The files in the directory are what the entries were compared with; a cleanup takes entries
  // out of archives and must leave these in place.
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT", "E.TXT"}) EXPECT_TRUE(files.Exists(name)) << name;
  ASSERT_EQ(run.host.process.runs.size(), 1u);
  EXPECT_EQ(run.host.process.runs[0].second, "/C Pkzip -d .\\TWO.ZIP @.\\ZipFile.Rsp >NUL");
}

// The one run of the archiver that both modes share: a planted archiver is
// refused before the mode's own checks are asked, a mode that refuses its
// line runs nothing, and the outcome is the archiver's.
struct OverListCase {
  // The first fields set the scene and the rest say how far the run gets. The checks come in a
  // fixed order: the archive's identity, a planted program, the mode's own checks, then the
  // archiver. The first refusal ends it, so readyAsked is false in the first two cases.
  const char* what;
  bool archiveChanged;  // the archive's path leads to another file than the one read
  const char* planted;  // a program of the archiver's name in the current directory
  bool ready;           // what the mode's checks answer
  std::uint16_t exitStatus;
  bool readyAsked, ran, succeeded;
  const char* words;
};

TEST(ArchiverOverList, PlantedArchiverModeChecksAndOutcome) {
  const std::vector<OverListCase> cases = {
      {"the archive changed", true, "", true, 0, false, false, false, " -- ZIP file has changed, not cleaned"},
      {"a planted archiver", false, "PKZIP.BAT", true, 0, false, false, false,
       " -- Not run: PKZIP.BAT in current directory"},
      {"the mode refuses its line", false, "", false, 0, true, false, false, " -- refused"},
      {"the archiver removes the entries", false, "", true, archiver_exit::kDone, true, true, true, ""},
      {"a marked file changed", false, "", true, archiver_exit::kMarkedFileChanged, true, true, false,
       " -- Marked file changed, ZIP file not changed"},
  };
  for (const OverListCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHost host;
    Report report(host.platform);
    host.process.programInCurrentDirectory = c.planted;
    host.process.run = [&](std::string_view, std::string_view) {
      host.process.exitStatus = c.exitStatus;
      return dos_error::kNone;
    };
    bool asked = false;
    FileIdentity archive;
    archive.device = 1;
    archive.inode = 2;
    const std::vector<MarkedFile> marked;
    const ArchiverCall call{"PKZIP -d A.ZIP @ZIPFILE.RSP >NUL",
                            archive,
                            marked,
                            false,
                            nullptr,
                            [&](FileIdentity& now) {
                              // Answers what the archive's path leads to now. A single second's
                              // difference in the time makes it another file than the one read;
                              // the true says that the identity could be read.
                              now = archive;
                              if (c.archiveChanged) ++now.modifiedSeconds;
                              return true;
                            },
                            [&](std::string&) {
                              // The mode writes its own reason for refusing, and the expected
                              // words show that nothing is added to it.
                              asked = true;
                              if (!c.ready) report.Write(" -- refused");
                              return c.ready;
                            }};
    const ArchiverOutcome outcome = RunArchiverOverList(host.platform, report, call);
    EXPECT_EQ(outcome.archiveUnchanged, !c.archiveChanged);
    EXPECT_EQ(asked, c.readyAsked);
    EXPECT_EQ(!host.process.runs.empty(), c.ran);
    EXPECT_EQ(outcome.succeeded, c.succeeded);
    EXPECT_FALSE(outcome.interrupted);
    EXPECT_EQ(host.console.output, c.words);
  }
}

// The end of the archiver's run in both modes: the time is restored while
// the archive was the file read, whatever the archiver did; the list is
// erased in every case, and a list that stays makes the run no success. The
// line ends; where the user stopped the archiver it says how far it got
// (" done.", or the mode's words for a stop), and then the run ends.
struct EndOfRunCase {
  // The upper row of flags is what the archiver's run and the erase of the list gave, the next one
  // what must follow. A changed archive does not get its time set, since it would be put on a file
  // the run did not read. A list that stays turns a success into false although the line says
  // done.
  const char* what;
  bool succeeded, interrupted, archiveUnchanged, listErased;
  bool timeRestored, result;
  const char* words;
};

TEST(ArchiverOverList, TheTimeTheListAndAStopAfterTheRun) {
  const std::vector<EndOfRunCase> cases = {
      {"the archiver removed the entries", true, false, true, true, true, true, " done.\r\n"},
      {"the archiver failed", false, false, true, true, true, false, "\r\n"},
      {"the archive changed before the run", false, false, false, true, false, false, "\r\n"},
      {"the list was replaced meanwhile", true, false, true, false, true, false, " done.\r\n"},
      {"stopped after the change", true, true, true, true, true, false, " done.\r\n"},
      {"stopped before the change", false, true, true, true, true, false, " -- stopped\r\n"},
  };
  for (const EndOfRunCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHost host;
    Report report(host.platform);
    // The result starts as false and keeps that value when RunEnd is thrown, as in the two stopped
    // cases.
    bool restored = false, eraseAsked = false, ended = false, result = false;
    ArchiverOutcome run;
    run.succeeded = c.succeeded;
    run.interrupted = c.interrupted;
    run.archiveUnchanged = c.archiveUnchanged;
    try {
      result = EndArchiverRun(
          report, run, " -- stopped", [&] { restored = true; },
          [&] {
            eraseAsked = true;
            return c.listErased;
          });
    } catch (const RunEnd& end) {
      // A stop by the user leaves through this exception, after the time, the list and the line
      // have been dealt with, so the checks after the catch hold for it as well.
      ended = true;
      EXPECT_EQ(end.kind, RunEnd::Kind::kInterrupted);
    }
    EXPECT_EQ(ended, c.interrupted);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(restored, c.timeRestored);
    EXPECT_TRUE(eraseAsked);
    EXPECT_EQ(host.console.output, c.words);
  }
}

// The archiver's list in both modes, through a file of the mode's own: made
// new, never over another; its identity from the open file, as its name
// leads to it after the close, and none when the name leads elsewhere.
class ListFileDouble final : public ArchiverListFile {
 public:
  // The starting values describe a list that is made, written, closed and identified without
  // trouble; a case changes one of them.
  Made made = Made::kMade;
  bool writes = true, closes = true, openKnown = true, nameLeadsToIt = true;
  std::string written;
  Made CreateNew() override { return made; }
  bool Write(std::string_view line) override {
    if (writes) written += line;
    return writes;
  }
  bool IdentifyOpen(FileIdentity& identity) override {
    // The identity is filled in even when the answer is false, so the code under test has to go by
    // the answer and not by the value.
    identity = Open();
    return openKnown;
  }
  bool Close() override { return closes; }
  bool IdentifyByName(FileIdentity& identity) override {
    // The same device and inode as the open file with a later time is still the same file. Inode 9
    // in place of 5 stands for another file at the name.
    identity = Open();
    identity.modifiedSeconds = 2;  // the close set its time
    if (!nameLeadsToIt) identity.inode = 9;
    return true;
  }
  // The file at the name goes while it is the one of that identity.
  bool EraseIfUnchanged(const FileIdentity& identity) override {
    // Compares the complete identity, time included. An identity kept from before the close, with
    // second 1, would not match the 2 found here, and the list would be left behind.
    FileIdentity there;
    IdentifyByName(there);
    erased = there == identity;
    return erased;
  }
  bool erased = false;
  static FileIdentity Open() {
    FileIdentity id;
    id.device = 1;
    id.inode = 5;
    id.modifiedSeconds = 1;
    return id;
  }
};

TEST(ArchiverList, MadeNewWrittenAndIdentifiedAsWritten) {
  struct Case {
    const char* what;
    void (*set)(ListFileDouble&);
    ListWritten result;
    bool identified;
    const char* bytes;
  };
  // A list that was made but not fully written or closed still has an identity, so it can be taken
  // away. Where the name was taken or the file could not be identified there is none, and nothing
  // may be erased on its account.
  const std::vector<Case> cases = {
      {"written", [](ListFileDouble&) {}, ListWritten::kWritten, true, "A.TXT\r\nB.TXT\r\n"},
      {"a name taken", [](ListFileDouble& f) { f.made = ArchiverListFile::Made::kNameTaken; }, ListWritten::kNameTaken,
       false, ""},
      {"not made", [](ListFileDouble& f) { f.made = ArchiverListFile::Made::kNotMade; }, ListWritten::kNotMade, false,
       ""},
      {"a write fails", [](ListFileDouble& f) { f.writes = false; }, ListWritten::kNotWritten, true, ""},
      {"the close fails", [](ListFileDouble& f) { f.closes = false; }, ListWritten::kNotWritten, true,
       "A.TXT\r\nB.TXT\r\n"},
      {"the open file has no identity", [](ListFileDouble& f) { f.openKnown = false; }, ListWritten::kNotIdentified,
       false, "A.TXT\r\nB.TXT\r\n"},
      {"another file at the name", [](ListFileDouble& f) { f.nameLeadsToIt = false; }, ListWritten::kNotIdentified,
       false, "A.TXT\r\nB.TXT\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ListFileDouble file;
    c.set(file);
    std::optional<FileIdentity> identity;
    EXPECT_EQ(WriteArchiverList(file, {"A.TXT\r\n", "B.TXT\r\n"}, identity), c.result);
    EXPECT_EQ(file.written, c.bytes);
    ASSERT_EQ(identity.has_value(), c.identified);
    if (identity) {
      EXPECT_EQ(identity->inode, 5u);
      // The inode proves it is the file that was written, and 2 in place of the open file's 1
      // proves the time was taken anew after the close.
      EXPECT_EQ(identity->modifiedSeconds, 2) << "as it stands after the close";
    }
    // Afterwards it goes only while it is the one written.
    EXPECT_EQ(EraseArchiverList(file, identity), c.identified);
    EXPECT_EQ(file.erased, c.identified);
  }
}

// ---- the archive deleted whole: the one action of both modes

// Each outcome of the mode's erase, a link at the archive's name and the
// test line: the line written, what the action gives, and whether the
// mode's erase was called (with --trash as asked).
TEST(DeleteArchiveWhole, WritesTheLineOfEachOutcomeAndErasesOnlyThroughTheModesCall) {
  // The test line stands for a trial run: when it is not empty it is written in full, the erase is
  // not called, and the archive still counts as gone. A link at the archive's name goes before
  // both, so it refuses under -t as well and no erase is tried.
  struct Case {
    const char* what;
    bool toTrash;
    WholeErase erase;
    bool throughLink;
    std::string_view testLine;
    bool gone;
    bool eraseCalled;
    std::string line;
  };
  // Each line begins "All files in ZIP file match -- ".
  const Case cases[] = {
      {"erased", false, WholeErase::kDone, false, "", true, true, "ZIP file is deleted"},
      {"in the trash", true, WholeErase::kDone, false, "", true, true, "ZIP file moved to trash"},
      {"no trash", true, WholeErase::kNoTrash, false, "", false, true, "no trash can take the ZIP file, NOT deleted"},
      {"changed", false, WholeErase::kChanged, false, "", false, true, "ZIP file has changed, NOT deleted"},
      {"changed, --trash", true, WholeErase::kChanged, false, "", false, true, "ZIP file has changed, NOT deleted"},
      {"refused", false, WholeErase::kFailed, false, "", false, true, "ZIP file cannot be deleted, NOT deleted"},
      {"a link at its name", false, WholeErase::kDone, true, "", false, false,
       "ZIP file is a symbolic link, NOT deleted"},
      {"under -t", false, WholeErase::kDone, false, "All files in ZIP file match -- would", true, false, "would"},
      {"under -t, a link", false, WholeErase::kDone, true, "All files in ZIP file match -- would", true, false,
       "ZIP file is a symbolic link, NOT deleted"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRun run;
    int calls = 0;
    bool trashAsked = false;
    WholeArchiveCall call;
    call.toTrash = c.toTrash;
    call.testLine = c.testLine;
    call.eraseIfUnchanged = [&](bool trash) {
      ++calls;
      trashAsked = trash;
      // The report so far stands on standard output before the erase.
      EXPECT_EQ(run.host.console.flushed, run.host.console.output);
      return c.erase;
    };
    call.reachedThroughLink = [&] { return c.throughLink; };
    // Starts as the opposite of what is expected, so the check fails if the call ends without
    // giving a result.
    bool gone = !c.gone;
    EXPECT_EQ(run.Catch([&] { gone = DeleteArchiveWhole(run.state->report, call); }), -1);
    EXPECT_EQ(gone, c.gone);
    EXPECT_EQ(calls, c.eraseCalled ? 1 : 0);
    // The request for the trash must reach the mode's erase unchanged; where no erase is made, the
    // flag keeps its false.
    EXPECT_EQ(trashAsked, c.eraseCalled && c.toTrash);
    EXPECT_EQ(run.Output(), "\r\nAll files in ZIP file match -- " + c.line + "\r\n");
  }
}

}  // namespace
}  // namespace korvan
