// pkzip: the stand-in for the archiver that korvan runs to clean an archive.
//
//   pkzip -d ARCHIVE @LIST
//       removes from ARCHIVE the entries that LIST names, one name a line,
//       each line ended by CR LF (a bare LF is taken too).
//
// Both paths are DOS paths, resolved through the same DOS view of the host's
// files as korvan's own. The archive is read with korvan's own reader of an
// archive's layout, so both see the same entries. A listed name stands for
// the entries whose raw name, after its last "/" and cut to 12 bytes, equals
// it without regard to case (code page 437 upper case): the name that
// korvan's entry table holds.
//
//   pkzip -d -w ARCHIVE @LIST
//       the same for long-name mode: both paths are host paths, written with
//       "%" and two hex digits for every byte outside printable ASCII (and
//       for "%" itself), and a listed name stands for the one entry whose
//       whole raw name it is, byte for byte. Archives of any size are read.
//
// Nothing is changed, and the exit code is 2, when the run is refused:
//   - the archive's layout is not complete: some of its bytes belong to no
//     entry, or it begins with bytes of another program;
//   - korvan gave the identity of the archive it read (device, inode, size
//     and modification time, in KORVAN_ARCHIVE_IDENTITY) and the archive is
//     no longer that file;
//   - a name stands for more than one entry, or for none, or is empty;
//   - a name is listed twice, the list names nothing, or it would remove
//     every entry;
//   - korvan named its marked files (KORVAN_MARKED_FILES) and they cannot
//     be read, are no such list, or are not one for each name listed.
// Nothing is changed either, with exit code 3, when the list cannot be read,
// the archive cannot be opened or is read-only, the new archive cannot be
// written, or it cannot take the old one's place with proof of what it
// replaces. A bad command line gives the usage and exit code 1.
// Nothing is changed, with exit code 4, when a marked file is no longer the
// file korvan compared (its device, inode, size or modification time).
//
// The entries that stay are copied raw: local header, data and descriptor
// byte for byte. The archive is written anew beside the old one and synced;
// then every marked file is checked once more, and the new file takes the
// old one's place in a step that proves it replaced the very file that was
// read (a file moved onto the archive's name in the meantime stands there
// still). The file keeps its permission bits and, where the host allows,
// its owner. A stop signal (interrupt, quit, terminate, hang-up) before
// that step removes the new file, leaves the old archive as it was, and
// ends the run by that signal; once the new archive is in place the change
// is done, and a stop signal that came gives exit code 5 in place of 0.
// Names in messages show each control byte as the glyph korvan's report
// shows for it.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_files.h"
#include "platform/program_arguments.h"
#include "runner/archiver_protocol.h"
#include "text/cp437.h"
#include "tools/pkzip_list.h"
#ifndef _WIN32
#include "tools/pkzip_pause.h"
#endif

namespace {

using korvan::HostFile;
using korvan::HostFileInfo;
using korvan::HostFiles;
using korvan::HostStatus;

constexpr int kDone = korvan::archiver_exit::kDone;
constexpr int kUsage = 1;
constexpr int kRefused = 2;
constexpr int kFailed = 3;
constexpr int kMarkedFileChanged = korvan::archiver_exit::kMarkedFileChanged;
constexpr int kDoneThenStopped = korvan::archiver_exit::kDoneThenStopped;
// The most that is copied between two looks at the stop signals.
constexpr std::uint64_t kCopyStep = 16u << 20;

void Complain(std::string_view message) { std::fprintf(stderr, "pkzip: %.*s\n", int(message.size()), message.data()); }

int Usage() {
  Complain("usage: pkzip -d ARCHIVE @LIST");
  return kUsage;
}

// The archive read through the host, as far as korvan's DOS view reaches
// it: bytes beyond 4 GiB read as the end of the file, so an archive that
// korvan cannot read whole is not complete here either.
class HostSource final : public korvan::ByteSource {
 public:
  HostSource(HostFiles& host, HostFile file, std::uint64_t size, bool dosReach)
      : host_(host), file_(file), size_(size), dosReach_(dosReach) {}
  bool Size(std::uint64_t& size) override {
    size = size_;
    return true;
  }
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t& got) override {
    constexpr std::uint64_t kDosReach = 0xFFFFFFFFu;
    got = 0;
    const std::uint64_t reach = dosReach_ ? kDosReach : size_;
    if (offset >= reach) return true;
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, reach - offset));
    return Succeeded(host_.ReadAt(file_, offset, buffer, count, got), error);
  }
  std::string error;

 private:
  HostFiles& host_;
  HostFile file_;
  std::uint64_t size_;
  bool dosReach_;
};

// The new archive: ranges of the old one that follow each other are copied
// as one. Small ranges are gathered and handed to the host in large steps,
// which writes them from the old file's own pages; a large range is copied
// by the host on its own; the bytes written anew go through a buffer.
// Between steps a stop signal ends the writing.
class HostSink final : public korvan::ByteSink {
 public:
  HostSink(HostFiles& host, HostFile from, HostFile to) : host_(host), from_(from), to_(to) {}
  bool Write(const void* data, std::size_t count) override {
    if (!FlushCopy() || !FlushRanges()) return false;
    const auto* bytes = static_cast<const char*>(data);
    buffer_.insert(buffer_.end(), bytes, bytes + count);
    return buffer_.size() < kStep || FlushBuffer();
  }
  bool Copy(std::uint64_t offset, std::uint64_t count) override {
    if (pendingCount_ > 0 && pendingOffset_ + pendingCount_ == offset) {
      pendingCount_ += count;
      return true;
    }
    if (!FlushCopy()) return false;
    pendingOffset_ = offset;
    pendingCount_ = count;
    return true;
  }
  // Everything on to the file.
  bool Flush() { return FlushCopy() && FlushRanges() && FlushBuffer(); }
  std::string error;

 private:
  static constexpr std::size_t kStep = 1 << 20;

  // The pending range joins the gathered ones, or, when large, is copied.
  bool FlushCopy() {
    if (pendingCount_ == 0) return true;
    // What was written before it goes first.
    if (!FlushBuffer()) return false;
    if (pendingCount_ < kStep) {
      ranges_.push_back({pendingOffset_, pendingCount_});
      rangeBytes_ += pendingCount_;
      pendingCount_ = 0;
      return rangeBytes_ < kStep || FlushRanges();
    }
    if (!FlushRanges()) return false;
    while (pendingCount_ > 0) {
      if (Stopped()) return false;
      std::uint64_t step = std::min(pendingCount_, kCopyStep);
      if (!Succeeded(host_.CopyRange(from_, pendingOffset_, to_, step), error)) return false;
      pendingOffset_ += step;
      pendingCount_ -= step;
    }
    return true;
  }
  bool FlushRanges() {
    if (ranges_.empty()) return true;
    if (Stopped() || !Succeeded(host_.CopyRanges(from_, ranges_, to_), error)) return false;
    ranges_.clear();
    rangeBytes_ = 0;
    return true;
  }
  bool FlushBuffer() {
    if (buffer_.empty()) return true;
    if (Stopped() || !Succeeded(host_.Write(to_, buffer_.data(), buffer_.size()), error)) return false;
    buffer_.clear();
    return true;
  }
  bool Stopped() {
    if (host_.StopSignal() == 0) return false;
    error = "interrupted";
    return true;
  }
  HostFiles& host_;
  HostFile from_, to_;
  std::uint64_t pendingOffset_ = 0, pendingCount_ = 0;
  // The ranges gathered: the buffer is empty while there are any.
  std::vector<HostFiles::Range> ranges_;
  std::uint64_t rangeBytes_ = 0;
  std::vector<char> buffer_;
};

// The DOS path of an argument, in code page 437 as korvan wrote it.
bool DosPathOf(std::string_view argument, std::string& dosPath) {
  bool ok = true;
  dosPath = korvan::Utf8ToCp437(argument, &ok);
  return ok && !dosPath.empty();
}

class Run {
 public:
  explicit Run(HostFiles& host) : host_(host) {}
  ~Run() { Discard(); }

  int RemoveEntries(std::string_view archiveArgument, std::string_view listArgument, bool wholeNames);

 private:
  // Removes the new file, if there is one.
  void Discard() {
    if (output_ != korvan::kNoHostFile) {
      (void)host_.Close(output_);
      output_ = korvan::kNoHostFile;
    }
    if (!temporary_.empty()) host_.Remove(temporary_);
    temporary_.clear();
  }
  // The end of a run that wrote nothing in the archive's place.
  int Fail(int code, const std::string& message) {
    Discard();
    if (int signal = host_.StopSignal(); signal != 0) {
      Complain("interrupted; " + shownArchive_ + " is not changed");
      host_.EndBySignal(signal);
    }
    Complain(message);
    return code;
  }
  // The marked files that korvan handed over; false, with the reason, when
  // it named a list that cannot be read or is none.
  bool ReadMarkedFiles(std::string& error);
  // The first marked file that is no longer the file compared, or nullptr.
  const korvan::MarkedFile* ChangedMarkedFile();

  HostFiles& host_;
  std::string shownArchive_;  // the archive's name, quoted, as messages show it
  bool wholeNames_ = false;
  std::vector<korvan::MarkedFile> marked_;
  HostFile output_ = korvan::kNoHostFile;
  std::string temporary_;
};

bool Run::ReadMarkedFiles(std::string& error) {
  std::optional<std::string> given = host_.Environment(korvan::kMarkedFilesVariable);
  if (!given) return true;
  std::optional<std::string> path = korvan::UnescapePath(*given);
  std::string bytes;
  if (!path || !Succeeded(host_.ReadWholeFile(*path, bytes), error)) {
    error = "cannot read the marked files that korvan gave" + (path ? ": " + error : std::string());
    return false;
  }
  std::optional<std::vector<korvan::MarkedFile>> files = korvan::ParseMarkedFiles(bytes);
  if (!files) {
    error = "the marked files that korvan gave are not a list of them";
    return false;
  }
  marked_ = std::move(*files);
  return true;
}

// Each file is looked at as korvan compared it: a DOS path through the same
// DOS view (a symbolic link there stands for the file it leads to, as it did
// for korvan), a whole-name path as the entry itself, a link not followed.
const korvan::MarkedFile* Run::ChangedMarkedFile() {
  for (const korvan::MarkedFile& file : marked_) {
    std::string hostPath = file.path, error;
    HostFileInfo now;
    if (!wholeNames_ && !host_.ResolveDosPath(file.path, hostPath).ok()) return &file;
    const bool seen =
        wholeNames_ ? Succeeded(host_.LinkStatus(hostPath, now), error) : Succeeded(host_.Status(hostPath, now), error);
    if (!seen || !now.regular || !(now.identity == file.identity)) return &file;
  }
  return nullptr;
}

int Run::RemoveEntries(std::string_view archiveArgument, std::string_view listArgument, bool wholeNames) {
  wholeNames_ = wholeNames;
  const pkzip::NameMatch match = wholeNames ? pkzip::NameMatch::kWhole : pkzip::NameMatch::kTable;
  std::string listDos, listHost, archiveDos, archiveHost, shownList;
  if (wholeNames) {
    // Host paths, escaped as korvan writes them.
    if (!pkzip::UnescapePathWord(archiveArgument, archiveHost) || !pkzip::UnescapePathWord(listArgument, listHost)) {
      return Usage();
    }
    shownArchive_ = pkzip::Shown(archiveHost, match);
    shownList = pkzip::Shown(listHost, match);
  } else if (!DosPathOf(archiveArgument, archiveDos) || !DosPathOf(listArgument, listDos)) {
    return Usage();
  } else {
    shownArchive_ = pkzip::Shown(archiveDos, match);
    shownList = pkzip::Shown(listDos, match);
  }
  const std::string notChanged = "; " + shownArchive_ + " is not changed";

  std::string listBytes, error;
  if (!wholeNames && !host_.ResolveDosPath(listDos, listHost).ok()) {
    return Fail(kFailed, "cannot find the list " + shownList);
  }
  if (!Succeeded(host_.ReadWholeFile(listHost, listBytes), error)) {
    return Fail(kFailed, "cannot read the list " + shownList + ": " + error);
  }
  const std::vector<std::string> names = pkzip::ParseList(listBytes);
  if (!ReadMarkedFiles(error)) return Fail(kRefused, error + notChanged);
  // korvan names one file for each entry it listed.
  if (host_.Environment(korvan::kMarkedFilesVariable) && marked_.size() != names.size()) {
    return Fail(kRefused, "the marked files that korvan gave do not match the list" + notChanged);
  }

  std::string archiveReal;
  if (!wholeNames && !host_.ResolveDosPath(archiveDos, archiveHost).ok()) {
    return Fail(kFailed, "cannot find the archive " + shownArchive_);
  }
  // A symbolic link is followed, so that the file it points to is replaced
  // and the link stays a link.
  HostFile input = korvan::kNoHostFile;
  HostFileInfo info;
  if (!Succeeded(host_.RealPath(archiveHost, archiveReal), error) ||
      !Succeeded(host_.OpenForReading(archiveReal, input, info), error)) {
    return Fail(kFailed, "cannot open the archive " + shownArchive_ + ": " + error);
  }
  struct Closer {
    HostFiles& host;
    HostFile file;
    void Now() {
      if (file != korvan::kNoHostFile) (void)host.Close(file);
      file = korvan::kNoHostFile;
    }
    ~Closer() { Now(); }
  } closer{host_, input};
  if (!info.regular) return Fail(kFailed, "cannot open the archive " + shownArchive_ + ": not a file");
  if (!info.writable) return Fail(kFailed, "the archive " + shownArchive_ + " is read-only");

  if (std::optional<std::string> given = host_.Environment(korvan::kArchiveIdentityVariable)) {
    std::optional<korvan::FileIdentity> read = korvan::ParseFileIdentity(*given);
    if (!read)
      return Fail(kRefused, std::string(korvan::kArchiveIdentityVariable) + " is not an identity" + notChanged);
    if (!(*read == info.identity)) {
      return Fail(kRefused, "the archive is not the file that korvan read" + notChanged);
    }
  }

  // Whole-name runs come from long-name mode, which reads archives of any
  // size with 64-bit positions.
  HostSource source(host_, input, info.identity.size, !wholeNames);
  std::unique_ptr<HostSink> sink;
  std::size_t removedCount = 0;
  const pkzip::Outcome outcome = pkzip::RemoveListed(
      source, names,
      [&]() -> korvan::ByteSink* {
        if (host_.StopSignal() != 0 || !Succeeded(host_.CreateBeside(archiveReal, output_, temporary_), error))
          return nullptr;
        sink = std::make_unique<HostSink>(host_, input, output_);
        return sink.get();
      },
      removedCount, error, match);
  if (outcome == pkzip::Outcome::kRefused) return Fail(kRefused, error + notChanged);
  if (outcome == pkzip::Outcome::kFailed || !sink->Flush()) {
    if (sink && !sink->error.empty()) error = sink->error;
    if (!source.error.empty()) error = source.error;
    return Fail(kFailed, "cannot rewrite the archive " + shownArchive_ + ": " + error + notChanged);
  }
  // The new archive is on the disk, with the old one's owner and mode,
  // before it takes the old one's name.
  if (!Succeeded(host_.KeepModeAndOwner(output_, info), error) || !Succeeded(host_.Sync(output_), error) ||
      !Succeeded(host_.Close(output_), error)) {
    output_ = korvan::kNoHostFile;
    return Fail(kFailed, "cannot write the archive " + shownArchive_ + ": " + error + notChanged);
  }
  output_ = korvan::kNoHostFile;
  // Only the file that was read and copied is replaced.
  HostFileInfo now;
  if (!Succeeded(host_.Status(archiveReal, now), error) || !(now.identity == info.identity)) {
    return Fail(kFailed, "the archive has changed during the run" + notChanged);
  }
#ifndef _WIN32
  pkzip::HoldForTestsIfAsked("before-replace");
#endif
  // Each entry goes only while the file that vouched for it is still the
  // one korvan compared: checked once more at the last moment.
  if (const korvan::MarkedFile* changed = ChangedMarkedFile()) {
    return Fail(kMarkedFileChanged,
                pkzip::Shown(changed->path, match) + " is no longer the file that korvan compared" + notChanged);
  }
  // The last look at the stop signals before the change.
  if (host_.StopSignal() != 0) return Fail(kFailed, "");
  // A host may not put a file in the place of one that is open.
  closer.Now();
  HostStatus replaced;
  switch (host_.ReplaceChecked(temporary_, archiveReal, info.identity, replaced)) {
    case HostFiles::Replaced::kDone:
      break;
    case HostFiles::Replaced::kOldKept:
      Complain(replaced.words());
      break;
    case HostFiles::Replaced::kNotTheFile:
      return Fail(kFailed, "the archive has changed during the run" + notChanged);
    case HostFiles::Replaced::kUnsupported:
      return Fail(kFailed, "cannot replace the archive " + shownArchive_ + ": " + replaced.words() + notChanged);
    case HostFiles::Replaced::kFailed:
      return Fail(kFailed, "cannot replace the archive " + shownArchive_ + ": " + replaced.words() + notChanged);
    case HostFiles::Replaced::kStuck:
      // The new file stands in the archive's place: it is no longer ours to
      // remove.
      temporary_.clear();
      Complain("a file was moved onto the name of " + shownArchive_ + " during the run; " + replaced.words());
      return kFailed;
  }
  // From here on the change is done, and the run says so whatever comes.
  temporary_.clear();
#ifndef _WIN32
  pkzip::HoldForTestsIfAsked("after-replace");
#endif
  std::printf("%zu entries removed\n", removedCount);
  std::fflush(stdout);
  if (host_.StopSignal() != 0) {
    Complain("stopped; the entries are removed from " + shownArchive_);
    return kDoneThenStopped;
  }
  return kDone;
}

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<HostFiles> host = korvan::MakeHostFiles();
  host->CatchStopSignals();
  // The tests that stop the archiver at a known point run on POSIX.
#ifndef _WIN32
  pkzip::PauseForTestsIfAsked([&host] { return host->StopSignal() != 0; });
#endif
  const std::vector<std::string> arguments = korvan::ProgramArguments(argc, argv);
  const auto isList = [](const std::string& argument) { return !argument.empty() && argument[0] == '@'; };
  if (arguments.size() == 4 && arguments[0] == "-d" && arguments[1] == "-w" && isList(arguments[3])) {
    return Run(*host).RemoveEntries(arguments[2], std::string_view(arguments[3]).substr(1), true);
  }
  if (arguments.size() != 3 || arguments[0] != "-d" || !isList(arguments[2])) return Usage();
  return Run(*host).RemoveEntries(arguments[1], std::string_view(arguments[2]).substr(1), false);
}
