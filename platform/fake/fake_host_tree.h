// An in-memory host tree for tests: directories, files and symbolic links
// under "/", with identities that tests change on purpose, and a fault hook.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/erase_moments.h"
#include "platform/host_tree.h"

namespace korvan {

class FakeHostTree final : public HostTree {
 public:
  enum class Type { kFile, kDirectory, kLink, kOther };
  struct Node {
    Type type = Type::kFile;
    std::string data;  // a file's bytes, or a link's target
    std::uint64_t inode = 0;
    std::int64_t seconds = 0;
    std::int32_t nanoseconds = 0;
    bool unreadable = false;  // a directory whose names cannot be read or searched
    bool readOnly = false;    // a file its owner may not write
  };

  FakeHostTree();

  // Paths are "/"-separated; a relative one is taken from "/". Parents are
  // made as needed.
  void AddDirectory(std::string_view path);
  void AddFile(std::string_view path, std::string data, std::int64_t seconds = 0, std::int32_t nanoseconds = 0);
  void AddLink(std::string_view path, std::string target);
  void AddOther(std::string_view path);  // a FIFO, a device
  // The same file with new bytes, its time kept.
  void Rewrite(std::string_view path, std::string data);
  void SetTime(std::string_view path, std::int64_t seconds, std::int32_t nanoseconds);
  // A directory whose names can no longer be read or searched (as without
  // its read and search permission), or again can.
  void SetUnreadable(std::string_view path, bool unreadable);
  // A new file, with its own inode, put in the place of the old one.
  void ReplaceByRename(std::string_view path, std::string data);
  // Moves a name, and everything beneath it, to another path.
  void Rename(std::string_view from, std::string_view to);
  const Node* Find(std::string_view path) const;  // links not followed
  bool Exists(std::string_view path) const { return Find(path) != nullptr; }

  HostStatus ListDirectory(std::string_view directory, std::vector<std::string>& names) override;
  HostStatus Stat(std::string_view path, NodeInfo& info) override;
  HostStatus OpenBase(std::string_view directory, std::unique_ptr<BaseDirectory>& base) override;

  // Given the operation ("list", "stat", "open", "lookup", "erase", "read",
  // "openfile", "rmdir") and the path, gives the status to fail with, or success to go on.
  std::function<HostStatus(std::string_view op, std::string_view path)> fault;
  // Called by an erase at each of its moments (as a POSIX host has them),
  // so that a test can change the tree then.
  EraseHook eraseHook;
  // The host's trash: each file moved there with the path it was moved from,
  // in order; without one, a move to the trash gives NoTrash().
  std::vector<std::pair<std::string, Node>> trash;
  bool hasTrash = true;
  // Called by ReadFile after each block, so that a test can change the file
  // while it is read.
  std::function<void()> afterBlock;
  std::size_t blockSize = 1 << 20;
  // Called by OpenFile once the file is open, so that a test can change the
  // file, or its name, before it is read; and the reads of opened files.
  std::function<void()> afterOpen;
  int reads = 0;
  std::uint64_t device = 1;

  // Used by the base directories.
  static std::string Normal(std::string_view path);
  std::map<std::string, Node>& nodes() { return nodes_; }
  NodeInfo InfoOf(const Node& node) const;
  std::string KeyOf(std::uint64_t inode) const;  // the path of a node, or empty
  HostStatus Fault(std::string_view op, std::string_view path) const {
    return fault ? fault(op, path) : dos_error::kNone;
  }

 private:
  Node& Make(std::string_view path, Type type);
  // The node a path names with every link followed, or null.
  const Node* Follow(std::string_view path, int depth = 0) const;

  std::map<std::string, Node> nodes_;
  std::uint64_t nextInode_ = 2;
};

}  // namespace korvan
