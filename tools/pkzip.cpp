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
// so a run that fails, or is interrupted, leaves the old archive whole and no
// temporary file. The entries that stay keep their bytes, their DOS date and
// time included; the file keeps its permission bits and, where the host
// allows, its owner.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cp437.h"
#include "platform/dos_names.h"
#include "platform/posix/posix_dos_paths.h"
#include "text/fixed_text.h"
#include "tools/pkzip_file.h"
#include "tools/pkzip_pause.h"
#include "tools/pkzip_times.h"

namespace {

constexpr std::string_view kSelf = "pkzip";
constexpr int kDone = 0;
constexpr int kUsage = 1;
constexpr int kRefused = 2;
constexpr int kFailed = 3;
// The most bytes of an entry's name that korvan's entry table keeps.
constexpr std::size_t kTableNameBytes = korvan::NameText::kCapacity;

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

// The archive as libzip holds it, read from and written back to file, which
// must outlive it.
class Archive {
 public:
  ~Archive() {
    if (zip_ != nullptr) zip_discard(zip_);
  }
  bool Open(pkzip::ArchiveFile& file, std::string& error) {
    zip_error_t details;
    zip_error_init(&details);
    zip_source_t* source = file.MakeSource(&details);
    // No consistency check of the local headers against the central
    // directory at opening: libzip's refuses the archives that Info-ZIP
    // writes to a pipe. A kept entry whose local header is missing still
    // fails the writing, which leaves the old archive whole.
    if (source != nullptr) zip_ = zip_open_from_source(source, 0, &details);
    if (zip_ == nullptr) {
      if (source != nullptr) zip_source_free(source);
      error = zip_error_strerror(&details);
    }
    zip_error_fini(&details);
    return zip_ != nullptr;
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
  std::map<std::string, std::size_t> listed;   // key -> times listed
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

// The DOS date and time of every entry that stays, in archive order; false,
// with the reason, when they cannot be read.
bool KeptEntryTimes(const pkzip::ArchiveFile& file, zip_t* zip, const std::vector<zip_uint64_t>& chosen,
                    std::vector<pkzip::EntryTime>& kept, std::string& error) {
  std::vector<pkzip::EntryTime> all;
  if (!pkzip::ReadEntryTimes(file.ReadDescriptor(), file.Size(), all, error)) return false;
  if (all.size() != static_cast<std::size_t>(zip_get_num_entries(zip, 0))) {
    error = "the central directory is not the one libzip read";
    return false;
  }
  std::vector<bool> removed(all.size());
  for (zip_uint64_t index : chosen) removed[index] = true;
  kept.clear();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (!removed[i]) kept.push_back(std::move(all[i]));
  }
  return true;
}

// The archive's real path: a symbolic link is followed, so that the file it
// points to is replaced and the link stays a link.
bool RealPath(const std::string& hostPath, std::string& real, std::string& error) {
  char buffer[PATH_MAX];
  if (realpath(hostPath.c_str(), buffer) == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  real = buffer;
  return true;
}

// Set to the signal by SIGINT, SIGTERM and SIGHUP: the run stops before the
// old archive is replaced, removes what it has written, and ends by that
// signal, as an interrupted program does. Once the new archive is in place
// the run ends as usual.
volatile std::sig_atomic_t interrupted = 0;

void OnStopSignal(int signal) { interrupted = signal; }

void HandleSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  // Past a file size limit a write then fails, and the run cleans up, instead
  // of the process being killed with its temporary file left behind.
  std::signal(SIGXFSZ, SIG_IGN);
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

  korvan::DosPathResolver files;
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
  if (files.ResolveExisting(archiveDos, archiveHost) != korvan::dos_error::kNone) {
    Complain("cannot find the archive " + Shown(archiveDos));
    return kFailed;
  }
  pkzip::ArchiveFile file;
  if (!RealPath(archiveHost, archiveReal, error) || !file.Open(archiveReal, error)) {
    Complain("cannot open the archive " + Shown(archiveDos) + ": " + error);
    return kFailed;
  }
  if ((file.Status().st_mode & S_IWUSR) == 0) {
    Complain("the archive " + Shown(archiveDos) + " is read-only");
    return kFailed;
  }

  Archive archive;
  if (!archive.Open(file, error)) {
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
  std::vector<pkzip::EntryTime> kept;
  if (!KeptEntryTimes(file, archive.Get(), chosen, kept, error)) {
    Complain("cannot read the dates of the entries of " + Shown(archiveDos) + ": " + error + "; it is not changed");
    return kFailed;
  }
  file.SetCheck([&kept](int fd, std::uint64_t size, std::string& reason) {
    return pkzip::RestoreEntryTimes(fd, size, kept, reason);
  });
  file.SetStopFlag(&interrupted);
  if (interrupted != 0) {
    Complain("interrupted; " + Shown(archiveDos) + " is not changed");
    return kFailed;
  }
  if (!archive.Close(error)) {
    if (!file.CheckError().empty()) error = file.CheckError();
    Complain("cannot write the archive " + Shown(archiveDos) + ": " + error + "; it is not changed");
    return kFailed;
  }
  std::printf("%zu entries removed\n", chosen.size());
  return kDone;
}

}  // namespace

int main(int argc, char** argv) {
  // libzip turns each entry's DOS time into a time_t through mktime(), which
  // rereads the zone file for every entry while TZ is unset. No time here
  // depends on the zone (each kept entry's date and time are written back as
  // the old archive held them), so universal time it is.
  setenv("TZ", "UTC0", 1);
  tzset();
  HandleSignals();
  pkzip::PauseForTestsIfAsked([] { return interrupted != 0; });
  if (argc != 4 || std::string_view(argv[1]) != "-d" || argv[3][0] != '@') return Usage();
  const int code = Run(argv[2], argv[3] + 1);
  // A run that the signal stopped ends by it; one that had replaced the
  // archive already ends as usual.
  if (const int signal = interrupted; signal != 0 && code != kDone) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
  return code;
}
