/*
 * Simulates a host's file system in memory, as an ordered map from absolute path to node, with
 * injected faults and hooks that let the tree change in the middle of an operation. ListDirectory,
 * Stat and OpenBase follow links; OpenBase hands out a FakeBaseDirectory, whose operations walk
 * from the opened directory without following any. Nodes are told apart by inode, so an open
 * directory or file is found again after a rename. Bases and open files hold a reference to the
 * tree, which must outlive them.
 */
#include "platform/fake/fake_host_tree.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "text/entry_path.h"

namespace korvan {
namespace {

// Works on the text alone: "/a/./b//../c" gives "a" and "c", and ".." at the root stays there. A
// link before ".." is therefore dropped, not followed.
std::vector<std::string> Components(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(start, slash - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    start = slash + 1;
  }
  return parts;
}

std::string Join(const std::vector<std::string>& parts, std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count; ++i) path += "/" + parts[i];
  return path.empty() ? "/" : path;
}

// Needs an absolute path, since a missing slash is not handled; "/a" gives "/" and "/a/b" gives
// "/a".
std::string Parent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// An open file: the bytes of the node it opened, found by its inode while
// it stands in the tree (so that a change in place shows, as it does on a
// host), and the bytes it had when the node is gone (replaced or unlinked).
class FakeOpenedFile final : public OpenedFile {
 public:
  FakeOpenedFile(FakeHostTree& tree, const FakeHostTree::Node& node)
      : tree_(tree), inode_(node.inode), opened_(node.data) {}

  HostStatus ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t& got) override {
    ++tree_.reads;
    const std::string* data = &opened_;
    for (const auto& [path, n] : tree_.nodes()) {
      if (n.inode == inode_) data = &n.data;
    }
    // An offset at or past the end is no error but gives got = 0. With 10 bytes, offset 8 and
    // count 4, got is 2.
    got = offset >= data->size() ? 0 : std::min(count, data->size() - static_cast<std::size_t>(offset));
    if (got > 0) std::memcpy(buffer, data->data() + offset, got);
    return dos_error::kNone;
  }

 private:
  FakeHostTree& tree_;
  std::uint64_t inode_;
  std::string opened_;
};

// Keeps the inode of the directory, not its path: a base opened at "/a" finds "x" at "/b/x" after
// Rename("/a", "/b"). Once no node has that inode, Resolve fails with kFileNotFound.
class FakeBaseDirectory final : public BaseDirectory {
 public:
  FakeBaseDirectory(FakeHostTree& tree, std::uint64_t inode) : tree_(tree), inode_(inode) {}

  HostStatus Lookup(std::string_view entryPath, NodeInfo& info) override {
    if (HostStatus f = tree_.Fault("lookup", entryPath); !f.ok()) return f;
    std::string key;
    const FakeHostTree::Node* node = nullptr;
    if (HostStatus s = Resolve(entryPath, key, node); !s.ok()) return s;
    // Resolve accepts a link as the last name, so it is turned away here; ReadLink is the way to
    // reach one.
    if (node->type == FakeHostTree::Type::kLink) return dos_error::kFileNotFound;
    info = tree_.InfoOf(*node);
    return dos_error::kNone;
  }

  HostStatus EraseIfUnchanged(std::string_view entryPath, const FileIdentity& expected) override {
    return Remove(entryPath, expected, false);
  }

  HostStatus TrashIfUnchanged(std::string_view entryPath, const FileIdentity& expected) override {
    return Remove(entryPath, expected, true);
  }

  HostStatus Remove(std::string_view entryPath, const FileIdentity& expected, bool toTrash) {
    if (HostStatus f = tree_.Fault(toTrash ? "trash" : "erase", entryPath); !f.ok()) return f;
    std::string key;
    const FakeHostTree::Node* node = nullptr;
    if (HostStatus s = Resolve(entryPath, key, node); !s.ok()) return s;
    // The comparison comes before the question of a trash, so a changed file gives kFileChanged
    // even where there is no trash.
    if (node->type != FakeHostTree::Type::kFile || !(tree_.InfoOf(*node).identity == expected)) {
      return dos_error::kFileChanged;
    }
    if (toTrash && !tree_.hasTrash) return dos_error::kNoTrash;
    return TakeAside(key, FakeHostTree::Type::kFile, expected, toTrash);
  }

  // As a POSIX host acts: what stands at the name is taken aside, checked
  // there (of the type and identity given), and erased or left in the trash,
  // or put back; where the name is taken again by then, it goes to the
  // recovery name beside it.
  HostStatus TakeAside(const std::string& key, FakeHostTree::Type type, const FileIdentity& expected, bool toTrash) {
    // The hook may change the tree, so the key is looked up only after it; a node pointer or
    // iterator taken earlier could dangle.
    if (tree_.eraseHook) tree_.eraseHook(EraseMoment::kChecked);
    auto it = tree_.nodes().find(key);
    if (it == tree_.nodes().end()) return dos_error::kFileNotFound;
    const FakeHostTree::Node aside = std::move(it->second);
    tree_.nodes().erase(it);
    if (tree_.eraseHook) tree_.eraseHook(EraseMoment::kTakenAside);
    // The node is judged by what was really taken, not by the caller's earlier check. A file put
    // there by ReplaceByRename during kChecked carries a new inode, so it is put back and reported
    // as kFileChanged.
    if (aside.type == type && tree_.InfoOf(aside).identity == expected) {
      if (toTrash) tree_.trash.emplace_back(key, aside);
      return dos_error::kNone;
    }
    std::string back = key;
    // Nothing that stands in the tree is overwritten: if "/a/F" was taken again in the second
    // hook, the node goes to "/a/F.korvan-kept", then "/a/F.korvan-kept-2", and so on.
    for (int attempt = 1; tree_.nodes().contains(back); ++attempt) {
      back = key + ".korvan-kept" + (attempt > 1 ? "-" + std::to_string(attempt) : std::string());
    }
    tree_.nodes()[back] = aside;
    return dos_error::kFileChanged;
  }

  HostStatus ReadFile(std::string_view entryPath, const FileIdentity& expected, const BlockSink& sink) override {
    if (HostStatus f = tree_.Fault("read", entryPath); !f.ok()) return f;
    std::string key;
    const FakeHostTree::Node* node = nullptr;
    if (HostStatus s = Resolve(entryPath, key, node); !s.ok()) return s;
    if (node->type != FakeHostTree::Type::kFile || !(tree_.InfoOf(*node).identity == expected)) {
      return dos_error::kFileChanged;
    }
    // The bytes of the file that was opened, however its name changes.
    const std::string data = node->data;
    // Copied like the data, because sink or afterBlock may change the tree and leave node
    // dangling.
    const std::uint64_t inode = node->inode;
    // With blockSize 4, a file of 10 bytes arrives as 4, 4 and 2. An empty file makes no call to
    // sink, and blockSize must be above zero or the loop would not advance.
    for (std::size_t at = 0; at < data.size(); at += tree_.blockSize) {
      const std::size_t n = std::min(tree_.blockSize, data.size() - at);
      sink(std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(data.data()) + at, n));
      if (tree_.afterBlock) tree_.afterBlock();
    }
    // The open file as it is now: found again by its inode.
    for (const auto& [path, n] : tree_.nodes()) {
      // By now sink has had the whole content, so a caller must be ready to drop what it received
      // when kFileChanged comes back.
      if (n.inode == inode) return tree_.InfoOf(n).identity == expected ? dos_error::kNone : dos_error::kFileChanged;
    }
    return dos_error::kNone;  // unlinked while open: its bytes were all read
  }

  HostStatus OpenFile(std::string_view entryPath, std::unique_ptr<OpenedFile>& file, FileIdentity& identity) override {
    if (HostStatus f = tree_.Fault("openfile", entryPath); !f.ok()) return f;
    std::string key;
    const FakeHostTree::Node* node = nullptr;
    if (HostStatus s = Resolve(entryPath, key, node); !s.ok()) return s;
    if (node->type != FakeHostTree::Type::kFile) return dos_error::kFileNotFound;
    // Identity and content are both taken before afterOpen runs, so a change made by that hook
    // does not alter the identity the caller gets.
    identity = tree_.InfoOf(*node).identity;
    file = std::make_unique<FakeOpenedFile>(tree_, *node);
    if (tree_.afterOpen) tree_.afterOpen();
    return dos_error::kNone;
  }

  HostStatus ReadLink(std::string_view entryPath, FileIdentity& identity, std::string& target) override {
    if (HostStatus f = tree_.Fault("readlink", entryPath); !f.ok()) return f;
    std::string key;
    const FakeHostTree::Node* node = nullptr;
    if (HostStatus s = Resolve(entryPath, key, node); !s.ok()) return s;
    if (node->type != FakeHostTree::Type::kLink) return dos_error::kFileChanged;
    identity = tree_.InfoOf(*node).identity;
    target = node->data;
    return dos_error::kNone;
  }

  HostStatus EraseLinkIfUnchanged(std::string_view entryPath, const FileIdentity& expected,
                                  std::string_view target) override {
    std::string key;
    if (HostStatus s = FindUnchangedLink("erase", entryPath, expected, target, key); !s.ok()) return s;
    // The target was compared by FindUnchangedLink; TakeAside looks only at type and identity
    // after its hooks.
    return TakeAside(key, FakeHostTree::Type::kLink, expected, false);
  }

  HostStatus TrashLinkIfUnchanged(std::string_view entryPath, const FileIdentity& expected,
                                  std::string_view target) override {
    std::string key;
    if (HostStatus s = FindUnchangedLink("trash", entryPath, expected, target, key); !s.ok()) return s;
    if (!tree_.hasTrash) return dos_error::kNoTrash;
    return TakeAside(key, FakeHostTree::Type::kLink, expected, true);
  }

  HostStatus RemoveDirectory(std::string_view entryPath) override {
    if (HostStatus f = tree_.Fault("rmdir", entryPath); !f.ok()) return f;
    std::string key;
    const FakeHostTree::Node* node = nullptr;
    if (HostStatus s = Resolve(entryPath, key, node); !s.ok()) return s;
    if (node == nullptr || node->type != FakeHostTree::Type::kDirectory) return dos_error::kFileNotFound;
    // Keys that start with "/a/" stand together in the map, so the first key not below "/a/" shows
    // whether the directory has content. The slash keeps a sibling such as "/a.b" from counting as
    // content.
    const std::string inside = key + "/";
    auto next = tree_.nodes().lower_bound(inside);
    if (next != tree_.nodes().end() && next->first.starts_with(inside)) return dos_error::kDirectoryNotEmpty;
    tree_.nodes().erase(key);
    return dos_error::kNone;
  }

 private:
  // The key of the link at the entry path when it is still the link read,
  // with the same identity and target; the fault of operation op first.
  HostStatus FindUnchangedLink(std::string_view op, std::string_view entryPath, const FileIdentity& expected,
                               std::string_view target, std::string& key) {
    if (HostStatus f = tree_.Fault(op, entryPath); !f.ok()) return f;
    const FakeHostTree::Node* node = nullptr;
    if (HostStatus s = Resolve(entryPath, key, node); !s.ok()) return s;
    // The target needs its own comparison, since InfoOf gives a link the size 0 and so tells
    // nothing of its text.
    if (node->type != FakeHostTree::Type::kLink || !(tree_.InfoOf(*node).identity == expected) ||
        node->data != target) {
      return dos_error::kFileChanged;
    }
    return dos_error::kNone;
  }

  // Walks the entry path from the base: each directory on the way must be a
  // directory, not a link; the final name must be there.
  HostStatus Resolve(std::string_view entryPath, std::string& key, const FakeHostTree::Node*& node) {
    // On success key names the node and node points into the map, valid only until that entry is
    // erased. On failure key may hold a partly built path and must not be used.
    if (!IsSearchableEntryPath(entryPath)) return dos_error::kFileNotFound;
    // The directory that was opened, wherever it is now.
    key = tree_.KeyOf(inode_);
    if (key.empty()) return dos_error::kFileNotFound;
    std::size_t start = 0;
    // For "D/F" from "/a", the rounds check that "/a" is readable, find "/a/D" and require a
    // directory, check that it is readable, then find "/a/D/F". The last node's own unreadable
    // flag is not looked at.
    while (true) {
      // A directory that cannot be read or searched tells nothing of its names.
      if (auto at = tree_.nodes().find(key); at != tree_.nodes().end() && at->second.unreadable) {
        return dos_error::kAccessDenied;
      }
      const std::size_t slash = entryPath.find('/', start);
      // The root key already ends in a slash; a second one would give "//x", which is not a key of
      // the map.
      key += (key == "/" ? "" : "/");
      key += entryPath.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
      auto it = tree_.nodes().find(key);
      if (it == tree_.nodes().end()) return dos_error::kFileNotFound;
      if (slash == std::string_view::npos) {
        node = &it->second;
        return dos_error::kNone;
      }
      if (it->second.type != FakeHostTree::Type::kDirectory) return dos_error::kFileNotFound;
      start = slash + 1;
    }
  }

  FakeHostTree& tree_;
  std::uint64_t inode_;
};

}  // namespace

// The root has to stand from the start, because Make fills in missing parents only below it.
FakeHostTree::FakeHostTree() { nodes_["/"] = Node{Type::kDirectory, {}, 1, 0, 0}; }

std::string FakeHostTree::Normal(std::string_view path) {
  const std::vector<std::string> parts = Components(path);
  return Join(parts, parts.size());
}

// Creates missing parents as directories and leaves existing ones as they are. The last node gets
// a new inode even where the path was already taken, so adding over a file counts as replacing it.
FakeHostTree::Node& FakeHostTree::Make(std::string_view path, Type type) {
  const std::vector<std::string> parts = Components(path);
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string dir = Join(parts, i);
    if (!nodes_.contains(dir)) nodes_[dir] = Node{Type::kDirectory, {}, nextInode_++, 0, 0};
  }
  Node& node = nodes_[Join(parts, parts.size())];
  node = Node{type, {}, nextInode_++, 0, 0};
  return node;
}

void FakeHostTree::AddDirectory(std::string_view path) { Make(path, Type::kDirectory); }

void FakeHostTree::AddFile(std::string_view path, std::string data, std::int64_t seconds, std::int32_t nanoseconds) {
  Node& node = Make(path, Type::kFile);
  node.data = std::move(data);
  node.seconds = seconds;
  node.nanoseconds = nanoseconds;
}

void FakeHostTree::AddLink(std::string_view path, std::string target) {
  Make(path, Type::kLink).data = std::move(target);
}

void FakeHostTree::AddOther(std::string_view path) { Make(path, Type::kOther); }

// Keeps inode and times, as a write in place does here, so the identity changes only if the length
// does; use SetTime as well for a rewrite of equal length. A path that is not in the tree makes
// at() throw.
void FakeHostTree::Rewrite(std::string_view path, std::string data) { nodes_.at(Normal(path)).data = std::move(data); }

void FakeHostTree::SetTime(std::string_view path, std::int64_t seconds, std::int32_t nanoseconds) {
  Node& node = nodes_.at(Normal(path));
  node.seconds = seconds;
  node.nanoseconds = nanoseconds;
}

void FakeHostTree::SetUnreadable(std::string_view path, bool unreadable) {
  nodes_.at(Normal(path)).unreadable = unreadable;
}

void FakeHostTree::ReplaceByRename(std::string_view path, std::string data) {
  Node& node = nodes_.at(Normal(path));
  node.data = std::move(data);
  // The new inode is what makes this a different file: a FakeOpenedFile of the old one no longer
  // finds its node and reads the bytes it copied on opening.
  node.inode = nextInode_++;
}

void FakeHostTree::Rename(std::string_view from, std::string_view to) {
  const std::string source = Normal(from);
  const std::string target = Normal(to);
  std::map<std::string, Node> moved;
  // Entries are collected first and inserted after the walk, so the loop cannot meet keys it has
  // just written. From "/a" to "/b", "/a/F" becomes "/b" plus "/F", while "/ab" stays because of
  // the added slash. Inodes move along, which keeps open bases working.
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    if (it->first == source || it->first.starts_with(source + "/")) {
      moved[target + it->first.substr(source.size())] = std::move(it->second);
      it = nodes_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [path, node] : moved) nodes_[path] = std::move(node);
}

// An empty result means that no node has the inode; it cannot be mistaken for a key, since even
// the root is "/".
std::string FakeHostTree::KeyOf(std::uint64_t inode) const {
  for (const auto& [path, node] : nodes_) {
    if (node.inode == inode) return path;
  }
  return {};
}

const FakeHostTree::Node* FakeHostTree::Find(std::string_view path) const {
  auto it = nodes_.find(Normal(path));
  return it == nodes_.end() ? nullptr : &it->second;
}

NodeInfo FakeHostTree::InfoOf(const Node& node) const {
  NodeInfo info;
  info.kind = node.type == Type::kFile        ? NodeKind::kRegular
              : node.type == Type::kDirectory ? NodeKind::kDirectory
                                              : NodeKind::kOther;
  // Only files have a size here; directories, links and others report 0.
  info.identity = {device, node.inode, node.type == Type::kFile ? node.data.size() : 0, node.seconds, node.nanoseconds};
  info.writable = !node.readOnly;
  return info;
}

const FakeHostTree::Node* FakeHostTree::Follow(std::string_view path, int depth) const {
  // Links that point at each other would recurse without end; past this depth the path counts as
  // not found.
  if (depth > 40) return nullptr;
  const std::vector<std::string> parts = Components(path);
  for (std::size_t i = 1; i <= parts.size(); ++i) {
    const std::string prefix = Join(parts, i);
    auto it = nodes_.find(prefix);
    if (it == nodes_.end()) return nullptr;
    if (it->second.type == Type::kLink) {
      const std::string& target = it->second.data;
      // The link is replaced by its target and the walk starts anew. With "/l" pointing to "d",
      // "/l/F" becomes "//d/F", whose empty part Components drops, giving "/d/F". The last name is
      // followed too.
      std::string rest = target.starts_with("/") ? target : Parent(prefix) + "/" + target;
      for (std::size_t k = i; k < parts.size(); ++k) rest += "/" + parts[k];
      return Follow(rest, depth + 1);
    }
    if (i < parts.size() && it->second.type != Type::kDirectory) return nullptr;
  }
  return &nodes_.at(Join(parts, parts.size()));
}

HostStatus FakeHostTree::ListDirectory(std::string_view directory, std::vector<std::string>& names) {
  names.clear();
  if (HostStatus f = Fault("list", directory); !f.ok()) return f;
  const Node* dir = Follow(directory);
  if (dir == nullptr || dir->type != Type::kDirectory) return dos_error::kFileNotFound;
  if (dir->unreadable) return dos_error::kAccessDenied;
  // The path given may lead through links, while the children are stored under the real
  // directory's key, so that key is fetched by inode.
  const std::string key = KeyOf(dir->inode);
  const std::string prefix = key == "/" ? "/" : key + "/";
  for (const auto& [path, node] : nodes_) {
    // Keeps direct children only: for "/a/", "/a/b" passes and "/a/b/c" fails on its further
    // slash. The size test keeps the root from listing itself.
    if (path.size() > prefix.size() && path.starts_with(prefix) && path.find('/', prefix.size()) == std::string::npos) {
      names.push_back(path.substr(prefix.size()));
    }
  }
  // A host lists in no particular order.
  std::reverse(names.begin(), names.end());
  return dos_error::kNone;
}

HostStatus FakeHostTree::Stat(std::string_view path, NodeInfo& info) {
  if (HostStatus f = Fault("stat", path); !f.ok()) return f;
  // Follows links, unlike Lookup: a link to a file is reported as that file, and one that leads
  // nowhere as kFileNotFound.
  const Node* node = Follow(path);
  if (node == nullptr) return dos_error::kFileNotFound;
  info = InfoOf(*node);
  return dos_error::kNone;
}

HostStatus FakeHostTree::OpenBase(std::string_view directory, std::unique_ptr<BaseDirectory>& base) {
  if (HostStatus f = Fault("open", directory); !f.ok()) return f;
  const Node* dir = Follow(directory);
  if (dir == nullptr || dir->type != Type::kDirectory) return dos_error::kFileNotFound;
  // An unreadable directory still opens; kAccessDenied comes later, when Resolve looks for a name
  // in it.
  base = std::make_unique<FakeBaseDirectory>(*this, dir->inode);
  return dos_error::kNone;
}

}  // namespace korvan
