// The names of host directories as DOS sees them, kept between lookups so
// that looking one name up does not read the whole directory.
//
// A listing holds every host name that DOS can list (12 characters at most,
// code page 437, no forbidden character), keyed by its CP437 upper case.
// It is read again whenever the directory's identity, modification time or
// change time differs from when it was read, and it follows this program's
// own erasures and creations. A listing read while the directory's last
// change was still within one tick of the file system's clock may miss a
// change made later in that same tick, which leaves the stamp as it was; such
// a listing is read again on every use until the tick has passed, unless the
// last change was this program's own.
//
// A listing holds names only: callers check what a name is with a fresh
// stat, and ask for a new reading when the name is gone.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvan {

class DirectoryCache {
 public:
  enum class Found { kNone, kOne, kSeveral };
  struct Match {
    Found found = Found::kNone;
    std::string hostName;  // when kOne
  };

  // Looks up a name, given as its CP437 upper case, in the host directory.
  // Gives 0, or the errno of a directory that cannot be read.
  int Lookup(const std::string& directory, std::string_view upperName, Match& match);
  // The host names of the directory that each stand alone for their DOS
  // name (names that differ only in case are left out), in order of their
  // upper case. Gives 0 or an errno.
  int List(const std::string& directory, std::vector<std::string>& hostNames);

  // Drops the listing of a directory, so that the next use reads it again.
  void Forget(const std::string& directory);
  // This program erased or created a host name in the directory.
  void NoteErased(const std::string& directory, const std::string& hostName);
  void NoteCreated(const std::string& directory, const std::string& hostName);

  // How many times a directory has been read, for tests.
  std::uint64_t reads() const { return reads_; }

 private:
  struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const Stamp& o) const;
  };
  struct Name {
    std::string upper;
    std::string host;
    bool erased = false;
  };
  struct Listing {
    Stamp stamp;
    std::optional<Stamp> afterOwnChange;  // the stamp this program's last change left
    bool racy = false;  // read within a tick of the directory's last change
    std::vector<Name> names;  // ordered by upper, then host
    std::uint64_t lastUse = 0;
  };

  static int StampOf(const std::string& directory, Stamp& stamp);
  // The listing of a directory, read again when it may be out of date.
  int Current(const std::string& directory, Listing*& listing);
  int Read(const std::string& directory, Listing& listing);
  static Found Count(const Listing& listing, std::string_view upperName, std::string* hostName);
  void ApplyOwnChange(const std::string& directory, Listing& listing);
  void Evict();

  std::map<std::string, Listing> listings_;
  std::uint64_t useClock_ = 0;
  std::uint64_t reads_ = 0;
};

}  // namespace korvan
