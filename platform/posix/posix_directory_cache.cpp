#include "platform/posix/posix_directory_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <tuple>

#include "platform/cp437.h"
#include "platform/dos_names.h"
#include "platform/posix/posix_time.h"

namespace korvan {
namespace {

constexpr std::size_t kMaxListings = 16;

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
timespec Now() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return t;
}

// How long after a directory's change a further change can still carry the
// same time stamp. File systems with whole-second stamps (or the two-second
// ones of FAT) keep nanoseconds at zero; the others take the clock's tick,
// a few milliseconds at most.
long RacyWindowNanoseconds(const timespec& modified, const timespec& changed) {
  if (modified.tv_nsec == 0 && changed.tv_nsec == 0) return 3000000000L;
  return 50000000L;
}

// The DOS key of a host name, or nothing when DOS cannot list it.
std::optional<std::string> DosKeyOf(std::string_view hostName) {
  bool ok = true;
  std::string cp437 = Utf8ToCp437(hostName, &ok);
  if (!ok || !IsListableDosName(cp437)) return std::nullopt;
  return DosUpper(cp437);
}

}  // namespace

bool DirectoryCache::Stamp::operator==(const Stamp& o) const {
  return device == o.device && inode == o.inode && SameTime(modified, o.modified) && SameTime(changed, o.changed);
}

int DirectoryCache::StampOf(const std::string& directory, Stamp& stamp) {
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
  const timespec start = Now();
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    int e = errno;
    close(fd);
    return e;
  }
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    int e = errno;
    close(fd);
    return e;
  }
  std::vector<Name> names;
  errno = 0;
  while (dirent* d = readdir(dir)) {
    std::string_view host(d->d_name);
    if (host == "." || host == "..") continue;
    if (auto key = DosKeyOf(host)) names.push_back(Name{std::move(*key), std::string(host), false});
  }
  int readError = errno;
  closedir(dir);
  if (readError != 0) return readError;
  std::sort(names.begin(), names.end(),
            [](const Name& a, const Name& b) { return std::tie(a.upper, a.host) < std::tie(b.upper, b.host); });

  // The stamp is taken before the names: a change made while they were read
  // gives a newer stamp, and the next use reads the directory again.
  listing.stamp = Stamp{st.st_dev, st.st_ino, ModificationTime(st), ChangeTime(st)};
  listing.names = std::move(names);
  const timespec lastChange = Later(listing.stamp.modified, listing.stamp.changed);
  const long window = RacyWindowNanoseconds(listing.stamp.modified, listing.stamp.changed);
  const bool ownChangeLast = listing.afterOwnChange && *listing.afterOwnChange == listing.stamp;
  listing.racy = !ownChangeLast && Before(start, Plus(lastChange, window));
  return 0;
}

int DirectoryCache::Current(const std::string& directory, Listing*& listing) {
  listing = nullptr;
  Stamp now;
  if (int e = StampOf(directory, now)) {
    listings_.erase(directory);
    return e;
  }
  auto it = listings_.find(directory);
  // A racy listing is read again on every use until the tick has passed.
  const bool fresh = it != listings_.end() && it->second.stamp == now && !it->second.racy;
  if (!fresh) {
    if (it == listings_.end()) {
      Evict();
      it = listings_.emplace(directory, Listing{}).first;
    }
    if (int e = Read(directory, it->second)) {
      listings_.erase(it);
      return e;
    }
  }
  it->second.lastUse = ++useClock_;
  listing = &it->second;
  return 0;
}

DirectoryCache::Found DirectoryCache::Count(const Listing& listing, std::string_view upperName,
                                            std::string* hostName) {
  auto lower = std::lower_bound(listing.names.begin(), listing.names.end(), upperName,
                                [](const Name& n, std::string_view key) { return n.upper < key; });
  Found found = Found::kNone;
  for (auto it = lower; it != listing.names.end() && it->upper == upperName; ++it) {
    if (it->erased) continue;
    if (found != Found::kNone) return Found::kSeveral;
    found = Found::kOne;
    if (hostName) *hostName = it->host;
  }
  return found;
}

int DirectoryCache::Lookup(const std::string& directory, std::string_view upperName, Match& match) {
  match = Match{};
  Listing* listing = nullptr;
  if (int e = Current(directory, listing)) return e;
  match.found = Count(*listing, upperName, &match.hostName);
  return 0;
}

int DirectoryCache::List(const std::string& directory, std::vector<std::string>& hostNames) {
  hostNames.clear();
  Listing* listing = nullptr;
  if (int e = Current(directory, listing)) return e;
  const auto& names = listing->names;
  for (std::size_t i = 0; i < names.size();) {
    std::size_t end = i;
    std::size_t live = 0, which = 0;
    for (; end < names.size() && names[end].upper == names[i].upper; ++end) {
      if (!names[end].erased) {
        ++live;
        which = end;
      }
    }
    if (live == 1) hostNames.push_back(names[which].host);
    i = end;
  }
  return 0;
}

void DirectoryCache::Forget(const std::string& directory) { listings_.erase(directory); }

void DirectoryCache::ApplyOwnChange(const std::string& directory, Listing& listing) {
  Stamp after;
  if (StampOf(directory, after) != 0) {
    listings_.erase(directory);
    return;
  }
  listing.stamp = after;
  listing.afterOwnChange = after;
}

void DirectoryCache::NoteErased(const std::string& directory, const std::string& hostName) {
  auto it = listings_.find(directory);
  if (it == listings_.end()) return;
  std::optional<std::string> key = DosKeyOf(hostName);
  if (!key) return;
  auto& names = it->second.names;
  auto lower = std::lower_bound(names.begin(), names.end(), *key,
                                [](const Name& n, const std::string& k) { return n.upper < k; });
  for (auto n = lower; n != names.end() && n->upper == *key; ++n) {
    if (n->host == hostName) n->erased = true;
  }
  ApplyOwnChange(directory, it->second);
}

void DirectoryCache::NoteCreated(const std::string& directory, const std::string& hostName) {
  auto it = listings_.find(directory);
  if (it == listings_.end()) return;
  if (std::optional<std::string> key = DosKeyOf(hostName)) {
    auto& names = it->second.names;
    Name name{std::move(*key), hostName, false};
    auto at = std::lower_bound(names.begin(), names.end(), name, [](const Name& a, const Name& b) {
      return std::tie(a.upper, a.host) < std::tie(b.upper, b.host);
    });
    if (at != names.end() && at->upper == name.upper && at->host == name.host) {
      at->erased = false;
    } else {
      names.insert(at, std::move(name));
    }
  }
  ApplyOwnChange(directory, it->second);
}

void DirectoryCache::Evict() {
  if (listings_.size() < kMaxListings) return;
  auto oldest = std::min_element(listings_.begin(), listings_.end(), [](const auto& a, const auto& b) {
    return a.second.lastUse < b.second.lastUse;
  });
  listings_.erase(oldest);
}

}  // namespace korvan
