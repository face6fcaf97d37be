// DOS paths resolved on a POSIX host: "\" paths, names found without regard
// to case among the host names DOS can list, through listings kept between
// lookups. The file view and the archiver stand-in resolve through it alike.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos.h"
#include "platform/posix/posix_directory_cache.h"

namespace korvan {

// A DOS path taken apart at its backslashes.
struct DosPath {
  bool absolute = false;
  std::vector<std::string_view> directories;
  std::string_view name;  // the last component, maybe empty
};
// 15 for a drive letter, 3 for an empty directory name.
DosError SplitDosPath(std::string_view path, DosPath& out);

// A host directory and a name in it, joined.
std::string JoinHostPath(const std::string& directory, std::string_view name);
// The same, into out, whose room is kept.
void JoinHostPathInto(const std::string& directory, std::string_view name, std::string& out);

// What an existing name stands for.
struct ResolvedName {
  std::string directory;  // the host directory holding it
  std::string hostName;   // empty for "." and "..", which name a directory itself
  std::string hostPath;
  std::string dosName;  // code page 437
  struct stat st {};
};

bool IsOwnerWritable(const struct stat& st);
// The DOS attributes of a host entry: directory or archive, read-only
// without the owner's write bit, hidden for a name with a leading dot.
std::uint8_t DosAttributesOf(const struct stat& st, std::string_view dosName);

class DosPathResolver {
 public:
  explicit DosPathResolver(const ListingOptions& listings = {}) : cache_(listings) {}

  // The host path of the existing file or directory that a DOS path names.
  DosError ResolveExisting(std::string_view dosPath, std::string& hostPath);

  // The existing file or directory of a DOS path, checked with a fresh stat;
  // without it, the name as the listing holds it (no stat, no DOS name).
  DosError ResolveEntry(std::string_view path, ResolvedName& entry, bool withStat = true);
  // The host directory of a path's directories.
  DosError ResolveDirectory(const DosPath& path, std::string& directory);
  // The visible entry that a DOS name (no wildcards) names in a directory.
  // Entry is set afresh when a name is found; on an error it may hold
  // anything.
  DosError FindChild(const std::string& directory, std::string_view dosName, ResolvedName& entry);
  // The same by the listing alone: the entry's directory, host name and host
  // path are set (an empty host name for "." and ".."), its stat and DOS name
  // are not. A name gone since the listing was read is found all the same.
  DosError FindChildName(const std::string& directory, std::string_view dosName, ResolvedName& entry);
  // The directory and host name at which a file of that path is created;
  // exists tells whether that name is there already.
  DosError ResolveCreateTarget(std::string_view path, std::string& directory, std::string& hostName, bool& exists);

  // A stat of a host path: 0 or the errno.
  int Stat(const std::string& path, struct stat& st);
  // A system call that names a host path, made outside the resolver.
  void CountPathCall(unsigned count = 1) { pathCalls_ += count; }

  DirectoryCache& cache() { return cache_; }
  // How many system calls named a host path, directories included, and how
  // many times a directory was read.
  std::uint64_t pathCalls() const { return pathCalls_ + cache_.pathCalls(); }
  std::uint64_t directoryReads() const { return cache_.reads(); }

 private:
  // True when nothing, not even a dangling link, stands at the path.
  bool Absent(const std::string& path);
  DosError EnterChild(std::string& directory, std::string_view dosName);

  DirectoryCache cache_;
  std::uint64_t pathCalls_ = 0;
};

}  // namespace korvan
