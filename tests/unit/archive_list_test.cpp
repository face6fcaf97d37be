/*
 * Checks the list that BuildArchiveList makes of a directory search: its order, which results it
 * passes over, what it asks the search for, and how the run ends when nothing matches or the heap
 * is full. The tests over a ListHost script the search results, call Build, then inspect the
 * linked list, the recorded searches or the console output. One test goes through the fake file
 * system instead, so that pattern matching takes part as well.
 */
#include "archive/archive_list.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "test_helpers.h"

namespace korvan {
namespace {

using testing::FakeRun;

// A directory search that delivers its results in a given order (the fake
// file system delivers them sorted, which would hide the list's own order).
class ScriptedSearch final : public testing::NoFiles {
 public:
  std::vector<SearchResult> results;
  DosError firstError = dos_error::kFileNotFound;  // when results is empty
  std::vector<std::string> searches;
  std::vector<std::uint8_t> masks;

  // Starts the script over and records the request. FindNext records nothing, so the size of
  // searches counts the FindFirst calls alone.
  HostStatus FindFirst(std::string_view path, std::uint8_t mask, SearchResult& r) override {
    searches.emplace_back(path);
    masks.push_back(mask);
    next_ = 0;
    if (results.empty()) return firstError;
    return FindNext(r);
  }
  HostStatus FindNext(SearchResult& r) override {
    if (next_ >= results.size()) return dos_error::kNoMoreFiles;
    r = results[next_++];
    return dos_error::kNone;
  }

 private:
  // Index of the result that FindNext hands out next; equal to results.size() once the script is
  // spent.
  std::size_t next_ = 0;
};

SearchResult Result(std::string_view name, std::uint8_t attribute = attribute::kArchive) {
  SearchResult r;
  r.name = name;
  r.attribute = attribute;
  return r;
}

// The scripted search, made before the run over it.
struct ScriptedFiles {
  // Held in a base class rather than in ListHost itself, because bases are built in the order they
  // are listed and before members: files must exist before RunOver receives it.
  ScriptedSearch files;
};

// A host whose directory search is scripted and whose heap has a chosen size.
struct ListHost : ScriptedFiles, testing::RunOver {
  explicit ListHost(std::size_t heapBytes = kRunHeapBytes) : RunOver(files, heapBytes) {}

  // Builds the list; gives the exit code when the run ended, or -1.
  int Build(std::string_view archiveTemplate = "*.ZIP") {
    return testing::CatchExit(state->platform, [&] {
      BuildArchiveList(state->platform, state->report, archiveTemplate, state->archiveListHead);
    });
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const ArchiveNameNode* n = state->archiveListHead; n != nullptr; n = n->next) out.push_back(n->name.Str());
    return out;
  }
};

// The first differing byte decides: ARC10 precedes ARC2 because '1' (49) is below '2' (50), and
// A.ZIP precedes A_.ZIP because '.' (46) is below '_' (95). The first two cases hold the same
// names in different found orders and expect one result.
TEST(BuildArchiveList, SortsByUnsignedBytesShorterFirst) {
  struct Case {
    std::vector<std::string> found;
    std::vector<std::string> listed;
  } cases[] = {
      {{"ARC2.ZIP", "ARC10.ZIP", "ARC1.ZIP"}, {"ARC1.ZIP", "ARC10.ZIP", "ARC2.ZIP"}},
      {{"ARC1.ZIP", "ARC2.ZIP", "ARC10.ZIP"}, {"ARC1.ZIP", "ARC10.ZIP", "ARC2.ZIP"}},
      {{"A_.ZIP", "A.ZIP"}, {"A.ZIP", "A_.ZIP"}},
      {{"ABC", "AB", "A"}, {"A", "AB", "ABC"}},
      // Bytes are unsigned and no case is folded: 'Z' (90) < 'a' (97) < 0x80.
      {{"\x80.ZIP", "a.ZIP", "Z.ZIP"}, {"Z.ZIP", "a.ZIP", "\x80.ZIP"}},
      {{"ONLY.ZIP"}, {"ONLY.ZIP"}},
  };
  for (const Case& c : cases) {
    ListHost host;
    for (const std::string& name : c.found) host.files.results.push_back(Result(name));
    EXPECT_EQ(host.Build(), -1);
    EXPECT_EQ(host.Names(), c.listed) << c.found.front();
  }
}

TEST(BuildArchiveList, EqualNamesGoBehindEveryNodeOfThatName) {
  ListHost host;
  for (const char* name : {"B.ZIP", "A.ZIP", "B.ZIP", "C.ZIP", "A.ZIP", "B.ZIP"})
    host.files.results.push_back(Result(name));
  host.Build();
  ASSERT_EQ(host.Names(), (std::vector<std::string>{"A.ZIP", "A.ZIP", "B.ZIP", "B.ZIP", "B.ZIP", "C.ZIP"}));
  // Nodes come from the heap bottom up, so among equal names the one found
  // first stands at the lower address and must come first.
  for (const ArchiveNameNode* n = host.state->archiveListHead; n->next != nullptr; n = n->next) {
    if (n->name == n->next->name.View()) {
      EXPECT_LT(n, n->next) << n->name.Str();
    }
  }
}

// A result is passed over only when its attribute is exactly kDirectory. One more bit, such as
// read-only, keeps it in the list, as do a volume label and attribute 0.
TEST(BuildArchiveList, PassesOverPlainDirectoriesOnly) {
  ListHost host;
  host.files.results = {
      Result("PLAIN.ZIP", attribute::kDirectory),
      Result("RO.ZIP", attribute::kDirectory | attribute::kReadOnly),
      Result("HIDDEN.ZIP", attribute::kDirectory | attribute::kHidden),
      Result("SYSTEM.ZIP", attribute::kDirectory | attribute::kSystem),
      Result("ARCH.ZIP", attribute::kDirectory | attribute::kArchive),
      Result("LABEL.ZIP", attribute::kVolumeLabel),
      Result("FILE.ZIP", 0),
  };
  EXPECT_EQ(host.Build(), -1);
  EXPECT_EQ(host.Names(),
            (std::vector<std::string>{"ARCH.ZIP", "FILE.ZIP", "HIDDEN.ZIP", "LABEL.ZIP", "RO.ZIP", "SYSTEM.ZIP"}));
}

TEST(BuildArchiveList, OnlyPlainDirectoriesLeaveTheListEmptyWithoutAMessage) {
  ListHost host;
  // The search does find something here, so this is not the fatal no-match case: the run goes on
  // with a null head.
  host.files.results = {Result("A.ZIP", attribute::kDirectory), Result("B.ZIP", attribute::kDirectory)};
  EXPECT_EQ(host.Build(), -1);
  EXPECT_EQ(host.state->archiveListHead, nullptr);
  EXPECT_EQ(host.console.output, "");
}

TEST(BuildArchiveList, SearchesTheTemplateCutTo65WithMask63) {
  ListHost host;
  host.files.results = {Result("A.ZIP")};
  // 70 + 6 = 76 characters, so the cut to 65 leaves only D's and drops the pattern. The scripted
  // search ignores the path and still delivers A.ZIP.
  std::string longTemplate = std::string(70, 'D') + "\\*.ZIP";
  host.Build(longTemplate);
  ASSERT_EQ(host.files.searches.size(), 1u);
  EXPECT_EQ(host.files.searches[0], longTemplate.substr(0, 65));
  // 63 is the sum of the six DOS attribute bits, 1 + 2 + 4 + 8 + 16 + 32, so hidden, system and
  // directory entries are asked for too.
  EXPECT_EQ(host.files.masks[0], 63);
}

TEST(BuildArchiveList, NothingMatchingIsFatal) {
  for (DosError failure :
       {dos_error::kFileNotFound, dos_error::kPathNotFound, dos_error::kNoMoreFiles, dos_error::kInvalidDrive}) {
    ListHost host;
    host.files.firstError = failure;
    ArchiveNameNode stale;
    // A head left from before: it has to be reset even when the build fails, or it would go on
    // pointing at this local node.
    host.state->archiveListHead = &stale;
    EXPECT_EQ(host.Build("NONE*.ZIP"), 1);
    EXPECT_EQ(host.console.flushed, "\a\r\nNo file found matching file specification\r\n\r\n");
    EXPECT_EQ(host.state->archiveListHead, nullptr);
  }
}

// OTHER.TXT fails the pattern, DIR.ZIP matches it but is a plain directory, and RODIR.ZIP stays
// for its read-only bit. The listed names come without the directory part of the template.
TEST(BuildArchiveList, ThroughTheFakeFileSystem) {
  FakeRun run;
  run.host.files.AddFile(".\\ARC2.ZIP", "");
  run.host.files.AddFile(".\\ARC10.ZIP", "");
  run.host.files.AddDirectory(".\\DIR.ZIP");
  run.host.files.AddDirectory(".\\RODIR.ZIP", attribute::kDirectory | attribute::kReadOnly);
  run.host.files.AddFile(".\\OTHER.TXT", "");
  EXPECT_EQ(run.Catch([&] {
    BuildArchiveList(run.state->platform, run.state->report, ".\\*.ZIP", run.state->archiveListHead);
  }),
            -1);
  std::vector<std::string> names;
  for (const ArchiveNameNode* n = run.state->archiveListHead; n; n = n->next) names.push_back(n->name.Str());
  EXPECT_EQ(names, (std::vector<std::string>{"ARC10.ZIP", "ARC2.ZIP", "RODIR.ZIP"}));
}

TEST(BuildArchiveList, AnExhaustedHeapStopsWithRuntimeError203) {
  // Room for three nodes and some alignment slack, against ten results, so the heap gives out
  // while the list is being built.
  ListHost host(3 * sizeof(ArchiveNameNode) + alignof(std::max_align_t));
  for (int i = 0; i < 10; ++i) host.files.results.push_back(Result("A" + std::to_string(i) + ".ZIP"));
  EXPECT_EQ(host.Build(), 203);
  // Only the shape of the place is matched, four upper-case hex digits on each side of the colon,
  // so the test does not depend on where the error arose.
  EXPECT_TRUE(std::regex_match(host.console.flushed, std::regex("Runtime error 203 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
      << host.console.flushed;
}

}  // namespace
}  // namespace korvan
