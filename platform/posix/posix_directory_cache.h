// The names of host directories as DOS sees them, kept between lookups so
// that looking one name up does not read the whole directory, and most
// lookups do not even stat it. Its rules (what a listing holds, when it is
// taken as the directory's present state, the interval, the tick, this
// program's own changes and the host's change reports) are written down in
// docs/directory-cache.md.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace korvan {

// Whether the DOS view keeps a directory's listing between uses (the rules
// above), or reads the directory afresh for every use: the same answers,
// each as of a reading of its own, at the cost of a reading per lookup.
enum class DirectoryListings { kKept, kReadEachUse };

// How a DirectoryCache keeps and checks its listings.
struct ListingOptions {
  DirectoryListings listings = DirectoryListings::kKept;
  // The monotonic clock, in nanoseconds, that times the interval, and how
  // far it may run behind the true time; when none is given, the host's
  // (its coarse clock where that is fine enough, with its own lag).
  std::function<std::int64_t()> clock;
  std::int64_t clockLag = 0;
  // For a run that looks up a few names at once: a listing read while its
  // directory's last change was within a tick answers lookups (not
  // searches or creations) within the interval from its reading, as a
  // listing checked then does, rather than be read again for each.
  bool racyListingsServeTheInterval = false;
};

class DirectoryCache {
 public:
  // How long a listing whose stamp was checked is used without checking it
  // again, for lookups that find their name.
  static constexpr std::int64_t kRevalidateNanoseconds = 100'000'000;

  using Clock = std::function<std::int64_t()>;
  explicit DirectoryCache(const ListingOptions& options = {});
  ~DirectoryCache();
  DirectoryCache(const DirectoryCache&) = delete;
  DirectoryCache& operator=(const DirectoryCache&) = delete;
  enum class Found { kNone, kOne, kSeveral };
  struct Match {
    Found found = Found::kNone;
    // When kOne: the name as the listing holds it, good until the next use
    // or change of the cache.
    std::string_view hostName;
  };

  // Looks up a name, given as its CP437 upper case, in the host directory.
  // Strict checks the directory's stamp whatever the answer (for a name
  // about to be created). Gives 0, or the errno of a directory that cannot
  // be read.
  int Lookup(const std::string& directory, std::string_view upperName, Match& match, bool strict = false);
  // Gives each host name of the directory that stands alone for its DOS
  // name (names that differ only in case are left out), in order of their
  // upper case, to each. The stamp is checked first. Gives 0 or an errno.
  int List(const std::string& directory, const std::function<void(std::string_view hostName)>& each);
  // Makes sure that a directory reached through a path is one: 0 when its
  // listing was checked within the interval, else after a stat of it; the
  // errno of that stat, or ENOTDIR.
  int Check(const std::string& directory);

  // The directory whose names the kept listing of a path holds, open since
  // its reading (-1 when no listing is kept): the one a name found in that
  // listing lies in, even when it was renamed since. Owned by the cache,
  // good until the next use or change of it.
  int OpenDirectory(const std::string& directory) const;

  // Drops the listing of a directory, so that the next use reads it again.
  void Forget(const std::string& directory);
  // This program erased or created a host name in the directory.
  void NoteErased(const std::string& directory, const std::string& hostName);
  void NoteCreated(const std::string& directory, const std::string& hostName);

  // The counts that the tests and the benchmark read: how many times a
  // directory was read, and how many system calls named a directory's path.
  std::uint64_t reads() const { return reads_; }
  std::uint64_t pathCalls() const { return pathCalls_; }

 private:
  struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const Stamp& o) const;
  };
  // A name of the listing: its host bytes in the arena, followed by its
  // upper case when that differs from them. The first bytes of the upper
  // case, kept beside, order most names without a look into the arena
  // when the listing is sorted.
  struct Record {
    std::uint64_t prefix = 0;
    std::uint32_t offset = 0;
    std::uint8_t hostLength = 0;
    std::uint8_t upperLength = 0;  // 0: the host bytes are the upper case
    bool erased = false;
  };
  static_assert(sizeof(Record) <= 16, "a listing takes at most 16 bytes a name beside the name's bytes");
  struct Listing {
    Stamp stamp;           // when read, or when last found unchanged
    bool racy = false;     // read within a tick of the directory's last change
    timespec racyUntil{};  // the wall time when that tick has passed
    bool ownChangeKnown = false;
    int watch = -1;               // the host's watch of the directory, or -1
    int directory = -1;           // the directory read, kept open, or -1
    bool stale = false;           // a reported change that the listing does not show
    timespec ownChangeEnd{};      // the wall time right after this program's last change
    std::int64_t checkedAt = 0;   // clock time when the stamp was last found current
    std::int64_t readAt = 0;      // clock time just before the names were read
    std::vector<Record> records;  // ordered by upper case, then host name
    std::string arena;
    // The upper cases' index: open addressing over a power of two of slots,
    // each 0 or one more than the index of the first record of an upper
    // case. A lookup is one probe, seldom more; built with each reading,
    // and again when a creation moves records.
    std::vector<std::uint32_t> index;
    std::uint64_t lastUse = 0;

    std::string_view Host(const Record& r) const { return {arena.data() + r.offset, r.hostLength}; }
    std::string_view Upper(const Record& r) const {
      return r.upperLength == 0 ? Host(r) : std::string_view(arena.data() + r.offset + r.hostLength, r.upperLength);
    }
    // Now as the clock read it, lag how far behind the true time that may be.
    bool Recent(std::int64_t now, std::int64_t lag) const {
      return !racy && now + lag - checkedAt < kRevalidateNanoseconds;
    }
    // Whether it was read within the interval.
    bool ReadWithin(std::int64_t now, std::int64_t lag) const { return now + lag - readAt < kRevalidateNanoseconds; }
    void Add(std::string_view host, std::string_view upper, std::vector<Record>::iterator at);
    void Add(std::string_view host, std::string_view upper);
    // The first record whose upper case is not below the given one.
    std::vector<Record>::const_iterator LowerBound(std::string_view upper) const;
    // The first record of an upper case, or the end when none has it.
    std::vector<Record>::const_iterator Find(std::string_view upper) const;
    void BuildIndex();
  };
  // What a use needs of a listing: kRecent, a stamp checked within the
  // interval; kFresh, a stamp checked now.
  enum class Need { kRecent, kFresh };
  // The longest upper case a listing holds, in bytes.
  static constexpr std::size_t kLongestKey = 12;

  int StampOf(const std::string& directory, Stamp& stamp);
  // The listing of a directory, read again when it may be out of date.
  int Current(const std::string& directory, Need need, Listing*& listing);
  int Read(const std::string& directory, Listing& listing);
  static Found Count(const Listing& listing, std::string_view upperName, std::string_view* hostName);
  // Whether a listing shows a host name as present, or as absent.
  static bool Shows(const Listing& listing, std::string_view hostName, bool present);
  // Marks the listing of a directory as changed by this program, which
  // erased or created hostName there. Gives the listing, with key set to the
  // name's upper case, or null when none is kept or the name is none that
  // a listing holds.
  Listing* NoteOwnChange(const std::string& directory, std::string_view hostName, std::string_view& key,
                         char (&keyBytes)[kLongestKey]);
  void Evict();
  // Drops a listing, and its watch.
  void Drop(std::map<std::string, Listing>::iterator it);
  // Starts watching a directory for a listing about to be read.
  void Watch(const std::string& directory, Listing& listing);
  // The watch must stand for the directory the reading opened.
  void ConfirmWatch(const std::string& directory, Listing& listing);
  // Takes the reported changes, marking each listing they do not agree with
  // as stale; changes for the listing given are dropped unseen, since it is
  // about to be read.
  void TakeChanges(const Listing* reading = nullptr);

  Clock clock_;
  // How far the clock may run behind the true time. A stamp is taken as
  // checked at the time the clock read, which is no later than the true
  // one; a listing is used without a check only while the true time since
  // is within the interval.
  std::int64_t clockLag_ = 0;
  bool racyServesInterval_ = false;
  bool keep_ = true;  // false: every use reads its directory again
  std::map<std::string, Listing> listings_;
  std::uint64_t useClock_ = 0;
  std::uint64_t reads_ = 0;
  std::uint64_t pathCalls_ = 0;
  int notify_ = -2;  // the host's change reports: -2 before the first use, -1 when there are none
  // Listings read again after this program had changed their directory.
  std::uint64_t ownChangeReadings_ = 0;
};

}  // namespace korvan
