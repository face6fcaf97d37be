#include "cleanup/archive_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_helpers.h"

namespace korvan {
namespace {

// A mode whose archives are given, each turn writing the archive's name on
// its line; every call to the mode and to the writer is logged in order.
class LoggedMode final : public ArchiveMode {
 public:
  LoggedMode(FakeHost& host, Report& report, std::vector<std::string>& log, std::vector<std::string> archives,
             std::vector<bool> inFull)
      : host_(host), report_(report), log_(log), archives_(std::move(archives)), inFull_(std::move(inFull)) {}
  void FindArchives() override {
    log_.push_back("find, screen cleared " + std::to_string(host_.console.clearCount) + " times");
  }
  bool TakeNext(ArchiveTaken& taken) override {
    if (next_ == archives_.size()) return false;
    taken.path = "dir/" + archives_[next_];
    taken.shown = archives_[next_];
    log_.push_back("take " + taken.shown);
    return true;
  }
  ArchiveEnd Turn(Outcomes&) override {
    log_.push_back("turn " + archives_[next_]);
    report_.Write(archives_[next_]);
    ArchiveEnd end;
    end.processedInFull = inFull_[next_];
    return end;
  }
  void LetGo() override { log_.push_back("let go " + archives_[next_++]); }

 private:
  FakeHost& host_;
  Report& report_;
  std::vector<std::string>& log_;
  std::vector<std::string> archives_;
  std::vector<bool> inFull_;
  std::size_t next_ = 0;
};

class LoggedWriter final : public ReportWriter {
 public:
  explicit LoggedWriter(std::vector<std::string>& log) : log_(log) {}
  void BeginArchive(std::string_view path) override { log_.push_back("begin " + std::string(path)); }
  void Entry(const EntryOutcome&) override {}
  void EndArchive(const ArchiveEnd& end) override {
    log_.push_back(std::string("end ") + (end.processedInFull ? "in full" : "not in full"));
  }
  void EndRun(const Tally&, int) override {}
  bool WritesText() const override { return true; }

 private:
  std::vector<std::string>& log_;
};

// The one loop of both modes: the archives found before the screen is
// cleared, then each in turn between two line ends, its begin and end told
// around the mode's turn, and let go after its end; the run is in full only
// when every archive was, and an archive not in full stops no later one.
TEST(RunArchives, EachArchiveInTurnAndTheRunInFullOnlyWhenEveryOneIs) {
  struct Case {
    const char* what;
    std::vector<bool> inFull;
    bool result;
  };
  const std::vector<Case> cases = {
      {"every archive in full", {true, true}, true},
      {"the first not in full", {false, true}, false},
      {"the last not in full", {true, false}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHost host;
    Report report(host.platform);
    std::vector<std::string> log;
    LoggedWriter writer(log);
    Outcomes outcomes(writer);
    LoggedMode mode(host, report, log, {"a.zip", "b.zip"}, c.inFull);
    EXPECT_EQ(RunArchives(host.platform, report, mode, outcomes), c.result);
    report.Flush();
    const std::vector<std::string> expected = {
        "find, screen cleared 0 times",
        "take a.zip",
        "begin dir/a.zip",
        "turn a.zip",
        std::string("end ") + (c.inFull[0] ? "in full" : "not in full"),
        "let go a.zip",
        "take b.zip",
        "begin dir/b.zip",
        "turn b.zip",
        std::string("end ") + (c.inFull[1] ? "in full" : "not in full"),
        "let go b.zip",
    };
    EXPECT_EQ(log, expected);
    EXPECT_EQ(host.console.clearCount, 1);
    EXPECT_EQ(host.console.output, "\r\na.zip\r\n\r\nb.zip\r\n");
    EXPECT_EQ(outcomes.Counts().archivesInFull, 2u) << "read in full, whatever else";
  }
}

// Under -d: a cleanup that fails makes the archive not processed in full,
// with why in the words of its last line; one that succeeds tells whether
// entries left the archive.
TEST(CleanAndTell, WhyAnArchiveWasNotCleanedInTheReportsWords) {
  struct Case {
    const char* what;
    bool cleaned;
    std::uint64_t marked;
    bool inFull, endCleaned;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"cleaned", true, 2, true, true, ""},
      {"nothing marked", true, 0, true, false, ""},
      {"not cleaned", false, 2, false, false, "ZIPing  -- ZIP file has changed, not cleaned"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHost host;
    Report report(host.platform);
    ArchiveEnd end;
    CleanAndTell(report, end, "A.ZIP", c.marked, [&] {
      report.LineEnd();
      report.Write("A.ZIP        -- ZIPing  -- ZIP file has changed, not cleaned");
      report.LineEnd();
      return c.cleaned;
    });
    EXPECT_EQ(end.processedInFull, c.inFull);
    EXPECT_EQ(end.cleaned, c.endCleaned);
    EXPECT_EQ(end.why, c.why);
  }
}

}  // namespace
}  // namespace korvan
