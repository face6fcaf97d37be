// pkzip: the stand-in for the archiver that korvan runs to clean an archive.
//
//   pkzip -d ARCHIVE @LIST
//       removes from ARCHIVE the entries that LIST names, one name a line,
//       each line ended by CR LF (a bare LF is taken too).
//
// Both paths are DOS paths, resolved through the same DOS view of the host's
// files as korvan's own. A listed name stands for the entries whose raw name,
// after its last "/" and cut to 12 bytes, equals it without regard to case
// (code page 437 upper case): the name that korvan's entry table holds.
//
// Nothing is changed, and the exit code is 2, when the list is unclear or
// would empty the archive:
//   - a name stands for more entries than it is listed times, so which of
//     them were meant cannot be told;
//   - a listed name stands for no entry, or is empty;
//   - the list names nothing, or would remove every entry.
// Nothing is changed either, with exit code 3, when the list cannot be read,
// the archive cannot be opened or is read-only, or the new archive cannot be
// written. A bad command line gives the usage and exit code 1.
//
// The archive is written anew beside the old one and then renamed over it,
// so a run that fails leaves the old archive whole. The entries that stay
// keep their bytes; the file keeps its permission bits and, where the host
// allows, its owner.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cp437.h"
#include "platform/dos_names.h"
#include "platform/posix/posix_files.h"

namespace {

constexpr std::string_view kSelf = "pkzip";
constexpr int kDone = 0;
constexpr int kUsage = 1;
constexpr int kRefused = 2;
constexpr int kFailed = 3;
// The most bytes of an entry's name that korvan's entry table keeps.
constexpr std::size_t kTableNameBytes = 12;

void Complain(std::string_view message) {
  std::string line = std::string(kSelf) + ": " + std::string(message) + "\n";
  if (write(STDERR_FILENO, line.data(), line.size()) < 0) {
    // Nothing more can be said.
  }
}

int Usage() {
  Complain("usage: pkzip -d ARCHIVE @LIST");
  return kUsage;
}

// A name as the host shows it on stderr.
std::string Shown(std::string_view cp437) { return "\"" + korvan::Cp437ToUtf8(cp437) + "\""; }

// ---- the list

// The names of the list, in list order. False, with the reason, for a list
// that cannot be read.
bool ReadList(const std::string& hostPath, std::vector<std::string>& names, std::string& error) {
  int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  std::string bytes;
  char buffer[65536];
  while (true) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = std::strerror(errno);
      close(fd);
      return false;
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);

  std::string_view rest(bytes);
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    names.emplace_back(line);
  }
  return true;
}

// ---- the archive

// The name that korvan's entry table holds for a raw entry name, in the
// upper case in which names are compared.
std::string TableKey(std::string_view rawName) {
  if (std::size_t slash = rawName.rfind('/'); slash != std::string_view::npos) rawName.remove_prefix(slash + 1);
  return korvan::DosUpper(rawName.substr(0, kTableNameBytes));
}

class Archive {
 public:
  ~Archive() {
    if (zip_ != nullptr) zip_discard(zip_);
  }
  bool Open(const std::string& path, std::string& error) {
    int code = 0;
    // No consistency check of the local headers against the central
    // directory at opening: libzip's refuses the archives that Info-ZIP
    // writes to a pipe. A kept entry whose local header is missing still
    // fails the writing, which leaves the old archive whole.
    zip_ = zip_open(path.c_str(), 0, &code);
    if (zip_ == nullptr) {
      zip_error_t details;
      zip_error_init_with_code(&details, code);
      error = zip_error_strerror(&details);
      zip_error_fini(&details);
      return false;
    }
    return true;
  }
  zip_t* Get() { return zip_; }
  // Writes the archive anew and replaces the old one; the archive is closed
  // after this either way.
  bool Close(std::string& error) {
    if (zip_close(zip_) == 0) {
      zip_ = nullptr;
      return true;
    }
    error = zip_strerror(zip_);
    return false;
  }

 private:
  zip_t* zip_ = nullptr;
};

// The entries that the list stands for, by the safety rules; false, with the
// reason, when the list is not clear enough to act on.
bool ChooseEntries(zip_t* zip, const std::vector<std::string>& names, std::vector<zip_uint64_t>& chosen,
                   std::string& error) {
  if (names.empty()) {
    error = "the list names no entry";
    return false;
  }
  std::map<std::string, std::size_t> listed;  // key -> times listed
  std::map<std::string, std::string> written;  // key -> the name as first listed
  for (const std::string& name : names) {
    if (name.empty()) {
      error = "the list holds an empty line";
      return false;
    }
    std::string key = korvan::DosUpper(name);
    ++listed[key];
    written.emplace(key, name);
  }

  zip_int64_t count = zip_get_num_entries(zip, 0);
  std::map<std::string, std::vector<zip_uint64_t>> found;  // key -> entries
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    const char* raw = zip_get_name(zip, i, ZIP_FL_ENC_RAW);
    if (raw == nullptr) {
      error = "cannot read the name of an entry";
      return false;
    }
    std::string key = TableKey(raw);
    if (listed.count(key) != 0) found[key].push_back(i);
  }

  for (const auto& [key, times] : listed) {
    auto entries = found.find(key);
    if (entries == found.end()) {
      error = Shown(written[key]) + " stands for no entry";
      return false;
    }
    if (entries->second.size() > times) {
      error = Shown(written[key]) + " stands for " + std::to_string(entries->second.size()) +
              " entries but is listed " + std::to_string(times) + " times";
      return false;
    }
    chosen.insert(chosen.end(), entries->second.begin(), entries->second.end());
  }
  if (chosen.size() == static_cast<std::size_t>(count)) {
    error = "the list would remove every entry";
    return false;
  }
  return true;
}

// The archive's real path: a symbolic link is followed, so that the file it
// points to is replaced and the link stays a link.
bool RealPath(const std::string& hostPath, std::string& real, struct stat& status, std::string& error) {
  char buffer[PATH_MAX];
  if (realpath(hostPath.c_str(), buffer) == nullptr || stat(buffer, &status) != 0) {
    error = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    error = "not a file";
    return false;
  }
  real = buffer;
  return true;
}

// Gives the new archive the old one's owner (where the host lets it) and then
// its permission bits, which changing the owner may clear.
void KeepOwnerAndMode(const std::string& path, const struct stat& old) {
  struct stat now {};
  if (stat(path.c_str(), &now) != 0) return;
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && chown(path.c_str(), old.st_uid, old.st_gid) != 0) {
    // Only the superuser may give a file away; the new file stays the runner's.
  }
  if (chmod(path.c_str(), old.st_mode & 07777) != 0) Complain("cannot restore the permission bits: " + path);
}

// The DOS path of an argument, in code page 437 as korvan wrote it.
bool DosPathOf(std::string_view argument, std::string& dosPath) {
  bool ok = true;
  dosPath = korvan::Utf8ToCp437(argument, &ok);
  return ok && !dosPath.empty();
}

int Run(std::string_view archiveArgument, std::string_view listArgument) {
  std::string archiveDos, listDos;
  if (!DosPathOf(archiveArgument, archiveDos) || !DosPathOf(listArgument, listDos)) return Usage();

  korvan::PosixDosFiles files;
  std::string listHost;
  if (files.ResolveExisting(listDos, listHost) != korvan::dos_error::kNone) {
    Complain("cannot find the list " + Shown(listDos));
    return kFailed;
  }
  std::vector<std::string> names;
  std::string error;
  if (!ReadList(listHost, names, error)) {
    Complain("cannot read the list " + Shown(listDos) + ": " + error);
    return kFailed;
  }

  std::string archiveHost, archiveReal;
  struct stat status {};
  if (files.ResolveExisting(archiveDos, archiveHost) != korvan::dos_error::kNone) {
    Complain("cannot find the archive " + Shown(archiveDos));
    return kFailed;
  }
  if (!RealPath(archiveHost, archiveReal, status, error)) {
    Complain("cannot open the archive " + Shown(archiveDos) + ": " + error);
    return kFailed;
  }
  if ((status.st_mode & S_IWUSR) == 0) {
    Complain("the archive " + Shown(archiveDos) + " is read-only");
    return kFailed;
  }

  Archive archive;
  if (!archive.Open(archiveReal, error)) {
    Complain("cannot open the archive " + Shown(archiveDos) + ": " + error);
    return kFailed;
  }
  std::vector<zip_uint64_t> chosen;
  if (!ChooseEntries(archive.Get(), names, chosen, error)) {
    Complain(error + "; " + Shown(archiveDos) + " is not changed");
    return kRefused;
  }
  for (zip_uint64_t index : chosen) {
    if (zip_delete(archive.Get(), index) != 0) {
      Complain("cannot remove an entry: " + std::string(zip_strerror(archive.Get())));
      return kFailed;
    }
  }
  if (!archive.Close(error)) {
    Complain("cannot write the archive " + Shown(archiveDos) + ": " + error + "; it is not changed");
    return kFailed;
  }
  KeepOwnerAndMode(archiveReal, status);
  std::printf("%zu entries removed\n", chosen.size());
  return kDone;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::string_view(argv[1]) != "-d" || argv[3][0] != '@') return Usage();
  return Run(argv[2], argv[3] + 1);
}
