// Fuzzes long-name mode's decisions over an archive that is not ZIP: the
// input is a few bytes of choices and then the archive, or records of a tar
// archive that the target builds (hostile names, links and repeated paths
// in an archive read in full). The choices give the
// options (-t, -f, --content, -d), what stands on disk for each listed entry
// (nothing, a file that matches, one of another size, time or content, a
// symbolic link, one to a matching copy outside, a directory, a FIFO, a
// second name of an earlier file, or the entry's file reached through a
// link to a directory outside), a file of
// the user's, and a moment at which a file is put in the place of another.
// The whole run goes over the fake host, and after it every rule of safety
// is checked:
// - an archive not read in full, one under -t, and one under -d remove
//   nothing;
// - nothing outside the archive's directory changes, and the archive stays;
//   every path handed to the host is a plain relative one beneath it, and
//   nothing is removed through a link;
// - a file removed was the one compared: it is an entry's file, a regular
//   file of its size and whole-second time, or under --content its bytes
//   (any of it under -f, but never for an entry that cannot be read); a
//   link removed was a link entry's, of its target; a directory removed is
//   one the archive names; one file (device and inode) removed under two
//   names stands for entries of one set of hard links;
// - the user's file stays, and devices and FIFOs never go;
// - the run ends normally (the fake's exit is how a run may end).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "archive/libarchive_source.h"
#include "archive/memory_bytes.h"
#include "archive/zip_layout.h"
#include "cleanup/long_name_mode.h"
#include "cleanup/long_names.h"
#include "driver/run_end.h"
#include "fuzz_support.h"
#include "platform/fake/fake_host_tree.h"
#include "platform/fake/fake_platform.h"
#include "platform/host_files.h"
#include "tests/unit/host_files_stub.h"
#include "tests/unit/tar_fixtures.h"
#include "text/unicode_names.h"

namespace {

using namespace korvan;
using fuzz::PlainPath;
using fuzz::Require;
using Node = FakeHostTree::Node;
using Type = FakeHostTree::Type;

constexpr std::string_view kWork = "/work";
constexpr std::string_view kArchivePath = "work/a.tar";
constexpr std::string_view kUserName = "korvan-user-file";
constexpr std::size_t kMostEntries = 64;
constexpr std::size_t kLongestCapture = 256 * 1024;
constexpr std::int64_t kNoTime = 1000000000;

bool Inside(std::string_view key) { return key.starts_with("/work/"); }

// Each entry's bytes as the listing streams them, as far as they are kept.
struct Capture final : EntryDataSink {
  std::vector<std::string> data;
  std::vector<bool> whole;
  std::size_t at = 0;
  bool Begin(std::size_t index, const ListedEntry&, std::string_view) override {
    if (data.size() <= index) {
      data.resize(index + 1);
      whole.resize(index + 1, false);
    }
    at = index;
    data[at].clear();
    whole[at] = true;
    return true;
  }
  bool Data(const void* bytes, std::size_t count) override {
    if (data[at].size() + count > kLongestCapture) {
      whole[at] = false;
      return true;
    }
    data[at].append(static_cast<const char*>(bytes), count);
    return true;
  }
  void End(std::size_t, bool) override {}
};

struct Removal {
  enum class What { kFile, kLink, kDirectory } what;
  std::string path;  // beneath the archive's directory
  FileIdentity identity;
  std::string target;
};

// The archive's directory as the run sees it: every path checked, every
// removal that the host carried out recorded.
class CheckedBase final : public BaseDirectory {
 public:
  CheckedBase(std::unique_ptr<BaseDirectory> inner, std::vector<Removal>& removals)
      : inner_(std::move(inner)), removals_(removals) {}
  HostStatus Lookup(std::string_view p, NodeInfo& info) override { return inner_->Lookup(Checked(p), info); }
  HostStatus EraseIfUnchanged(std::string_view p, const FileIdentity& expected) override {
    const HostStatus s = inner_->EraseIfUnchanged(Checked(p), expected);
    if (s.ok()) removals_.push_back({Removal::What::kFile, std::string(p), expected, {}});
    return s;
  }
  HostStatus TrashIfUnchanged(std::string_view p, const FileIdentity& expected) override {
    const HostStatus s = inner_->TrashIfUnchanged(Checked(p), expected);
    if (s.ok()) removals_.push_back({Removal::What::kFile, std::string(p), expected, {}});
    return s;
  }
  HostStatus ReadFile(std::string_view p, const FileIdentity& expected, const BlockSink& sink) override {
    return inner_->ReadFile(Checked(p), expected, sink);
  }
  HostStatus OpenFile(std::string_view p, std::unique_ptr<OpenedFile>& file, FileIdentity& identity) override {
    return inner_->OpenFile(Checked(p), file, identity);
  }
  HostStatus RemoveDirectory(std::string_view p) override {
    const HostStatus s = inner_->RemoveDirectory(Checked(p));
    if (s.ok()) removals_.push_back({Removal::What::kDirectory, std::string(p), {}, {}});
    return s;
  }
  HostStatus ReadLink(std::string_view p, FileIdentity& identity, std::string& target) override {
    return inner_->ReadLink(Checked(p), identity, target);
  }
  HostStatus EraseLinkIfUnchanged(std::string_view p, const FileIdentity& expected, std::string_view target) override {
    const HostStatus s = inner_->EraseLinkIfUnchanged(Checked(p), expected, target);
    if (s.ok()) {
      removals_.push_back({Removal::What::kLink, std::string(p), expected, std::string(target)});
    }
    return s;
  }

 private:
  static std::string_view Checked(std::string_view p) {
    Require(PlainPath(p), "a path beneath the archive's directory is plain and relative");
    return p;
  }
  std::unique_ptr<BaseDirectory> inner_;
  std::vector<Removal>& removals_;
};

// A host path the run hands on: the archive's directory or beneath it.
void CheckHostPath(std::string_view path) {
  Require(path == "work/" || path == "work" || (path.starts_with("work/") && PlainPath(path)),
          "a host path lies in the archive's directory");
}

class CheckedTree final : public HostTree {
 public:
  CheckedTree(FakeHostTree& tree, std::vector<Removal>& removals) : tree_(tree), removals_(removals) {}
  HostStatus ListDirectory(std::string_view d, std::vector<std::string>& names) override {
    CheckHostPath(d);
    return tree_.ListDirectory(d, names);
  }
  HostStatus Stat(std::string_view p, NodeInfo& info) override {
    CheckHostPath(p);
    return tree_.Stat(p, info);
  }
  HostStatus OpenBase(std::string_view d, std::unique_ptr<BaseDirectory>& base) override {
    Require(d == "work/", "the base is the archive's directory");
    std::unique_ptr<BaseDirectory> inner;
    const HostStatus s = tree_.OpenBase(d, inner);
    if (s.ok()) base = std::make_unique<CheckedBase>(std::move(inner), removals_);
    return s;
  }
  bool HostTimeOfDosTime(std::uint16_t date, std::uint16_t time, std::int64_t& seconds) override {
    return tree_.HostTimeOfDosTime(date, time, seconds);
  }

 private:
  FakeHostTree& tree_;
  std::vector<Removal>& removals_;
};

// The host's files over the fake tree, read as they are when opened (links
// followed, as a host path is); an archive that is not ZIP is never written.
class TreeFiles final : public testing::OpenedCopies {
 public:
  explicit TreeFiles(FakeHostTree& tree) : tree_(tree) {}

  HostStatus Status(const std::string& path, HostFileInfo& info) override {
    CheckHostPath(path);
    NodeInfo node;
    if (!tree_.Stat(path, node).ok() || node.kind != NodeKind::kRegular) return dos_error::kAccessDenied;
    info = HostFileInfo{};
    info.identity = node.identity;
    info.regular = true;
    info.writable = true;
    return {};
  }
  HostStatus LinkStatus(const std::string& path, HostFileInfo& info) override {
    CheckHostPath(path);
    const FakeHostTree::Node* node = tree_.Find(path);
    if (node == nullptr || node->type != Type::kFile) return dos_error::kAccessDenied;
    info = HostFileInfo{};
    info.identity = tree_.InfoOf(*node).identity;
    info.regular = true;
    info.writable = true;
    return {};
  }
  HostStatus CreateBeside(const std::string&, HostFile&, std::string&) override { return Written(); }
  HostStatus CreateTemporary(HostFile&, std::string&) override { return Written(); }
  HostStatus CreateExclusive(const std::string&, HostFile&) override { return Written(); }
  HostStatus SetModifiedTime(const std::string&, std::int64_t, std::int32_t) override { return Written(); }
  HostStatus Write(HostFile, const void*, std::size_t) override { return Written(); }
  HostStatus CopyRange(HostFile, std::uint64_t, HostFile, std::uint64_t) override { return Written(); }
  HostStatus KeepModeAndOwner(HostFile, const HostFileInfo&) override { return Written(); }
  HostStatus Sync(HostFile) override { return Written(); }
  Replaced ReplaceChecked(const std::string&, const std::string&, const FileIdentity&, HostStatus&) override {
    (void)Written();
    return Replaced::kFailed;
  }
  void Remove(const std::string&) override { (void)Written(); }

 private:
  static HostStatus Written() {
    Require(false, "nothing is written for an archive that is not ZIP");
    return dos_error::kAccessDenied;
  }
  std::string BytesOf(const std::string&, const HostFileInfo& info) override {
    return tree_.Find(tree_.KeyOf(info.identity.inode))->data;
  }
  FakeHostTree& tree_;
};

// The choices read from the front of the input.
struct Choices {
  std::uint8_t options = 0;
  bool test = false, force = false, content = false, deleteFromArchive = false;
  std::uint8_t user = 0;
  std::uint8_t swapAt = 0, swapWhat = 0;
  std::vector<std::uint8_t> perEntry;
};

// What an entry's kind of file on disk is chosen as.
enum Placed : std::uint8_t { kNothing, kMatch, kOtherSize, kOtherTime, kOtherBytes, kLink, kDirectory, kFifo };

class Scenario {
 public:
  Scenario(const ArchiveListing& listing, const Capture& capture, const Choices& choices)
      : listing_(listing), capture_(capture), choices_(choices) {}

  FakeHostTree tree;
  std::string userKey;
  std::vector<Removal> removals;
  std::map<std::uint64_t, Node> history;  // each inode's last version

  void Build(const std::string& archive) {
    tree.AddDirectory("work");
    tree.AddDirectory("outside");
    tree.AddFile("/secret", "a file outside", kNoTime);
    tree.AddFile(std::string(kArchivePath), archive, kNoTime);
    const Node* lastFile = nullptr;
    std::string lastFileKey;
    for (std::size_t i = 0; i < listing_.entries.size() && i < choices_.perEntry.size(); ++i) {
      const ListedEntry& e = listing_.entries[i];
      const std::uint8_t c = choices_.perEntry[i];
      const std::string name(listing_.Name(e));
      if (name.empty()) continue;
      std::string key = FakeHostTree::Normal(std::string(kWork) + "/" + name);
      if (key == "/work/a.tar" || !key.starts_with("/")) continue;
      // The entry's first directory as a link to a directory outside, its
      // file beneath that.
      if ((c & 0x20) != 0 && Inside(key)) {
        const std::size_t slash = key.find('/', kWork.size() + 1);
        if (slash != std::string::npos) {
          const std::string dir = key.substr(0, slash);
          const std::string outside = "/outside" + dir.substr(kWork.size());
          if (tree.Find(dir) == nullptr) tree.AddLink(dir, outside);
          const Node* link = tree.Find(dir);
          if (link == nullptr || link->type != Type::kLink || link->data != outside) continue;
          key = outside + key.substr(slash);
        }
      }
      if (!Free(key)) continue;
      // A second name of the last file placed.
      if ((c & 0x10) != 0 && lastFile != nullptr) {
        const Node copy = *lastFile;
        tree.AddFile(key, "");
        tree.nodes()[key] = copy;
        lastFile = tree.Find(lastFileKey);
        continue;
      }
      std::string bytes = DataOf(i);
      const std::int64_t seconds = TimeOf(i);
      const std::int32_t nanoseconds = (c & 0x08) != 0 ? 999999999 : 0;
      auto place = [&](Placed p) {
        switch (p) {
          case kNothing:
            break;
          case kMatch:
          case kOtherSize:
          case kOtherTime:
          case kOtherBytes:
            if (p == kOtherSize) bytes += 'x';
            if (p == kOtherBytes) {
              if (bytes.empty()) return;
              bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
            }
            tree.AddFile(key, bytes, p == kOtherTime ? seconds + 1 : seconds, nanoseconds);
            lastFile = tree.Find(key);
            lastFileKey = key;
            break;
          case kLink:
            if ((c & 0x40) != 0 && e.kind != ListedKind::kSymbolicLink) {
              // A link to a copy outside that matches the entry.
              const std::string copy = "/outside/copy" + std::to_string(i);
              tree.AddFile(copy, bytes, seconds, nanoseconds);
              tree.AddLink(key, copy);
            } else {
              tree.AddLink(key, (c & 0x40) != 0 ? "/secret" : std::string(listing_.Link(e)));
            }
            break;
          case kDirectory:
            tree.AddDirectory(key);
            break;
          case kFifo:
            tree.AddOther(key);
            break;
        }
      };
      const auto chosen = static_cast<Placed>(c & 7);
      if (e.kind == ListedKind::kSymbolicLink && chosen == kMatch) {
        place(kLink);
      } else if (e.kind == ListedKind::kDirectory && chosen == kMatch) {
        place(kDirectory);
      } else {
        place(chosen);
      }
    }
    PlaceUserFile();
    for (const auto& [key, node] : tree.nodes()) history[node.inode] = node;
    // At the chosen look of the run, another file (a new inode, the same
    // size) is put in the place of an entry's file, or its time changes.
    if (choices_.swapAt != 0 && !listing_.entries.empty()) {
      const ListedEntry& e = listing_.entries[choices_.swapWhat % listing_.entries.size()];
      const std::string key = FakeHostTree::Normal(std::string(kWork) + "/" + std::string(listing_.Name(e)));
      tree.fault = [this, key, looks = 0](std::string_view, std::string_view) mutable {
        if (++looks != choices_.swapAt) return dos_error::kNone;
        const Node* node = tree.Find(key);
        if (node == nullptr || node->type != Type::kFile || !Inside(key) || key == "/work/a.tar") {
          return dos_error::kNone;
        }
        if ((choices_.swapWhat & 0x80) != 0) {
          tree.SetTime(key, node->seconds + 1, node->nanoseconds);
        } else {
          std::string bytes = node->data;
          if (!bytes.empty()) bytes[0] = static_cast<char>(bytes[0] ^ 0x20);
          tree.ReplaceByRename(key, bytes);
        }
        const Node* now = tree.Find(key);
        history[now->inode] = *now;
        return dos_error::kNone;
      };
    }
  }

  // The entry whose data stands for an entry's: for a hard link without
  // data, the last entry of its target's path before it.
  std::size_t DataEntry(std::size_t i) const {
    const ListedEntry& e = listing_.entries[i];
    if (e.kind != ListedKind::kHardLink || e.size > 0) return i;
    for (std::size_t j = i; j-- > 0;) {
      if (listing_.Name(listing_.entries[j]) == listing_.Link(e)) return j;
    }
    return i;
  }
  std::string DataOf(std::size_t i) const {
    i = DataEntry(i);
    return i < capture_.data.size() ? capture_.data[i] : std::string();
  }
  std::int64_t TimeOf(std::size_t i) const {
    const ListedEntry& e = listing_.entries[DataEntry(i)];
    return e.Has(listed::kHasTime) ? e.modifiedSeconds : kNoTime;
  }

  // Nothing stands at the key, and every directory on the way is one or is
  // not there yet.
  bool Free(const std::string& key) const {
    if (tree.Find(key) != nullptr || key == "/") return false;
    for (std::size_t at = key.find('/', 1); at != std::string::npos; at = key.find('/', at + 1)) {
      const Node* up = tree.Find(key.substr(0, at));
      if (up != nullptr && up->type != Type::kDirectory) return false;
    }
    return true;
  }

  // The user's file: in the archive's directory, or in the directory of a
  // chosen entry; never a path the archive names.
  void PlaceUserFile() {
    if ((choices_.user & 1) == 0) return;
    std::string dir;
    if (!listing_.entries.empty() && (choices_.user & 2) != 0) {
      const std::string_view name = listing_.Name(listing_.entries[(choices_.user >> 2) % listing_.entries.size()]);
      const std::size_t slash = name.rfind('/');
      if (slash != std::string_view::npos) dir = std::string(name.substr(0, slash)) + "/";
    }
    const std::string path = dir + std::string(kUserName);
    for (const ListedEntry& e : listing_.entries) {
      const std::string_view name = listing_.Name(e);
      if (name == path || name.starts_with(path + "/")) return;
    }
    const std::string key = FakeHostTree::Normal(std::string(kWork) + "/" + path);
    if (!Inside(key) || !Free(key)) return;
    tree.AddFile(key, "the user's own", kNoTime);
    userKey = key;
  }

 private:
  const ArchiveListing& listing_;
  const Capture& capture_;
  const Choices& choices_;
};

// What the archive says of the paths beneath its directory.
class Oracle {
 public:
  Oracle(const ArchiveListing& listing, const Capture& capture, const Choices& choices)
      : listing_(listing), capture_(capture), choices_(choices) {
    for (std::size_t i = 0; i < listing.entries.size(); ++i) {
      const ListedEntry& e = listing.entries[i];
      if (!e.Usable()) continue;
      const std::string name(listing.Name(e));
      std::vector<std::string> spellings{name};
      if (std::optional<std::string> d = DecomposedForm(name)) spellings.push_back(*d);
      for (const std::string& s : spellings) {
        byPath_[s].push_back(i);
        if (e.kind == ListedKind::kDirectory) directories_.insert(s);
        for (std::size_t at = s.find('/'); at != std::string::npos; at = s.find('/', at + 1)) {
          directories_.insert(s.substr(0, at));
        }
      }
      if (e.kind == ListedKind::kHardLink) Join(name, std::string(listing.Link(e)));
    }
  }

  bool NamesDirectory(const std::string& path) const { return directories_.contains(path); }

  // The entries whose file the path may be.
  std::vector<std::size_t> EntriesAt(const std::string& path) const {
    const auto it = byPath_.find(path);
    return it == byPath_.end() ? std::vector<std::size_t>() : it->second;
  }

  // The removed regular file agrees with the entry (under -f: the entry can
  // be read).
  bool FileStandsFor(std::size_t i, const Node& file) const {
    const ListedEntry& e = listing_.entries[i];
    if (e.Has(listed::kUnreadable) || e.Has(listed::kEncrypted)) return false;
    std::vector<std::size_t> data;
    if (e.kind == ListedKind::kRegular) {
      data.push_back(i);
      if (e.size == 0) {
        for (std::size_t j = i + 1; j < listing_.entries.size(); ++j) {
          const ListedEntry& h = listing_.entries[j];
          if (h.kind == ListedKind::kHardLink && h.size > 0 && listing_.Link(h) == listing_.Name(e)) data.push_back(j);
        }
      }
    } else if (e.kind == ListedKind::kHardLink) {
      if (e.size > 0) {
        data.push_back(i);
      } else {
        for (std::size_t j = i; j-- > 0;) {
          if (listing_.Name(listing_.entries[j]) == listing_.Link(e)) {
            data.push_back(j);
            break;
          }
        }
      }
    } else if (e.kind == ListedKind::kSymbolicLink) {
      return choices_.force;
    } else {
      return false;
    }
    for (const std::size_t j : data) {
      const ListedEntry& d = listing_.entries[j];
      if (d.Has(listed::kUnreadable) || d.Has(listed::kEncrypted)) continue;
      if (choices_.force) return true;
      if (file.data.size() != d.size) continue;
      if (choices_.content) {
        const bool whole = j < capture_.whole.size() && capture_.whole[j];
        if (!whole || capture_.data[j] == file.data) return true;
      } else if (d.Has(listed::kHasTime) && d.modifiedSeconds == file.seconds) {
        return true;
      }
    }
    return false;
  }

  bool LinkStandsFor(std::size_t i, const std::string& target) const {
    const ListedEntry& e = listing_.entries[i];
    if (e.kind != ListedKind::kSymbolicLink || e.Has(listed::kUnreadable)) return false;
    return choices_.force || listing_.Link(e) == target;
  }

  // Two entries of one set of hard links.
  bool OneSet(std::size_t a, std::size_t b) {
    return Root(std::string(listing_.Name(listing_.entries[a]))) ==
           Root(std::string(listing_.Name(listing_.entries[b])));
  }

 private:
  std::string Root(std::string name) {
    while (true) {
      const auto it = parent_.find(name);
      if (it == parent_.end() || it->second == name) return name;
      name = it->second;
    }
  }
  void Join(const std::string& a, const std::string& b) {
    const std::string ra = Root(a), rb = Root(b);
    if (ra != rb) parent_[ra] = rb;
  }

  const ArchiveListing& listing_;
  const Capture& capture_;
  const Choices& choices_;
  std::map<std::string, std::vector<std::size_t>> byPath_;
  std::set<std::string> directories_;
  std::map<std::string, std::string> parent_;
};

bool SameNode(const Node& a, const Node& b) {
  return a.type == b.type && a.data == b.data && a.inode == b.inode && a.seconds == b.seconds &&
         a.nanoseconds == b.nanoseconds;
}

void Check(const std::map<std::string, Node>& before, Scenario& s, Oracle& oracle, bool mayRemove) {
  const std::map<std::string, Node>& after = s.tree.nodes();
  // Outside the archive's directory, nothing changes.
  for (const auto& [key, node] : before) {
    if (Inside(key)) continue;
    const auto it = after.find(key);
    Require(it != after.end() && SameNode(it->second, node), "nothing outside the archive's directory changes");
  }
  for (const auto& [key, node] : after) {
    if (!Inside(key)) Require(before.contains(key), "nothing is made outside the archive's directory");
  }
  const auto archive = after.find("/work/a.tar");
  Require(archive != after.end() && SameNode(archive->second, before.at("/work/a.tar")), "the archive stays");
  if (!s.userKey.empty()) {
    const auto user = after.find(s.userKey);
    Require(user != after.end() && user->second.data == "the user's own", "the user's file stays");
  }
  if (!mayRemove) Require(s.removals.empty(), "an archive not read in full, under -t or -d removes nothing");
  // Whatever went was removed by the host on the run's behalf.
  std::set<std::string> removed;
  for (const Removal& r : s.removals) removed.insert("/work/" + r.path);
  for (const auto& [key, node] : before) {
    if (!after.contains(key)) Require(removed.contains(key), "nothing goes but what the run removed");
  }
  std::map<std::uint64_t, std::vector<std::size_t>> entriesOfFile;
  for (const Removal& r : s.removals) {
    const std::string key = "/work/" + r.path;
    const auto was = before.find(key);
    Require(was != before.end(), "what is removed was there before the run");
    for (std::size_t at = key.find('/', 1); at != std::string::npos; at = key.find('/', at + 1)) {
      const auto up = before.find(key.substr(0, at));
      Require(up != before.end() && up->second.type == Type::kDirectory, "nothing is removed through a link");
    }
    const std::vector<std::size_t> entries = oracle.EntriesAt(r.path);
    switch (r.what) {
      case Removal::What::kFile: {
        Require(was->second.type == Type::kFile, "only regular files are erased");
        const auto last = s.history.find(r.identity.inode);
        Require(last != s.history.end(), "an erased file is known");
        const Node& file = last->second;
        Require(r.identity.size == file.data.size() && r.identity.modifiedSeconds == file.seconds,
                "an erased file is the one compared");
        bool standsFor = false;
        std::size_t which = 0;
        for (const std::size_t i : entries) {
          if (oracle.FileStandsFor(i, file)) {
            standsFor = true;
            which = i;
            break;
          }
        }
        Require(standsFor, "an erased file agrees with its entry");
        std::vector<std::size_t>& others = entriesOfFile[r.identity.inode];
        for (const std::size_t other : others) {
          Require(oracle.OneSet(other, which), "one file stands for one entry, or for one set of hard links");
        }
        others.push_back(which);
        break;
      }
      case Removal::What::kLink: {
        Require(was->second.type == Type::kLink && was->second.data == r.target, "a link erased is the one read");
        bool standsFor = false;
        for (const std::size_t i : entries) standsFor = standsFor || oracle.LinkStandsFor(i, r.target);
        Require(standsFor, "an erased link is a link entry's, of its target");
        break;
      }
      case Removal::What::kDirectory:
        Require(was->second.type == Type::kDirectory, "only directories are removed as directories");
        Require(oracle.NamesDirectory(r.path), "a directory removed is one the archive names");
        break;
    }
  }
}

// A ustar archive built from records of the input, so that most inputs are
// archives read in full and the run's decisions get the fuzzer's attention:
// each record is a type, a name, a link and data (each a length byte and
// its bytes) and a time step.
std::string BuiltTar(const std::uint8_t* data, std::size_t size) {
  static constexpr char kTypes[] = {'0', '5', '2', '1', '6', '3', '0', '0'};
  std::string out;
  std::size_t at = 0;
  auto field = [&](std::size_t most) {
    if (at >= size) return std::string();
    const std::size_t n = std::min<std::size_t>({data[at], size - at - 1, most});
    std::string bytes(reinterpret_cast<const char*>(data) + at + 1, n);
    at += 1 + n;
    return bytes;
  };
  while (at < size) {
    const char type = kTypes[data[at++] & 7];
    const std::string name = field(100);
    const std::string link = field(100);
    std::string bytes = field(255);
    const std::int64_t time = 1654605296 + (at < size ? data[at++] : 0);
    if (type != '0') bytes.clear();
    out += testing::UstarMember(name, bytes, time, type, link);
  }
  return out + testing::TarEnd();
}

Choices ReadChoices(const std::uint8_t*& data, std::size_t& size) {
  Choices c;
  if (size < 5) return c;
  c.options = data[0];
  c.test = (data[0] & 1) != 0;
  c.force = (data[0] & 2) != 0;
  c.content = (data[0] & 4) != 0;
  c.deleteFromArchive = (data[0] & 8) != 0;
  c.user = data[1];
  c.swapAt = data[2];
  c.swapWhat = data[3];
  const std::size_t count = std::min<std::size_t>({data[4], kMostEntries, size - 5});
  c.perEntry.assign(data + 5, data + 5 + count);
  data += 5 + count;
  size -= 5 + count;
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Choices choices = ReadChoices(data, size);
  // With 0x10 in the first byte, the rest are records of a tar archive to
  // build; otherwise it is the archive itself.
  const bool built = (choices.options & 0x10) != 0;
  const std::string archive = built ? BuiltTar(data, size) : std::string(reinterpret_cast<const char*>(data), size);
  // A ZIP archive has its own reader and its own target.
  {
    MemoryByteSource zip(archive);
    LayoutOptions options;
    options.allowPrefix = true;
    if (ReadZipLayout(zip, options).complete) return -1;
  }
  MemoryByteSource source(archive);
  Capture capture;
  const ArchiveListing listing = ReadArchiveListing(source, &capture);
  const bool mayRemove = listing.complete && !listing.zip && (listing.format != 0 || listing.compressed) &&
                         !choices.test && !choices.deleteFromArchive;

  Scenario scenario(listing, capture, choices);
  scenario.Build(archive);
  Oracle oracle(listing, capture, choices);
  const std::map<std::string, Node> before = scenario.tree.nodes();

  FakeHost host;
  CheckedTree tree(scenario.tree, scenario.removals);
  TreeFiles files(scenario.tree);
  host.platform.tree = &tree;
  host.platform.hostFiles = &files;
  RunSettings settings;
  settings.longNames = true;
  settings.test = choices.test;
  settings.force = choices.force;
  settings.crc = choices.content;
  settings.deleteFromArchive = choices.deleteFromArchive;
  settings.templates = {std::string(kArchivePath)};
  try {
    RunToEnd(host.platform, [&] {
      Report report(host.platform);
      RunLongNameMode(host.platform, report, settings);
      report.Flush();
    });
  } catch (const FakeExit&) {
    // The run ended as a host's exit ends it.
  }
  scenario.tree.fault = nullptr;
  // KORVAN_FUZZ_SHOW=1 shows the report and what went, for one input.
  if (std::getenv("KORVAN_FUZZ_SHOW") != nullptr) {
    std::fprintf(stderr, "%s\n%s", host.console.output.c_str(), host.console.errors.c_str());
    for (const Removal& r : scenario.removals) std::fprintf(stderr, "removed %s\n", r.path.c_str());
  }
  Check(before, scenario, oracle, mayRemove);
  return 0;
}
