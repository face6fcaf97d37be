#include "platform/posix/posix_dos_paths.h"

#include <algorithm>
#include <cerrno>

#include "dos/dos_names.h"
#include "platform/posix/posix_errors.h"
#include "text/cp437.h"

namespace korvan {
namespace {

DosError DirectoryErrorOf(int e) { return DosErrorOfErrno(e, ErrnoUse::kDirectory); }

}  // namespace

DosError SplitDosPath(std::string_view path, DosPath& out) {
  // The directories' room is kept: a caller that splits path after path
  // with the same DosPath allocates once.
  out.absolute = false;
  out.directories.clear();
  out.name = {};
  if (path.size() >= 2 && path[1] == ':') return dos_error::kInvalidDrive;
  if (!path.empty() && path.front() == '\\') {
    out.absolute = true;
    path.remove_prefix(1);
  }
  for (;;) {
    std::size_t slash = path.find('\\');
    if (slash == std::string_view::npos) {
      out.name = path;
      return dos_error::kNone;
    }
    std::string_view part = path.substr(0, slash);
    if (part.empty()) return dos_error::kPathNotFound;
    out.directories.push_back(part);
    path.remove_prefix(slash + 1);
  }
}

std::string JoinHostPath(const std::string& directory, std::string_view name) {
  std::string out;
  JoinHostPathInto(directory, name, out);
  return out;
}

void JoinHostPathInto(const std::string& directory, std::string_view name, std::string& out) {
  out.assign(directory);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
}

bool IsOwnerWritable(const struct stat& st) { return (st.st_mode & S_IWUSR) != 0; }

std::uint8_t DosAttributesOf(const struct stat& st, std::string_view dosName) {
  std::uint8_t a = S_ISDIR(st.st_mode) ? attribute::kDirectory : attribute::kArchive;
  if (!IsOwnerWritable(st)) a |= attribute::kReadOnly;
  if (!dosName.empty() && dosName.front() == '.' && dosName != "." && dosName != "..") a |= attribute::kHidden;
  return a;
}

int DosPathResolver::Stat(const std::string& path, struct stat& st) {
  ++pathCalls_;
  return stat(path.c_str(), &st) == 0 ? 0 : errno;
}

bool DosPathResolver::Absent(const std::string& path) {
  ++pathCalls_;
  struct stat link {};
  return lstat(path.c_str(), &link) != 0 && errno == ENOENT;
}

DosError DosPathResolver::FindChildName(const std::string& directory, std::string_view dosName, ResolvedName& entry) {
  entry.directory.assign(directory);
  if (dosName == "." || dosName == "..") {
    entry.hostName.clear();
    if (dosName == ".") {
      entry.hostPath.assign(directory);
    } else {
      JoinHostPathInto(directory, "..", entry.hostPath);
    }
    return dos_error::kNone;
  }
  // A listable name holds no wildcard.
  char upperBytes[kLongestListableName];
  if (!ListableDosUpper(dosName, upperBytes)) return dos_error::kFileNotFound;
  DirectoryCache::Match match;
  if (int e = cache_.Lookup(directory, std::string_view(upperBytes, dosName.size()), match)) {
    return DirectoryErrorOf(e);
  }
  if (match.found != DirectoryCache::Found::kOne) return dos_error::kFileNotFound;
  // The entry's strings keep their room: a caller that finds name after
  // name with the same entry copies bytes, and allocates nothing.
  JoinHostPathInto(directory, match.hostName, entry.hostPath);
  entry.hostName.assign(match.hostName);
  return dos_error::kNone;
}

// Checked with a fresh stat.
DosError DosPathResolver::FindChild(const std::string& directory, std::string_view dosName, ResolvedName& entry) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (DosError err = FindChildName(directory, dosName, entry)) return err;
    const std::string& path = entry.hostPath;
    if (entry.hostName.empty()) {
      entry.dosName = dosName;
      if (int e = Stat(path, entry.st)) return DirectoryErrorOf(e);
      return dos_error::kNone;
    }
    const int e = Stat(path, entry.st);
    if (e == 0) {
      // FIFOs, sockets and devices are never listed, never opened.
      if (!S_ISREG(entry.st.st_mode) && !S_ISDIR(entry.st.st_mode)) return dos_error::kFileNotFound;
      const std::string& host = entry.hostName;
      const bool ascii =
          std::all_of(host.begin(), host.end(), [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; });
      if (ascii) {
        entry.dosName.assign(host);  // the same bytes in code page 437
      } else {
        entry.dosName = Utf8ToCp437(host);
      }
      return dos_error::kNone;
    }
    // Gone since the directory was read, or the directory itself is no
    // longer one: read it again.
    if ((e == ENOENT && Absent(path)) || e == ENOTDIR) {
      cache_.Forget(directory);
      continue;
    }
    return dos_error::kFileNotFound;  // a dangling or looping link, or out of reach
  }
  return dos_error::kFileNotFound;
}

// Steps from a directory into its subdirectory of a DOS name. The listing
// the name is found in stands for the subdirectory's existence; its own
// listing, checked as the cache checks it, for its being a directory.
DosError DosPathResolver::EnterChild(std::string& directory, std::string_view dosName) {
  if (!IsListableDosName(dosName)) return dos_error::kPathNotFound;
  const std::string upper = DosUpper(dosName);
  for (int attempt = 0; attempt < 2; ++attempt) {
    DirectoryCache::Match match;
    if (int e = cache_.Lookup(directory, upper, match)) return DirectoryErrorOf(e);
    if (match.found != DirectoryCache::Found::kOne) return dos_error::kPathNotFound;
    std::string child = JoinHostPath(directory, match.hostName);
    const int e = cache_.Check(child);
    if (e == 0) {
      directory = std::move(child);
      return dos_error::kNone;
    }
    if (e == ENOENT && Absent(child)) {
      cache_.Forget(directory);
      continue;
    }
    return dos_error::kPathNotFound;  // a file, a dangling link, or out of reach
  }
  return dos_error::kPathNotFound;
}

DosError DosPathResolver::ResolveDirectory(const DosPath& path, std::string& directory) {
  directory = path.absolute ? "/" : ".";
  for (std::string_view part : path.directories) {
    if (HasWildcard(part)) return dos_error::kPathNotFound;
    if (part == ".") continue;  // the directory itself, which the next use checks
    if (part == "..") {
      directory = JoinHostPath(directory, "..");
      if (int e = cache_.Check(directory)) return DirectoryErrorOf(e);
      continue;
    }
    if (DosError err = EnterChild(directory, part)) return err;
  }
  return dos_error::kNone;
}

DosError DosPathResolver::ResolveEntry(std::string_view path, ResolvedName& entry, bool withStat) {
  DosPath parts;
  if (DosError err = SplitDosPath(path, parts)) return err;
  std::string directory;
  if (DosError err = ResolveDirectory(parts, directory)) return err;
  if (parts.name.empty()) return dos_error::kPathNotFound;
  return withStat ? FindChild(directory, parts.name, entry) : FindChildName(directory, parts.name, entry);
}

DosError DosPathResolver::ResolveCreateTarget(std::string_view path, std::string& directory, std::string& hostName,
                                              bool& exists) {
  exists = false;
  DosPath parts;
  if (DosError err = SplitDosPath(path, parts)) return err;
  if (DosError err = ResolveDirectory(parts, directory)) return err;
  const std::string_view name = parts.name;
  if (name == "." || name == "..") return dos_error::kAccessDenied;
  if (HasWildcard(name) || !IsListableDosName(name)) return dos_error::kPathNotFound;
  for (int attempt = 0; attempt < 2; ++attempt) {
    DirectoryCache::Match match;
    if (int e = cache_.Lookup(directory, DosUpper(name), match, true)) return DirectoryErrorOf(e);
    // Several host names differing only in case: the name stands for none
    // of them, and a new one would only add to them.
    if (match.found == DirectoryCache::Found::kSeveral) return dos_error::kAccessDenied;
    if (match.found == DirectoryCache::Found::kNone) break;
    if (!Absent(JoinHostPath(directory, match.hostName))) {
      hostName.assign(match.hostName);
      exists = true;
      return dos_error::kNone;
    }
    cache_.Forget(directory);
  }
  hostName = Cp437ToUtf8(name);
  return dos_error::kNone;
}

DosError DosPathResolver::ResolveExisting(std::string_view dosPath, std::string& hostPath) {
  ResolvedName entry;
  if (DosError err = ResolveEntry(dosPath, entry)) return err;
  hostPath = entry.hostPath;
  return dos_error::kNone;
}

}  // namespace korvan
