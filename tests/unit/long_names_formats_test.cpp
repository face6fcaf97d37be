// Long-name mode over an archive that is not ZIP, on the fake host: the
// comparison of --content holds only for the very file compared, so that a
// file put in its place afterwards, of the same size and time, stays.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/libarchive_source.h"
#include "cleanup/content_match.h"
#include "cleanup/long_name_mode.h"
#include "cleanup/long_names.h"
#include "host_files_stub.h"
#include "host_status_matchers.h"
#include "platform/fake/fake_host_tree.h"
#include "platform/fake/fake_platform.h"
#include "platform/host_files.h"
#include "tar_fixtures.h"

namespace korvan {
namespace {

#if KORVAN_HAVE_LIBARCHIVE

constexpr std::int64_t kTime = 1654605296;

struct TarMember {
  std::string name;
  std::string data;
  char type = '0';   // '0' a regular file, '1' a hard link
  std::string link;  // a hard link's target
};

// A ustar archive, all of one time.
std::string TarOf(const std::vector<TarMember>& members) {
  std::string out;
  for (const TarMember& m : members) out += testing::UstarMember(m.name, m.data, kTime, m.type, m.link);
  return out + testing::TarEnd();
}

// A ustar archive of regular files, all of one time.
std::string Tar(const std::map<std::string, std::string>& files) {
  std::vector<TarMember> members;
  for (const auto& [name, data] : files) members.push_back({name, data, '0', ""});
  return TarOf(members);
}

// The host files of the fake tree, by path, for the archive itself.
class TreeFiles final : public testing::OpenedCopies {
 public:
  explicit TreeFiles(FakeHostTree& tree) : tree_(tree) {}

  HostStatus Status(const std::string& path, HostFileInfo& info) override {
    const FakeHostTree::Node* node = tree_.Find(path);
    if (node == nullptr || node->type != FakeHostTree::Type::kFile) return dos_error::kAccessDenied;
    info = HostFileInfo{};
    info.identity = tree_.InfoOf(*node).identity;
    info.regular = true;
    info.writable = true;
    return {};
  }
  HostStatus LinkStatus(const std::string& path, HostFileInfo& info) override { return Status(path, info); }

 private:
  std::string BytesOf(const std::string& path, const HostFileInfo&) override { return tree_.Find(path)->data; }

  FakeHostTree& tree_;
};

struct TarRun {
  FakeHost host;
  FakeHostTree tree;
  TreeFiles files{tree};

  TarRun() {
    host.platform.tree = &tree;
    host.platform.hostFiles = &files;
    tree.AddDirectory("work");
  }
  bool Clean(bool content, bool test = false) {
    RunSettings settings;
    settings.longNames = true;
    settings.crc = content;
    settings.test = test;
    settings.templates = {"work/a.tar"};
    Report report(host.platform);
    const bool done = RunLongNameMode(host.platform, report, settings);
    report.Flush();
    return done;
  }
};

TEST(LongNamesOtherFormats, ContentHoldsOnlyForTheFileCompared) {
  for (const bool replaced : {false, true}) {
    TarRun run;
    run.tree.AddFile("work/a.tar", Tar({{"same.txt", "same bytes"}, {"swapped.txt", "the data"}}));
    run.tree.AddFile("work/same.txt", "same bytes", kTime + 7);
    run.tree.AddFile("work/swapped.txt", "the data", kTime + 7);
    // Between the comparison of the bytes (which opens the file, and looks
    // at it no other way) and the ladder's own look, another file of the
    // same size and time is put in the place of the one compared.
    int lookups = 0;
    run.tree.fault = [&](std::string_view op, std::string_view path) {
      if (op == "lookup" && path == "swapped.txt" && ++lookups == 1 && replaced) {
        run.tree.ReplaceByRename("work/swapped.txt", "THE DATA");
      }
      return dos_error::kNone;
    };
    const bool done = run.Clean(true);
    const std::string& out = run.host.console.output;
    EXPECT_NE(out.find("same.txt     -- File deleted"), std::string::npos) << out;
    EXPECT_FALSE(run.tree.Exists("work/same.txt"));
    if (replaced) {
      EXPECT_FALSE(done);
      EXPECT_NE(out.find("swapped.txt  -- File changed -- file NOT deleted"), std::string::npos) << out;
      ASSERT_TRUE(run.tree.Exists("work/swapped.txt"));
      EXPECT_EQ(run.tree.Find("work/swapped.txt")->data, "THE DATA");
    } else {
      EXPECT_TRUE(done) << out;
      EXPECT_FALSE(run.tree.Exists("work/swapped.txt")) << out;
    }
  }
}

TEST(LongNamesOtherFormats, ByTimeAFileMatchesToTheWholeSecond) {
  TarRun run;
  run.tree.AddFile("work/a.tar", Tar({{"a.txt", "aaa"}, {"b.txt", "bbb"}, {"c.txt", "ccc"}}));
  run.tree.AddFile("work/a.txt", "aaa", kTime, 999999999);  // a fraction is not demanded
  run.tree.AddFile("work/b.txt", "bbb", kTime + 1);
  run.tree.AddFile("work/c.txt", "cccc", kTime);
  EXPECT_TRUE(run.Clean(false));
  const std::string& out = run.host.console.output;
  EXPECT_NE(out.find("a.txt        -- File deleted"), std::string::npos) << out;
  EXPECT_NE(out.find("b.txt        -- File time differs -- file NOT deleted"), std::string::npos) << out;
  EXPECT_NE(out.find("c.txt        -- File size differs -- file NOT deleted"), std::string::npos) << out;
  EXPECT_FALSE(run.tree.Exists("work/a.txt"));
  EXPECT_TRUE(run.tree.Exists("work/b.txt"));
  EXPECT_TRUE(run.tree.Exists("work/c.txt"));
}

// One file on disk (device and inode) is the copy of one entry, or of the
// entries of one set of hard links in the archive: a second name of a file
// deleted for an entry stays for another entry, also where it matches. The
// test run says what the real one does.
TEST(LongNamesOtherFormats, OneFileStandsForOneEntryOrOneSetOfHardLinks) {
  struct Case {
    const char* what;
    bool hardLinkEntry;  // the archive's second entry is a hard link to the first
    bool test;
    bool secondGoes;
    const char* secondLine;
  };
  const Case cases[] = {
      {"two entries", false, false, false, "b.txt        -- file NOT deleted"},
      {"a hard link entry", true, false, true, "b.txt        -- File deleted"},
      {"two entries, -t", false, true, false, "b.txt        -- file NOT deleted"},
      {"a hard link entry, -t", true, true, false, "b.txt        -- File found, but NOT deleted from directory"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    TarRun run;
    run.tree.AddFile("work/a.tar", TarOf({{"a.txt", "same", '0', ""},
                                          t.hardLinkEntry ? TarMember{"b.txt", "", '1', "a.txt"}
                                                          : TarMember{"b.txt", "same", '0', ""}}));
    run.tree.AddFile("work/a.txt", "same", kTime);
    // b.txt: a second name of a.txt's file.
    run.tree.AddFile("work/b.txt", "");
    run.tree.nodes()["/work/b.txt"] = *run.tree.Find("work/a.txt");
    const bool done = run.Clean(false, t.test);
    const std::string& out = run.host.console.output;
    EXPECT_TRUE(done) << out;
    EXPECT_NE(out.find(t.secondLine), std::string::npos) << out;
    EXPECT_NE(run.tree.Exists("work/a.txt"), !t.test) << out;
    EXPECT_NE(run.tree.Exists("work/b.txt"), t.secondGoes) << out;
  }
}

// A file is the entry's copy by content only when it holds the entry's bytes
// and ends where they do; the end is seen by the read of the last block
// (which asks for a byte more), so a file of one block costs one read. The
// file is the one opened at the entry's path, and its identity the open
// file's: no link, nothing but a regular file, and no file read but that one.
TEST(ContentComparer, AFileMatchesOnlyWhenItEndsWithTheEntrysLastByte) {
  using Change = std::function<void(FakeHostTree&)>;
  struct Case {
    const char* what;
    Change setup;      // what stands at the entry's path (work/f.txt; e.txt of an empty entry)
    Change afterOpen;  // what changes once the file is open
    ContentMatch expected;
    int reads;
    bool stillThere = true;  // the file compared is the one at the path afterwards
    const char* path = "f.txt";
  };
  auto file = [](const std::string& data) {
    return [data](FakeHostTree& tree) { tree.AddFile("work/f.txt", data, kTime); };
  };
  auto rewrite = [](const std::string& data) {
    return [data](FakeHostTree& tree) { tree.Rewrite("work/f.txt", data); };
  };
  const std::vector<Case> cases = {
      {"the same bytes", file("the data"), nullptr, ContentMatch::kEqual, 1},
      {"a byte differs", file("the date"), nullptr, ContentMatch::kDiffers, 1},
      {"longer", file("the data!"), nullptr, ContentMatch::kDiffers, 0},
      {"shorter", file("the dat"), nullptr, ContentMatch::kDiffers, 0},
      {"empty, as the entry", [](FakeHostTree& tree) { tree.AddFile("work/e.txt", "", kTime); }, nullptr,
       ContentMatch::kEqual, 1, true, "e.txt"},
      {"goes on past its size while read", file("the data"), rewrite("the data, and more"), ContentMatch::kUnreadable,
       2},
      {"ends short of its size while read", file("the data"), rewrite("the da"), ContentMatch::kUnreadable, 1},
      // The bytes read are the opened file's; the ladder's look then finds
      // another file there, which is no copy.
      {"replaced by another file once open", file("the data"),
       [](FakeHostTree& tree) { tree.ReplaceByRename("work/f.txt", "THE DATA"); }, ContentMatch::kEqual, 1, false},
      {"a link to a file of the same bytes",
       [](FakeHostTree& tree) {
         tree.AddFile("work/g.txt", "the data", kTime);
         tree.AddLink("work/f.txt", "g.txt");
       },
       nullptr, ContentMatch::kNotCompared, 0},
      {"a link to a directory on the way",
       [](FakeHostTree& tree) {
         tree.AddFile("real/f.txt", "the data", kTime);
         tree.AddLink("work/d", "../real");
       },
       nullptr, ContentMatch::kNotCompared, 0, true, "d/f.txt"},
      {"a directory", [](FakeHostTree& tree) { tree.AddDirectory("work/f.txt"); }, nullptr, ContentMatch::kNotCompared,
       0},
      {"a FIFO or device", [](FakeHostTree& tree) { tree.AddOther("work/f.txt"); }, nullptr, ContentMatch::kNotCompared,
       0},
      {"nothing", [](FakeHostTree&) {}, nullptr, ContentMatch::kNotCompared, 0},
      {"a file that cannot be opened",
       [](FakeHostTree& tree) {
         tree.AddFile("work/f.txt", "the data", kTime);
         tree.fault = [](std::string_view op, std::string_view) {
           return op == "openfile" ? HostStatus(dos_error::kAccessDenied) : HostStatus(dos_error::kNone);
         };
       },
       nullptr, ContentMatch::kUnreadable, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHostTree tree;
    tree.AddDirectory("work");
    c.setup(tree);
    if (c.afterOpen) tree.afterOpen = [&] { c.afterOpen(tree); };
    const std::string entryData = std::string(c.path) == "e.txt" ? "" : "the data";
    std::unique_ptr<BaseDirectory> base;
    ASSERT_TRUE(tree.OpenBase("work", base).ok());
    EntryContents results;
    {
      ContentComparer comparer(*base, results);
      ListedEntry entry;
      entry.size = entryData.size();
      if (comparer.Begin(0, entry, c.path)) {
        if (!entryData.empty()) comparer.Data(entryData.data(), entryData.size());
        comparer.End(0, true);
      }
    }
    ASSERT_EQ(results.match.size(), 1u);
    EXPECT_EQ(results.match[0], c.expected);
    EXPECT_EQ(tree.reads, c.reads);
    if (c.expected == ContentMatch::kEqual) {
      NodeInfo now;
      ASSERT_TRUE(base->Lookup(c.path, now).ok());
      EXPECT_EQ(results.file[0] == now.identity, c.stillThere);
    }
  }
}

#endif

}  // namespace
}  // namespace korvan
