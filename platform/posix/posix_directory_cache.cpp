#include "platform/posix/posix_directory_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/inotify.h>
#endif

#include <algorithm>
#include <cerrno>

#include "dos/dos_names.h"
#include "platform/posix/posix_time.h"
#include "text/cp437.h"

namespace korvan {
namespace {

constexpr std::size_t kMaxListings = 16;
// The readings again of listings for changes of this program's own (the
// directory's last change was its own) from which on readings are watched.
// A reading for another program's change counts for nothing: a run that
// changed its directory once, then waits for another program that changes
// it, keeps no watch.
constexpr std::uint64_t kReadingsBeforeWatching = 2;
// A name DOS can list has at most 12 characters, each of at most three bytes
// in UTF-8; longer host names need no closer look.
constexpr std::size_t kMaxHostBytes = 12 * 3;

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
bool Before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}
timespec Later(const timespec& a, const timespec& b) { return Before(a, b) ? b : a; }
timespec Plus(timespec t, long nanoseconds) {
  t.tv_sec += nanoseconds / 1000000000L;
  t.tv_nsec += nanoseconds % 1000000000L;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}
timespec WallNow() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return t;
}
std::int64_t MonotonicNanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

#ifdef CLOCK_MONOTONIC_COARSE
std::int64_t CoarseMonotonicNanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}
#endif

// How long after a directory's change a further change can still carry the
// same time stamp. File systems with whole-second stamps (or the two-second
// ones of FAT) keep nanoseconds at zero; the others take the clock's tick,
// a few milliseconds at most.
long RacyWindowNanoseconds(const timespec& modified, const timespec& changed) {
  if (modified.tv_nsec == 0 && changed.tv_nsec == 0) return 3000000000L;
  return 50000000L;
}

// The DOS key of a host name, its CP437 upper case, written into key; false
// when DOS cannot list the name.
bool DosKeyOf(std::string_view hostName, char (&key)[kLongestListableName], std::string_view& out) {
  if (hostName.size() > kMaxHostBytes) return false;
  const bool ascii = std::all_of(hostName.begin(), hostName.end(), [](char c) { return (c & 0x80) == 0; });
  if (ascii) {  // the same bytes in code page 437
    if (!ListableDosUpper(hostName, key)) return false;
    out = std::string_view(key, hostName.size());
    return true;
  }
  bool ok = true;
  const std::string cp437 = Utf8ToCp437(hostName, &ok);
  if (!ok || !ListableDosUpper(cp437, key)) return false;
  out = std::string_view(key, cp437.size());
  return true;
}

// FNV-1a, over the dozen bytes of a key at most.
std::uint32_t HashOf(std::string_view key) {
  std::uint32_t h = 2166136261u;
  for (char c : key) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

// The first eight bytes of a name, in an order that agrees with the order of
// the names: names hold no zero byte.
std::uint64_t PrefixOf(std::string_view name) {
  std::uint64_t prefix = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    prefix = (prefix << 8) | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
  }
  return prefix;
}

#ifdef __linux__
// The changes that alter a directory's names, and the end of the directory.
constexpr std::uint32_t kWatchedChanges =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_ONLYDIR;
#endif

// A listing shrinks to its size when it holds far less than it could.
template <typename T>
void ShrinkWhenLoose(T& container) {
  if (container.capacity() - container.size() > container.size() / 4 + 64) container.shrink_to_fit();
}

}  // namespace

DirectoryCache::DirectoryCache(const ListingOptions& options)
    : clock_(MonotonicNanoseconds),
      racyServesInterval_(options.racyListingsServeTheInterval),
      keep_(options.listings == DirectoryListings::kKept) {
  if (options.clock) {
    clock_ = options.clock;
    clockLag_ = options.clockLag;
    return;
  }
#ifdef CLOCK_MONOTONIC_COARSE
  // The clock as of its last tick costs a fraction of a precise read, and
  // runs behind by less than its resolution; twice that leaves room for a
  // tick that comes late. A coarser one is not worth the shorter interval.
  constexpr long kCoarsest = 10'000'000;
  timespec resolution{};
  if (clock_getres(CLOCK_MONOTONIC_COARSE, &resolution) == 0 && resolution.tv_sec == 0 &&
      resolution.tv_nsec <= kCoarsest) {
    clock_ = CoarseMonotonicNanoseconds;
    clockLag_ = 2 * static_cast<std::int64_t>(resolution.tv_nsec);
  }
#endif
}

DirectoryCache::~DirectoryCache() {
  for (auto& [path, listing] : listings_) {
    if (listing.directory >= 0) close(listing.directory);
  }
  if (notify_ >= 0) close(notify_);
}

bool DirectoryCache::Stamp::operator==(const Stamp& o) const {
  return device == o.device && inode == o.inode && SameTime(modified, o.modified) && SameTime(changed, o.changed);
}

void DirectoryCache::Listing::Add(std::string_view host, std::string_view upper, std::vector<Record>::iterator at) {
  Record r;
  r.prefix = PrefixOf(upper);
  r.offset = static_cast<std::uint32_t>(arena.size());
  r.hostLength = static_cast<std::uint8_t>(host.size());
  arena.append(host);
  if (upper != host) {
    r.upperLength = static_cast<std::uint8_t>(upper.size());
    arena.append(upper);
  }
  records.insert(at, r);
}

void DirectoryCache::Listing::Add(std::string_view host, std::string_view upper) { Add(host, upper, records.end()); }

void DirectoryCache::Listing::BuildIndex() {
  std::size_t slots = 16;
  while (slots < 2 * records.size()) slots *= 2;
  index.assign(slots, 0);
  const std::size_t mask = slots - 1;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string_view upper = Upper(records[i]);
    if (i > 0 && Upper(records[i - 1]) == upper) continue;  // a case twin: its run's first record stands for it
    std::size_t slot = HashOf(upper) & mask;
    while (index[slot] != 0) slot = (slot + 1) & mask;
    index[slot] = static_cast<std::uint32_t>(i + 1);
  }
}

std::vector<DirectoryCache::Record>::const_iterator DirectoryCache::Listing::Find(std::string_view upper) const {
  if (index.empty()) return records.end();
  const std::size_t mask = index.size() - 1;
  for (std::size_t slot = HashOf(upper) & mask; index[slot] != 0; slot = (slot + 1) & mask) {
    const Record& r = records[index[slot] - 1];
    if (Upper(r) == upper) return records.begin() + (index[slot] - 1);
  }
  return records.end();
}

std::vector<DirectoryCache::Record>::const_iterator DirectoryCache::Listing::LowerBound(std::string_view upper) const {
  const std::uint64_t prefix = PrefixOf(upper);
  return std::lower_bound(records.begin(), records.end(), upper, [this, prefix](const Record& r, std::string_view key) {
    return r.prefix != prefix ? r.prefix < prefix : Upper(r) < key;
  });
}

int DirectoryCache::StampOf(const std::string& directory, Stamp& stamp) {
  ++pathCalls_;
  struct stat st {};
  if (stat(directory.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.modified = ModificationTime(st);
  stamp.changed = ChangeTime(st);
  return 0;
}

int DirectoryCache::Read(const std::string& directory, Listing& listing) {
  ++reads_;
  ++pathCalls_;
  Watch(directory, listing);
  const timespec start = WallNow();
  // Never waits: a FIFO put in the directory's place is no directory.
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    int e = errno;
    close(fd);
    return e;
  }
  ConfirmWatch(directory, listing);
  // The directory read stays open for what is done to the names found in
  // it; the reading's own descriptor goes with its stream.
  const int kept = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (kept < 0) {
    int e = errno;
    close(fd);
    return e;
  }
  if (listing.directory >= 0) close(listing.directory);
  listing.directory = kept;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    int e = errno;
    close(fd);
    return e;
  }
  // The listing's storage is used again: a failed reading drops the listing.
  listing.records.clear();
  listing.arena.clear();
  errno = 0;
  while (dirent* d = readdir(dir)) {
    std::string_view host(d->d_name);
    if (host == "." || host == "..") continue;
    char keyBytes[kLongestListableName];
    std::string_view key;
    if (DosKeyOf(host, keyBytes, key)) listing.Add(host, key);
  }
  int readError = errno;
  closedir(dir);
  if (readError != 0) return readError;
  const Listing& l = listing;
  std::sort(listing.records.begin(), listing.records.end(), [&l](const Record& a, const Record& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    const std::string_view ua = l.Upper(a), ub = l.Upper(b);
    return ua != ub ? ua < ub : l.Host(a) < l.Host(b);
  });
  ShrinkWhenLoose(listing.records);
  ShrinkWhenLoose(listing.arena);
  listing.BuildIndex();

  // The stamp is taken before the names: a change made while they were read
  // gives a newer stamp, and the next check reads the directory again.
  const Stamp stamp{st.st_dev, st.st_ino, ModificationTime(st), ChangeTime(st)};
  if (stamp.device != listing.stamp.device || stamp.inode != listing.stamp.inode) listing.ownChangeKnown = false;
  listing.stamp = stamp;
  const timespec lastChange = Later(stamp.modified, stamp.changed);
  const long window = RacyWindowNanoseconds(stamp.modified, stamp.changed);
  // The last change was this program's own when no change came after it.
  const bool ownChangeLast = listing.ownChangeKnown && !Before(listing.ownChangeEnd, lastChange);
  listing.racyUntil = Plus(lastChange, window);
  listing.racy = !ownChangeLast && Before(start, listing.racyUntil);
  listing.stale = false;
  return 0;
}

bool DirectoryCache::Shows(const Listing& listing, std::string_view hostName, bool present) {
  char keyBytes[kLongestListableName];
  std::string_view key;
  if (!DosKeyOf(hostName, keyBytes, key)) return true;  // a name DOS cannot list is in no listing
  bool live = false;
  for (auto r = listing.Find(key); r != listing.records.end() && listing.Upper(*r) == key; ++r) {
    if (listing.Host(*r) == hostName && !r->erased) live = true;
  }
  return live == present;
}

void DirectoryCache::Watch(const std::string& directory, Listing& listing) {
#ifdef __linux__
  // Only a run that keeps changing its directories takes reports: a watch
  // costs the host a wait when the run ends, as long as a few readings of a
  // large directory.
  if (!keep_ || (notify_ == -2 && ownChangeReadings_ < kReadingsBeforeWatching)) return;
  if (notify_ == -2) {
    notify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notify_ < 0) notify_ = -1;
  }
  if (notify_ < 0) return;
  // The same directory reached by two paths has one watch: it serves the
  // listing that took it first, and the other goes without.
  ++pathCalls_;
  const int watch = inotify_add_watch(notify_, directory.c_str(), kWatchedChanges);
  const bool taken = std::any_of(listings_.begin(), listings_.end(), [&](const auto& other) {
    return &other.second != &listing && other.second.watch == watch;
  });
  if (watch != listing.watch) {
    if (listing.watch >= 0) inotify_rm_watch(notify_, listing.watch);
    listing.watch = watch >= 0 && !taken ? watch : -1;
  }
  // What was reported before this reading, the reading shows.
  TakeChanges(&listing);
#else
  (void)directory;
  (void)listing;
#endif
}

void DirectoryCache::ConfirmWatch(const std::string& directory, Listing& listing) {
#ifdef __linux__
  if (listing.watch < 0) return;
  // A watch of the same directory is the one it has; another one means that
  // the path named another directory when the watch began.
  ++pathCalls_;
  const int watch = inotify_add_watch(notify_, directory.c_str(), kWatchedChanges);
  if (watch == listing.watch) return;
  const bool taken =
      std::any_of(listings_.begin(), listings_.end(), [&](const auto& other) { return other.second.watch == watch; });
  if (watch >= 0 && !taken) inotify_rm_watch(notify_, watch);
  inotify_rm_watch(notify_, listing.watch);
  listing.watch = -1;
#else
  (void)directory;
  (void)listing;
#endif
}

void DirectoryCache::TakeChanges(const Listing* reading) {
#ifdef __linux__
  if (notify_ < 0) return;
  alignas(inotify_event) char buffer[8192];
  for (;;) {
    const ssize_t got = read(notify_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;  // none left
    for (ssize_t at = 0; at < got;) {
      const auto* change = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + change->len);
      if (change->mask & IN_Q_OVERFLOW) {  // reports were lost
        for (auto& [path, l] : listings_) {
          if (&l != reading && l.watch >= 0) l.stale = true;
        }
        continue;
      }
      auto it = std::find_if(listings_.begin(), listings_.end(),
                             [&](const auto& entry) { return entry.second.watch == change->wd; });
      if (it == listings_.end() || &it->second == reading) continue;
      Listing& l = it->second;
      if (change->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        l.stale = true;
      } else if (change->len > 0) {
        const bool present = (change->mask & (IN_CREATE | IN_MOVED_TO)) != 0;
        if (!Shows(l, std::string_view(change->name), present)) l.stale = true;
      }
    }
    // A read that left room for more took every report there was.
    if (static_cast<std::size_t>(got) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof buffer) return;
  }
#else
  (void)reading;
#endif
}

void DirectoryCache::Drop(std::map<std::string, Listing>::iterator it) {
#ifdef __linux__
  if (it->second.watch >= 0 && notify_ >= 0) inotify_rm_watch(notify_, it->second.watch);
#endif
  if (it->second.directory >= 0) close(it->second.directory);
  listings_.erase(it);
}

int DirectoryCache::Current(const std::string& directory, Need need, Listing*& listing) {
  listing = nullptr;
  const std::int64_t now = clock_();
  auto it = listings_.find(directory);
  bool readAgain = true;
  // Whether the listing is read again for a change of this program's own:
  // the directory's last change came no later than this program's last.
  bool forOwnChange = false;
  if (it != listings_.end() && !it->second.stale && keep_) {
    Listing& l = it->second;
    const bool watched = l.watch >= 0;
    if (l.racy && watched && !Before(WallNow(), l.racyUntil)) l.racy = false;
    if (need == Need::kRecent && l.racy && racyServesInterval_ && l.ReadWithin(now, clockLag_)) {
      // No stamp is checked within the interval: a racy reading answers as
      // any other does.
      readAgain = false;
    } else if (l.racy && !watched) {
      // read again on every use
    } else if (need == Need::kRecent && !l.racy && l.Recent(now, clockLag_)) {
      readAgain = false;
    } else {
      Stamp stamp;
      if (int e = StampOf(directory, stamp)) {
        Drop(it);
        return e;
      }
      if (watched) {
        // The same directory, and no change reported that the listing does
        // not show.
        TakeChanges();
        if (!l.stale && stamp.device == l.stamp.device && stamp.inode == l.stamp.inode) {
          l.stamp = stamp;
          l.checkedAt = now;
          readAgain = false;
        }
      } else if (stamp == l.stamp) {
        l.checkedAt = now;
        readAgain = false;
      } else {
        forOwnChange = l.ownChangeKnown && !Before(l.ownChangeEnd, Later(stamp.modified, stamp.changed));
      }
    }
  }
  if (readAgain) {
    if (forOwnChange) ++ownChangeReadings_;
    if (it == listings_.end()) {
      Evict();
      it = listings_.emplace(directory, Listing{}).first;
    }
    if (int e = Read(directory, it->second)) {
      Drop(it);
      return e;
    }
    it->second.checkedAt = now;
    it->second.readAt = now;
  }
  it->second.lastUse = ++useClock_;
  listing = &it->second;
  return 0;
}

DirectoryCache::Found DirectoryCache::Count(const Listing& listing, std::string_view upperName,
                                            std::string_view* hostName) {
  Found found = Found::kNone;
  for (auto it = listing.Find(upperName); it != listing.records.end() && listing.Upper(*it) == upperName; ++it) {
    if (it->erased) continue;
    if (found != Found::kNone) return Found::kSeveral;
    found = Found::kOne;
    if (hostName) *hostName = listing.Host(*it);
  }
  return found;
}

int DirectoryCache::Lookup(const std::string& directory, std::string_view upperName, Match& match, bool strict) {
  match = Match{};
  Listing* listing = nullptr;
  if (int e = Current(directory, strict ? Need::kFresh : Need::kRecent, listing)) return e;
  match.found = Count(*listing, upperName, &match.hostName);
  return 0;
}

int DirectoryCache::List(const std::string& directory, const std::function<void(std::string_view)>& each) {
  Listing* listing = nullptr;
  if (int e = Current(directory, Need::kFresh, listing)) return e;
  const auto& records = listing->records;
  for (std::size_t i = 0; i < records.size();) {
    const std::string_view upper = listing->Upper(records[i]);
    std::size_t end = i;
    std::size_t live = 0, which = 0;
    for (; end < records.size() && listing->Upper(records[end]) == upper; ++end) {
      if (!records[end].erased) {
        ++live;
        which = end;
      }
    }
    if (live == 1) each(listing->Host(records[which]));
    i = end;
  }
  return 0;
}

int DirectoryCache::Check(const std::string& directory) {
  const std::int64_t now = clock_();
  auto it = listings_.find(directory);
  if (keep_ && it != listings_.end() && it->second.Recent(now, clockLag_)) return 0;
  Stamp stamp;
  if (int e = StampOf(directory, stamp)) {
    if (it != listings_.end()) Drop(it);
    return e;
  }
  if (it != listings_.end() && !it->second.racy && stamp == it->second.stamp) it->second.checkedAt = now;
  return 0;
}

int DirectoryCache::OpenDirectory(const std::string& directory) const {
  auto it = listings_.find(directory);
  return it == listings_.end() ? -1 : it->second.directory;
}

void DirectoryCache::Forget(const std::string& directory) {
  auto it = listings_.find(directory);
  if (it != listings_.end()) Drop(it);
}

DirectoryCache::Listing* DirectoryCache::NoteOwnChange(const std::string& directory, std::string_view hostName,
                                                       std::string_view& key, char (&keyBytes)[kLongestKey]) {
  auto it = listings_.find(directory);
  if (it == listings_.end()) return nullptr;
  Listing& listing = it->second;
  listing.ownChangeKnown = true;
  listing.ownChangeEnd = WallNow();
  if (!DosKeyOf(hostName, keyBytes, key)) return nullptr;
  return &listing;
}

void DirectoryCache::NoteErased(const std::string& directory, const std::string& hostName) {
  char keyBytes[kLongestKey];
  std::string_view key;
  Listing* listing = NoteOwnChange(directory, hostName, key, keyBytes);
  if (listing == nullptr) return;
  Listing& l = *listing;
  for (auto r = l.records.begin() + (l.Find(key) - l.records.begin()); r != l.records.end() && l.Upper(*r) == key;
       ++r) {
    if (l.Host(*r) == hostName) r->erased = true;
  }
}

void DirectoryCache::NoteCreated(const std::string& directory, const std::string& hostName) {
  char keyBytes[kLongestKey];
  std::string_view key;
  Listing* listing = NoteOwnChange(directory, hostName, key, keyBytes);
  if (listing == nullptr) return;
  Listing& l = *listing;
  const std::string_view upper = key, host = hostName;
  auto at = l.records.begin() + (l.LowerBound(upper) - l.records.begin());
  while (at != l.records.end() && l.Upper(*at) == upper && l.Host(*at) < host) ++at;
  if (at != l.records.end() && l.Upper(*at) == upper && l.Host(*at) == host) {
    at->erased = false;
  } else {
    l.Add(host, upper, at);
    l.BuildIndex();  // the records after it have moved
  }
}

void DirectoryCache::Evict() {
  if (listings_.size() < kMaxListings) return;
  auto oldest = std::min_element(listings_.begin(), listings_.end(),
                                 [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; });
  Drop(oldest);
}

}  // namespace korvan
